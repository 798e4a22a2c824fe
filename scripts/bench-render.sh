#!/usr/bin/env bash
# What a render costs: CPU time (user + system) of clearweaver-render on a generated 3-minute song
# (stereo, 44.1 kHz, 24-bit, with a comb on the 344.53 Hz harmonics), for the runs that matter at
# catalogue scale, and the speed as a multiple of real time per core. Medians of REPEATS (default 3)
# with their spread.
# Usage: scripts/bench-render.sh [RENDER [REFERENCE]]
#   RENDER     the renderer measured (default: the one in build/release/bin)
#   REFERENCE  another build (an older commit's, say) measured in the same run, its runs alternating
#              with RENDER's so that both see the same machine; the table then gains its columns and
#              the ratio of the two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
render="${1:-$root/build/release/bin/clearweaver-render}"
reference="${2:-}"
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

# CPU seconds (user + system) of one run of renderer $1 with options $2.
cpu() {
  local t
  rm -rf "$work/out"
  if [ "$2" = "--analyze" ]; then
    t=$( { /usr/bin/time -f "%U %S" "$1" "$work/song.wav" --analyze --quiet >/dev/null; } 2>&1 | tail -1)
  else
    # shellcheck disable=SC2086  # the options are words
    t=$( { /usr/bin/time -f "%U %S" "$1" "$work/song.wav" -o "$work/out/" --quiet --jobs 1 $2; } 2>&1 | tail -1)
  fi
  awk '{printf "%.3f", $1 + $2}' <<<"$t"
}

# "median min-max" of the numbers on standard input.
summary() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f-%.2f\n", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

echo "clearweaver-render $("$render" --version | awk '{print $2}'), ${seconds} s stereo 44.1 kHz 24-bit, median of $repeats (CPU = user + system)"
[ -n "$reference" ] && echo "reference: $reference"
echo
if [ -z "$reference" ]; then
  echo "| run | CPU (s) | spread (s) | x real time per core |"
  echo "|---|---:|---:|---:|"
else
  echo "| run | CPU (s) | spread (s) | x real time per core | reference CPU (s) | spread (s) | x real time per core | speed-up |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
fi
for entry in "${runs[@]}"; do
  name=${entry%%|*}
  options=${entry#*|}
  [ "$name" = "--analyze" ] && options=--analyze
  mine=() theirs=()
  for ((i = 0; i < repeats; i++)); do
    mine+=("$(cpu "$render" "$options")")
    [ -n "$reference" ] && theirs+=("$(cpu "$reference" "$options")")
  done
  read -r m spread < <(printf '%s\n' "${mine[@]}" | summary)
  row=$(awk -v n="$name" -v m="$m" -v sp="$spread" -v s="$seconds" 'BEGIN { printf "| %s | %.2f | %s | %.0f |", n, m, sp, s / m }')
  if [ -n "$reference" ]; then
    read -r r rspread < <(printf '%s\n' "${theirs[@]}" | summary)
    row+=$(awk -v r="$r" -v sp="$rspread" -v m="$m" -v s="$seconds" 'BEGIN { printf " %.2f | %s | %.0f | %.2fx |", r, sp, s / r, r / m }')
  fi
  echo "$row"
done
