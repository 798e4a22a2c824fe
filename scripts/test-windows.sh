#!/usr/bin/env bash
# The Windows leg: cross-builds the Windows x64 VST3 and its tests (scripts/build-windows.sh),
# then runs them: the module file's checks, and under Wine the engine tests, the host test and the
# plug-in's window opened in a host window.
# The host test compares the Windows build with the Linux build's output and state, which the
# Linux build's host test writes to build/release/host-reference; this script refreshes it first
# (after scripts/test.sh that is one short test run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/windows"
linux="$root/build/release"

"$root/scripts/build-windows.sh"

cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVMCWM_ENGINE_ONLY=OFF -DVMCWM_SANITIZE=OFF -DVMCWM_TESTS=ON -DVMCWM_BENCHMARKS=ON >/dev/null
cmake --build "$linux" --target vmcwm_host_tests
"$linux/tests/vmcwm_host_tests_artefacts/Release/vmcwm_host_tests" --gtest_filter='HostedPlugin.WritesItsOutputAndStateForTheWindowsBuild'

# The prefix's wineserver outlives the programs by a few seconds; end it with the run.
trap 'WINEPREFIX="$build/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# Making a new Wine prefix takes tens of seconds: done here, not inside ctest's first test-list
# query, which has a time limit.
"$root/scripts/wine-run.sh" "$build/wineprefix" cmd.exe /c exit
ctest --test-dir "$build" --output-on-failure
