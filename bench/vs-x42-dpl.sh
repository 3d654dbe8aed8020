#!/usr/bin/env bash
# CPU time against x42-dpl (Debian's x42-plugins), the open-source true-peak
# limiter, on the same minutes of dense programme (48 kHz stereo float):
#  - x42-dpl in true-peak mode, +6 dB, -1 dB threshold, run by the
#    framework's LV2 hosting (build/bench/quellor_plugin_run: lilv's lv2apply
#    cannot run plug-ins with atom ports, which x42-dpl has), net of a
#    pass-through run of the same host over the same file (no plug-in: the
#    same reading, block loop and writing);
#  - quellor-render --live (the live oversampling, full meters) and at its
#    default render quality, gross: reading and writing the files included.
# Each figure is the median of RUNS whole-process runs (user + system CPU).
# The ratios are the peer's net CPU over ours: 1.0 or more means we used no
# more. Not part of the test command.
#   bench/vs-x42-dpl.sh [MINUTES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-3}"
runs="${2:-5}"
dpl="http://gareus.org/oss/lv2/dpl#stereo"
command -v lv2info >/dev/null || { echo "lv2info is missing: scripts/setup installs lilv-utils" >&2; exit 1; }
lv2info "$dpl" >/dev/null 2>&1 || { echo "x42-dpl is missing: scripts/setup installs x42-plugins" >&2; exit 1; }

scripts/build --target quellor-render quellor_programmes quellor_plugin_run >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/quellor_programmes long "$work/in.wav" "$minutes" >/dev/null
echo "input: $minutes min of dense programme, 48 kHz stereo float; median of $runs runs each"

# Median user + system seconds of a command over the runs.
cpu() {
  local times=()
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    times+=("$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

run=build/bench/quellor_plugin_run
host=$(cpu "$run" - "$work/in.wav" "$work/pass.wav")
peer=$(cpu "$run" "$dpl" "$work/in.wav" "$work/dpl.wav" gain=6 threshold=-1 truepeak=1)
# A peer that left the audio as it was did none of the work being timed.
if cmp -s "$work/pass.wav" "$work/dpl.wav"; then
  echo "x42-dpl left the audio as it was: its settings did not reach it" >&2
  exit 1
fi
live=$(cpu build/quellor-render --no-progress --live "$work/in.wav" "$work/live.wav")
render=$(cpu build/quellor-render --no-progress "$work/in.wav" "$work/render.wav")

seconds=$((minutes * 60))
python3 - "$host" "$peer" "$live" "$render" "$seconds" <<'PY'
import sys
host, peer, live, render, seconds = map(float, sys.argv[1:])
net = max(peer - host, 1e-3)
rows = [("LV2 host, no plug-in (pass-through)", host, None),
        ("x42-dpl true peak, net of the host", net, None),
        ("quellor-render --live", live, net / live),
        ("quellor-render (render quality)", render, net / render)]
print(f"{'':38} {'CPU s':>7} {'x real time':>12} {'x42-dpl / ours':>15}")
for label, cpu, ratio in rows:
    print(f"{label:38} {cpu:7.2f} {seconds / cpu:11.0f}x {'' if ratio is None else f'{ratio:15.2f}'}")
print("goal: --live 1.00 or more, render quality 0.60 or more")
PY
