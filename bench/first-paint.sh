#!/usr/bin/env bash
# Measures how long the editor takes from opening to the page's first paint,
# in the Standalone and in jalv.gtk3 (the built LV2), each on a display of its
# own. The screen is recorded while the host starts; the times are when the
# window first shows the product's name on the dark surface (the placeholder,
# so the editor is open) and when the page's pink accents first show (the
# page itself), and the editor's own figure is the difference. Run it on an
# idle machine, after scripts/build:
#   bench/first-paint.sh [runs]        (default 3 runs of each; needs ffmpeg)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
build="$PWD/build"
standalone="$build/Quellor_artefacts/Release/Standalone/Quellor"
bundle="$build/Quellor_artefacts/Release/LV2/Quellor.lv2"
uri="https://mossgate.audio/plugins/quellor"
[ -x "$standalone" ] && [ -d "$bundle" ] || { echo "build first: scripts/build" >&2; exit 1; }
# Not part of the test command, so the recorder is not installed by scripts/setup.
command -v ffmpeg >/dev/null || { echo "first-paint: needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }

if [ -z "${FIRST_PAINT_ON_DISPLAY:-}" ]; then
  FIRST_PAINT_ON_DISPLAY=1 exec tests/webview/with-display.sh "$0" "$@"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  # SIGTERM first: the JACK server removes its shared memory then.
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 1
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: no settings or plug-ins of the user's.
mkdir -p "$work/home" "$work/lv2"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
ln -s "$bundle" "$work/lv2/Quellor.lv2"
for b in /usr/lib/lv2/*.lv2; do [ "$(basename "$b")" = Quellor.lv2 ] || ln -s "$b" "$work/lv2/"; done
export LV2_PATH="$work/lv2" JACK_NO_START_SERVER=1

now_ms() { date +%s%3N; }

# Fraction of a frame in one colour (the page's pink, the name's light grey).
# Everything else goes black first, so near-white window chrome (the
# Standalone's notice bar) never counts as the colour.
fraction() {
  convert "$1" -fuzz "$3" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:mean]' info:
}

# Starts a command while the screen is recorded at 20 frames a second, then
# finds the first frame with the placeholder's name and the first with the
# page's pink; prints "name_ms page_ms", both from the command's start. Each
# frame carries its capture time, so a busy machine drops frames but never
# shifts them: the resolution is one frame (50 ms) where none were dropped.
measure() {
  local frames="$work/frames"
  rm -rf "$frames"; mkdir -p "$frames"
  ffmpeg -hide_banner -nostdin -f x11grab -framerate 20 -i "$DISPLAY" -vf scale=400:250:flags=fast_bilinear \
         -vsync passthrough -frame_pts 1 "$frames/%d.bmp" >"$work/ffmpeg.log" 2>&1 &
  local recorder=$!
  pids+=("$recorder")
  # The recording's start, from ffmpeg's own description of its input.
  local begun=""
  for _ in $(seq 100); do
    # The first match only, by sed itself: head on a pipe would cut sed off,
    # which fails the script under pipefail.
    begun=$(sed -n 's/.*start: \([0-9.]*\),.*/\1/p;T;q' "$work/ffmpeg.log")
    [ -n "$begun" ] && break
    sleep 0.1
  done
  [ -n "$begun" ] || { cat "$work/ffmpeg.log" >&2; exit 1; }
  local start; start=$(now_ms)
  "$@" >"$work/app.log" 2>&1 &
  local app=$!
  pids+=("$app")
  sleep 8
  kill -INT "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  local name_ms="" page_ms="" n at
  for n in $(ls "$frames" | sed 's/\.bmp$//' | sort -n); do
    at=$(awk "BEGIN{printf \"%d\", ($begun + $n / 20.0) * 1000 - $start}")
    [ "$at" -lt 0 ] && continue
    [ -z "$name_ms" ] && awk "BEGIN{exit !($(fraction "$frames/$n.bmp" '#e8e4e6' 6%) > 0.0002)}" && name_ms=$at
    awk "BEGIN{exit !($(fraction "$frames/$n.bmp" '#d4537e' 12%) > 0.0005)}" && { page_ms=$at; break; }
  done
  sleep 1
  echo "${name_ms:-none} ${page_ms:-none}"
}

# One row: host, run, the two times, and the editor's figure between them.
row() {
  local editor=none
  [ "$3" != none ] && [ "$4" != none ] && editor=$(( $4 - $3 ))
  printf '%-12s %3d  %16s  %17s  %21s\n' "$1" "$2" "$3" "$4" "$editor"
}

echo "host         run  name shown (ms)  page painted (ms)  editor open to page (ms)"
for i in $(seq "$runs"); do
  read -r name page < <(measure "$standalone")
  row Standalone "$i" "$name" "$page"
done

server="first-paint-$$"
jackd --name "$server" --no-realtime -d dummy --rate 48000 --period 256 >"$work/jackd.log" 2>&1 &
pids+=("$!")
export JACK_DEFAULT_SERVER="$server"
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
for i in $(seq "$runs"); do
  read -r name page < <(measure jalv.gtk3 --jack-name "quellor$i" "$uri")
  row jalv.gtk3 "$i" "$name" "$page"
done
