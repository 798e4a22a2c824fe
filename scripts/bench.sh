#!/usr/bin/env bash
# Builds and runs the engine benchmarks (Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVMCWM_ENGINE_ONLY=OFF -DVMCWM_SANITIZE=OFF -DVMCWM_TESTS=ON -DVMCWM_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/release" --target vmcwm_benchmarks
"$root/build/release/benchmarks/vmcwm_benchmarks" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
