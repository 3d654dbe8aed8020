#!/usr/bin/env bash
# Whole-file ASSIST against ffmpeg's two-pass loudnorm (linear=true) on the
# test programmes, for each target; both outputs read by libebur128.
# Not part of the test command; needs Debian's ffmpeg (apt-get install ffmpeg).
#   bench/loudnorm-compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v ffmpeg >/dev/null || { echo "loudnorm-compare: needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }
scripts/build --target quellor-render quellor_programmes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/quellor_programmes shapes "$work"
measure() { build/bench/quellor_programmes measure "$1" | awk '{ printf "%7.2f %6.2f", $2, $3 }'; }

printf '| %-25s | %-9s | %-26s | %-38s |\n' programme target "quellor-render LUFS / dBTP" "ffmpeg loudnorm LUFS / dBTP (type)"
for shape in ${SHAPES:-steady-loop quiet-intro-loud-chorus sparse pre-limited-above-0-LUFS very-quiet}; do
  in="$work/$shape.wav"
  for t in "streaming -14 -1" "cd -9 -0.3" "hot -8 -0.1"; do
    set -- $t
    build/quellor-render --no-progress --assist --target "$1" "$in" "$work/q.wav" >/dev/null 2>&1
    # Pass one measures; pass two applies the measurement, linearly where it can.
    ffmpeg -hide_banner -nostats -i "$in" -af "loudnorm=I=$2:TP=$3:LRA=50:print_format=json" -f null - 2>"$work/pass1.txt"
    json=$(sed -n '/^{/,/^}/p' "$work/pass1.txt")
    get() { echo "$json" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
    if ffmpeg -hide_banner -nostats -y -i "$in" -af "loudnorm=I=$2:TP=$3:LRA=50:measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true:print_format=json" \
      -ar 48000 -c:a pcm_f32le "$work/f.wav" 2>"$work/pass2.txt"; then
      type=$(sed -n '/^{/,/^}/p' "$work/pass2.txt" | python3 -c "import json,sys; print(json.load(sys.stdin)['normalization_type'])")
      theirs="$(measure "$work/f.wav") ($type)"
    else
      theirs="refused: measured_I $(get input_i) is out of its range"
    fi
    printf '| %-25s | %-9s | %-26s | %-38s |\n' "$shape" "$1" "$(measure "$work/q.wav")" "$theirs"
  done
done
