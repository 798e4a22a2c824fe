#!/usr/bin/env bash
# What a render costs: CPU time (user + system) of clearweaver-render on a generated 3-minute song
# (stereo, 44.1 kHz, 24-bit, with a comb on the 344.53 Hz harmonics), for the runs that matter at
# catalogue scale, and the speed as a multiple of real time per core. Medians of 3 (and the spread).
# Usage: scripts/bench-render.sh [path/to/clearweaver-render]   (default: the one in build/release/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
render="${1:-$root/build/release/bin/clearweaver-render}"
repeats=${REPEATS:-3}
"$root/scripts/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/song.wav" "$root/tests/python" <<'PY'
import sys, wave
import numpy as np
sys.path.insert(0, sys.argv[2])
from conftest import music  # the tests' generated music: pink noise, notes, a comb
x = music(180, seed=2028)
ints = np.ascontiguousarray(np.clip(np.round(x.T * 8388607.0), -8388608, 8388607).astype("<i4"))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(3)
    w.setframerate(44100)
    w.writeframes(ints.view(np.uint8).reshape(-1, 4)[:, :3].tobytes())
PY

seconds=180
runs=("bypass|--set bypass=1"
      "defaults|"
      "--grid auto --repair|--grid auto --repair"
      "--grid auto --repair --normalize -14|--grid auto --repair --normalize -14"
      "--analyze|--analyze")

echo "clearweaver-render $("$render" --version | awk '{print $2}'), ${seconds} s stereo 44.1 kHz 24-bit, median of $repeats (CPU = user + system)"
echo
echo "| run | CPU (s) | spread (s) | x real time per core |"
echo "|---|---:|---:|---:|"
for entry in "${runs[@]}"; do
  name=${entry%%|*}
  options=${entry#*|}
  times=()
  for ((i = 0; i < repeats; i++)); do
    rm -rf "$work/out"
    if [ "$name" = "--analyze" ]; then
      t=$( { /usr/bin/time -f "%U %S" "$render" "$work/song.wav" --analyze --quiet >/dev/null; } 2>&1 | tail -1)
    else
      # shellcheck disable=SC2086  # the options are words
      t=$( { /usr/bin/time -f "%U %S" "$render" "$work/song.wav" -o "$work/out/" --quiet --jobs 1 $options; } 2>&1 | tail -1)
    fi
    times+=("$(awk '{printf "%.3f", $1 + $2}' <<<"$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" -v s="$seconds" '
    { v[NR] = $1 }
    END { m = v[int((NR + 1) / 2)]; printf "| %s | %.2f | %.2f-%.2f | %.0f |\n", name, m, v[1], v[NR], s / m }'
done
