#!/usr/bin/env bash
# Runs a command on a display of its own: a fresh Xvfb on a free display
# number (Xvfb picks it) with a window manager, both ended afterwards.
# Usage: with-display.sh command [arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
xvfb=""; wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "with-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# No session bus: WebKit must not start one that outlives the test.
unset DBUS_SESSION_BUS_ADDRESS

twm -f "$here/twmrc" >"$work/twm.log" 2>&1 &
wm=$!
# Until the window manager holds the root window (tests/webview/wm-ready.c),
# where the build made the probe; a ceiling only for a window manager that never starts.
if [ -x "${QUELLOR_WM_READY:-}" ]; then
  for _ in $(seq 600); do
    "$QUELLOR_WM_READY" && break
    kill -0 "$wm" 2>/dev/null || { cat "$work/twm.log" >&2; exit 1; }
    sleep 0.05
  done
  "$QUELLOR_WM_READY" || { echo "with-display: the window manager did not start" >&2; exit 1; }
else
  sleep 0.5
fi
"$@"
