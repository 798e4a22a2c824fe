#!/usr/bin/env bash
# Sets up the machine, builds the Release VST3 and clearweaver-render, installs the plug-in in
# ~/.vst3 (where Linux hosts look) and the renderer in ~/.local/bin, then renders the demo clip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ClearweaverMastering_VST3 clearweaver-render

bundle_name="Verimount Clearweaver Mastering.vst3"
bundle="$build/source/ClearweaverMastering_artefacts/Release/VST3/$bundle_name"
dest_dir="${VST3_INSTALL_DIR:-$HOME/.vst3}"
mkdir -p "$dest_dir"
rm -rf "${dest_dir:?}/$bundle_name"
cp -R "$bundle" "$dest_dir/"
echo "Installed: $dest_dir/$bundle_name"

bin_dir="${RENDER_INSTALL_DIR:-$HOME/.local/bin}"
mkdir -p "$bin_dir"
install -m 755 "$build/bin/clearweaver-render" "$bin_dir/clearweaver-render"
echo "Installed: $bin_dir/clearweaver-render"

"$root/scripts/demo.sh" "$bin_dir/clearweaver-render"
