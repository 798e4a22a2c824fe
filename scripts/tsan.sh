#!/usr/bin/env bash
# The plug-in's threads under ThreadSanitizer (build/tsan, everything instrumented, JUCE included):
# the processor tests, the plug-in loaded through JUCE's VST3 host (its window on Xvfb included)
# and the renderer rendering three files two at a time. The first report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVMCWM_ENGINE_ONLY=OFF -DVMCWM_TSAN=ON -DVMCWM_TESTS=ON -DVMCWM_BENCHMARKS=OFF >/dev/null
# Only what the leg runs: JUCE is compiled three times over (plug-in, host test, audio formats).
cmake --build "$build" --target vmcwm_processor_tests vmcwm_host_tests vmcwm_render_tests clearweaver-render

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --output-on-failure -L 'processor|host'
ctest --test-dir "$build" --output-on-failure -R 'RenderEndToEnd\.TwoJobsGiveTheSameBytesAsOne'
