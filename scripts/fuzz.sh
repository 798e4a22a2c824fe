#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang (build/fuzz) and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) from its committed corpus in fuzz/corpus/<target>, every input of
# which (seeds and the crashes found earlier, kept as regression cases) is first run once. A crash,
# a leak or an input slower than 10 s fails the run and leaves the input in build/fuzz/: add it to
# fuzz/corpus/<target> with the fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMCWM_FUZZ=ON \
    -DVMCWM_TESTS=OFF -DVMCWM_BENCHMARKS=OFF >/dev/null
cmake --build "$build"

for target in pcm compressed tags state; do
    fuzzer="$build/fuzz/vmcwm_fuzz_$target"
    corpus="$root/fuzz/corpus/$target"
    found="$build/found-$target" # what this machine's runs add; not committed
    mkdir -p "$found"
    echo "fuzz: $target: the committed corpus, then ${seconds} s of fuzzing"
    log="$build/$target.log"
    if ! "$fuzzer" -runs=0 "$corpus" >"$log" 2>&1 \
        || ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
                -artifact_prefix="$build/$target-" "$found" "$corpus" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "fuzz: $target failed; the input is in $build/$target-*" >&2
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | tr '\n' ' '; echo
done
