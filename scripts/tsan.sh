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
cmake --build "$build" --target vmcwm_processor_tests vmcwm_host_tests clearweaver-render

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --output-on-failure -L 'processor|host'

# The renderer's parallel jobs, each with a processor of its own, on copies of its demo clip.
work="$build/render-jobs"
rm -rf "$work"
mkdir -p "$work"
"$build/bin/clearweaver-render" --quiet --make-demo "$work/a.wav"
cp "$work/a.wav" "$work/b.wav"
cp "$work/a.wav" "$work/c.wav"
# Compressed input decodes on the job's thread too (FFmpeg's libraries, one decoder per file); tags
# are read and written there.
lame --quiet -b 192 --tt "Demo" --ta "Verimount" "$work/a.wav" "$work/d.mp3"
"$build/bin/clearweaver-render" --quiet --jobs 2 --preset "Suno Grid Clean" --set gridThreshold=6 \
    "$work/a.wav" "$work/b.wav" "$work/c.wav" "$work/d.mp3" -o "$work/out/" --report "$work/report.json" \
    --plot "$work/cuts.png"
echo "tsan: no reports"
