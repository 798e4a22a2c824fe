#!/usr/bin/env bash
# Sets up the machine, builds everything (plug-in, tests, benchmarks) and runs every test:
# the Release suite, the engine tests again under AddressSanitizer and UBSan, the plug-in's threads under
# ThreadSanitizer, the fuzzers, then the Windows x64 module cross-built with MinGW-w64 and its tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVMCWM_ENGINE_ONLY=OFF -DVMCWM_SANITIZE=OFF -DVMCWM_TESTS=ON -DVMCWM_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/release"
ctest --test-dir "$root/build/release" --output-on-failure

"$root/scripts/sanitize.sh"

# The processor, the plug-in in JUCE's VST3 host and the renderer's parallel jobs under ThreadSanitizer.
"$root/scripts/tsan.sh"

# The parsers of outside input (audio file headers, saved states) under libFuzzer, a minute each.
"$root/scripts/fuzz.sh"

# After the Linux suite, whose host test has just written the Windows build's reference.
"$root/scripts/test-windows.sh"
