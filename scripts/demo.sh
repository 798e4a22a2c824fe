#!/usr/bin/env bash
# Makes the demo clip (6 s of a generated mix with a weak comb on the 344.53 Hz harmonics, 44.1 kHz)
# and renders it through clearweaver-render with the default settings, printing the report.
# Usage: scripts/demo.sh [path/to/clearweaver-render]   (default: the one in build/release/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
render="${1:-$root/build/release/bin/clearweaver-render}"
demo="$root/build/release/demo"
mkdir -p "$demo"

"$render" --quiet --make-demo "$demo/demo.wav"
echo
"$render" "$demo/demo.wav" -o "$demo/demo.clearweaver.wav" --report "$demo/report.json" --plot "$demo/cuts.png"
echo
echo "Listen to $demo/demo.wav and $demo/demo.clearweaver.wav; the cuts over time are drawn in $demo/cuts.png."
