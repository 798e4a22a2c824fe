#!/usr/bin/env bash
# Sets up the machine, builds the Release VST3, the LV2 bundle and clearweaver-render, installs the
# plug-in in ~/.vst3 and ~/.lv2 (where Linux hosts look), the renderer in ~/.local/bin and the Python
# package `clearweaver` in Debian's Python's user site-packages, then renders the demo clip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ClearweaverMastering_VST3 ClearweaverMastering_LV2 clearweaver-render _clearweaver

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

# The package goes where Debian's /usr/bin/python3 finds it for this user (and Dask's worker
# processes with it); PYTHON_INSTALL_DIR puts it elsewhere (then on PYTHONPATH).
py_dir="${PYTHON_INSTALL_DIR:-$(/usr/bin/python3 -m site --user-site)}"
mkdir -p "$py_dir"
rm -rf "${py_dir:?}/clearweaver"
cp -R "$build/python/clearweaver" "$py_dir/"
echo "Installed: $py_dir/clearweaver"

"$root/scripts/demo.sh" "$bin_dir/clearweaver-render"

echo
PYTHONPATH="$py_dir" /usr/bin/python3 - "$build/demo/demo.wav" "$build/demo/demo.repaired.wav" <<'PY'
import sys
import clearweaver
report = clearweaver.render_file(sys.argv[1], sys.argv[2], grid="auto", repair=True, set={"gridOn": False})
comb = report["comb"]
print(f"python: clearweaver {clearweaver.__version__} repaired the demo clip: comb {comb['beforeDb']} dB before, "
      f"{comb['afterDb']} dB after -> {report['output']}")
PY
