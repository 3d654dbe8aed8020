#!/usr/bin/env bash
# What the streaming codecs do to the masters of the test programmes: each
# shape mastered for each target with --codec-check, then with --codec-safe;
# the decoded true peaks (AAC 256, Opus 160, MP3 320) against the ceiling.
# Not part of the test command.
#   bench/codec-peaks.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build --target quellor-render quellor_programmes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/quellor_programmes shapes "$work"

printf '| %-25s | %-9s | %-7s | %-20s | %-30s | %-30s |\n' programme target ceiling "master LUFS / dBTP" "decoded AAC / Opus / MP3 dBTP" "--codec-safe: lowered, LUFS"
for shape in ${SHAPES:-steady-loop quiet-intro-loud-chorus sparse pre-limited-above-0-LUFS very-quiet}; do
  in="$work/$shape.wav"
  for t in "streaming -1" "cd -0.3" "hot -0.1"; do
    set -- $t
    checked=$(build/quellor-render --no-progress --json --assist --target "$1" --codec-check "$in" "$work/q.wav" 2>/dev/null)
    safe=$(build/quellor-render --no-progress --json --assist --target "$1" --codec-safe "$in" "$work/s.wav" 2>/dev/null)
    python3 - "$shape" "$1" "$2" "$checked" "$safe" <<'PY'
import json, sys
shape, target, ceiling, checked, safe = sys.argv[1], sys.argv[2], float(sys.argv[3]), json.loads(sys.argv[4]), json.loads(sys.argv[5])
peaks = ' / '.join(('%6.2f%s' % (c['truePeakDb'], '*' if c['overCeiling'] else ' ')) for c in checked['codecs'])
s = safe['codecSafe']
print('| %-25s | %-9s | %7.2f | %8.2f / %8.2f | %-30s | %5.2f dB, %6.2f -> %6.2f |' % (
    shape, target, ceiling, checked['assist']['measuredLufs'], checked['truePeakDb'], peaks, s['loweredBy'], s['firstLoudness'], s['loudness']))
PY
  done
done
echo "(* over the ceiling)"
