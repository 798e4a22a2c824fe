#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 with MinGW-w64 into build/windows: the plug-in, the engine
# tests and the host test (Windows programs, run under Wine by scripts/test-windows.sh), and
# prints the bundle's path. Sets up the machine first (scripts/setup-windows.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/windows"
deps="${VMCWM_MINGW_DEPS_DIR:-$root/build/deps-mingw}"

"$root/scripts/setup-windows.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVMCWM_MINGW_DEPS="$deps/prefix" \
      -DVMCWM_ENGINE_ONLY=OFF -DVMCWM_SANITIZE=OFF -DVMCWM_TESTS=ON -DVMCWM_BENCHMARKS=OFF >/dev/null
cmake --build "$build" "$@"

echo "Windows bundle: $build/source/ClearweaverMastering_artefacts/Release/VST3/Verimount Clearweaver Mastering.vst3"
