#!/usr/bin/env bash
# Measures how long the editor takes from opening to the page's first paint,
# in the Standalone and in jalv.gtk3 (the built LV2), each on a display of its
# own. Screenshots of the whole screen are taken back to back; the times are
# when the window first shows the product's name on the dark surface (the
# placeholder) and when the page's pink accents first show (the page itself).
# The resolution is one screenshot and its census, from about 0.2 s on an
# idle machine to a second on a busy one. Run it on an idle machine, after
# scripts/build:
#   bench/first-paint.sh [runs]        (default 3 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
build="$PWD/build"
standalone="$build/Quellor_artefacts/Release/Standalone/Quellor"
bundle="$build/Quellor_artefacts/Release/LV2/Quellor.lv2"
uri="https://mossgate.audio/plugins/quellor"
[ -x "$standalone" ] && [ -d "$bundle" ] || { echo "build first: scripts/build" >&2; exit 1; }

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

# Fraction of the screen in one colour (the page's pink, the name's light grey).
fraction() {
  convert "$work/shot.png" -fuzz "$2" -fill white -opaque "$1" -fill black +opaque white -format '%[fx:mean]' info:
}

# Starts a command, then times the placeholder and the page; prints "name_ms page_ms".
# Each time is when the first screenshot showing it was begun: an upper bound.
measure() {
  local start name_ms="" page_ms="" shot_ms
  start=$(now_ms)
  "$@" >"$work/app.log" 2>&1 &
  local app=$!
  pids+=("$app")
  while [ -z "$page_ms" ] && [ $(( $(now_ms) - start )) -lt 30000 ]; do
    shot_ms=$(( $(now_ms) - start ))
    import -window root "$work/shot.png" 2>/dev/null || continue
    awk "BEGIN{exit !($(fraction '#d4537e' 12%) > 0.002)}" && page_ms=$shot_ms
    [ -z "$name_ms" ] && awk "BEGIN{exit !($(fraction '#e8e4e6' 6%) > 0.0002)}" && name_ms=$shot_ms
  done
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  sleep 1
  echo "${name_ms:-none} ${page_ms:-none}"
}

echo "host            run  name shown (ms)  page painted (ms)"
for i in $(seq "$runs"); do
  read -r name page < <(measure "$standalone")
  printf '%-15s %3d  %15s  %17s\n' Standalone "$i" "$name" "$page"
done

server="first-paint-$$"
jackd --name "$server" --no-realtime -d dummy --rate 48000 --period 256 >"$work/jackd.log" 2>&1 &
pids+=("$!")
export JACK_DEFAULT_SERVER="$server"
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
for i in $(seq "$runs"); do
  read -r name page < <(measure jalv.gtk3 -n "quellor$i" "$uri")
  printf '%-15s %3d  %15s  %17s\n' jalv.gtk3 "$i" "$name" "$page"
done
