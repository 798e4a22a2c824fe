#!/usr/bin/env bash
# Sets up the machine, builds the Release VST3, the LV2 bundle and clearweaver-render, installs the
# plug-in in ~/.vst3 and ~/.lv2 (where Linux hosts look) and the renderer in ~/.local/bin, then
# renders the demo clip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ClearweaverMastering_VST3 ClearweaverMastering_LV2 clearweaver-render

bundle_name="Verimount Clearweaver Mastering.vst3"
bundle="$build/source/ClearweaverMastering_artefacts/Release/VST3/$bundle_name"
dest_dir="${VST3_INSTALL_DIR:-$HOME/.vst3}"
mkdir -p "$dest_dir"
rm -rf "${dest_dir:?}/$bundle_name"
cp -R "$bundle" "$dest_dir/"
echo "Installed: $dest_dir/$bundle_name"

lv2_name="Verimount Clearweaver Mastering.lv2"
lv2_dir="${LV2_INSTALL_DIR:-$HOME/.lv2}"
mkdir -p "$lv2_dir"
rm -rf "${lv2_dir:?}/$lv2_name"
cp -R "$build/source/ClearweaverMastering_artefacts/Release/LV2/$lv2_name" "$lv2_dir/"
echo "Installed: $lv2_dir/$lv2_name"

bin_dir="${RENDER_INSTALL_DIR:-$HOME/.local/bin}"
mkdir -p "$bin_dir"
install -m 755 "$build/bin/clearweaver-render" "$bin_dir/clearweaver-render"
echo "Installed: $bin_dir/clearweaver-render"

"$root/scripts/demo.sh" "$bin_dir/clearweaver-render"
