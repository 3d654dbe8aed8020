#!/usr/bin/env bash
# Time and peak memory of whole-file ASSIST on a generated long file (default
# 10 minutes, 48 kHz stereo float), against plain renders of the same file at
# the live and the render oversampling factors. Not part of the test command.
#   bench/whole-file.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-10}"
scripts/build --target quellor-render quellor_programmes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/quellor_programmes long "$work/long.wav" "$minutes"
echo "input: $minutes minutes, $(stat -c %s "$work/long.wav") bytes"

run() {  # label, then the renderer's arguments
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" build/quellor-render --no-progress "$@" >"$work/out.txt" 2>"$work/err.txt"
  read -r seconds kb <"$work/time"
  printf '%-34s %8.1f s  peak RSS %7.1f MB\n' "$label" "$seconds" "$(echo "$kb / 1024" | bc -l)"
}
run "plain render, live factor" --live "$work/long.wav" "$work/plain-live.wav"
run "plain render, render factor" "$work/long.wav" "$work/plain.wav"
run "--assist (whole file)" --assist --json "$work/long.wav" "$work/master.wav"
python3 - "$work/out.txt" <<'PY'
import json, sys
a = json.load(open(sys.argv[1]))["assist"]
print(f"  analysis and search {a['searchMs'] / 1000:.1f} s, model {a['modelBytes'] / 1e6:.1f} MB; "
      f"predicted {a['predictedLufs']:.2f}, measured {a['measuredLufs']:.2f} LUFS, "
      f"true peak {a['measuredTruePeakDb']:.2f} dBTP, corrected {'yes' if a['corrected'] else 'no'}")
PY
run "--assist --listen bars" --assist --listen bars "$work/long.wav" "$work/bars.wav"
build/bench/quellor_programmes measure "$work/master.wav" "$work/bars.wav" | sed 's/^/  libebur128: /'
