#!/usr/bin/env bash
# The built page in the system web view the editor uses: its first paint, how
# far apart its frames come while the meters move (the page's demo programme),
# and the processor time its process takes for that. Run it on an idle
# machine, after scripts/build and scripts/build-page:
#   bench/webview-frames.sh [seconds]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
program="$PWD/build/bench/quellor-webview-frames"
page="$PWD/page/dist/Quellor_embed.html"
[ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
[ -f "$page" ] || { echo "build the page first: scripts/build-page" >&2; exit 1; }
# A home of its own, so no user settings or caches take part.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CACHE_HOME="$home/.cache" tests/webview/with-display.sh "$program" "$page" "${1:-5}"
