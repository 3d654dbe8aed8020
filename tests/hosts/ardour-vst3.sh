#!/usr/bin/env bash
# The built VST3 in Ardour, through its Lua tool: Ardour's own scanner indexes
# it, a session with it is created, three parameters are set and saved, and
# the session loaded again gives them back. Runs only where Ardour is
# installed (exit 77: skipped; a failure where QUELLOR_REQUIRE_ALL is set, as
# scripts/setup installs Ardour). Ardour sees only the bundle just built: a home
# and XDG folders of the bench's own, on a JACK server with the dummy back end.
# Usage: ardour-vst3.sh VST3_BUNDLE WORK_DIR
set -euo pipefail
bundle="$(cd "$1" && pwd -P)"; work="$2"
here="$(cd "$(dirname "$0")" && pwd)"

lua="$(command -v ardour8-lua || command -v ardour7-lua || true)"
scanner="$(ls /usr/lib/ardour*/ardour-vst3-scanner 2>/dev/null | sort -V | tail -n1 || true)"
if [ -z "$lua" ] || [ -z "$scanner" ]; then
  missing="Ardour's Lua tool or VST3 scanner is not installed (scripts/setup installs ardour)"
  case "${QUELLOR_REQUIRE_ALL:-0}" in
    0) echo "$missing: skipped"; exit 77 ;;
    *) echo "$missing, and QUELLOR_REQUIRE_ALL is set"; exit 1 ;;
  esac
fi

rm -rf "$work"; mkdir -p "$work/home/.vst3" "$work/cache" "$work/config"
ln -s "$bundle" "$work/home/.vst3/"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="quellor-ardour-$(echo "$work" | cksum | cut -d' ' -f1)"
export SESSION_DIR="$work/session"

jackd --name "$JACK_DEFAULT_SERVER" --no-realtime -d dummy --rate 48000 --period 1024 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
# SIGTERM lets the server remove its shared memory.
trap 'kill -TERM "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" 2>/dev/null || true' EXIT
for _ in $(seq 150); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log"; echo "the JACK server did not start"; exit 1; }

# Ardour's scanner, as Ardour runs it, writes the index Ardour loads from;
# the index is kept per path, so it scans the bundle where Ardour finds it.
scan="$(LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f -v "$HOME/.vst3/$(basename "$bundle")" 2>&1)"
# Here-strings, not echo into grep -q: grep leaves at the first match, and
# under pipefail the echo cut off by that (SIGPIPE) fails the check.
grep 'VST3Info' <<<"$scan" || { echo "$scan"; echo "no scan result"; exit 1; }
fail=0
for expected in 'name="Quellor"' 'vendor="MOSSGATE"' 'url="https://mossgate.audio"' 'email="support@mossgate.audio"' \
                'n_inputs="2"' 'n_outputs="2"' 'n_aux_inputs="0"' 'n_aux_outputs="0"'; do
  grep -q "$expected" <<<"$scan" || { echo "scan lacks $expected"; fail=1; }
done

saved="$(timeout 120 "$lua" "$here/ardour/save.lua" 2>&1 | grep -E '^(parameters|set|no plugin)' || true)"
restored="$(timeout 120 "$lua" "$here/ardour/reload.lua" 2>&1 | grep -E '^restored' || true)"
echo "$saved"; echo "$restored"

# 23 parameters and the host's Bypass.
count="$(echo "$saved" | awk '$1=="parameters" {print $2}')"
[ "$count" = 24 ] || { echo "expected 24 parameters, not '$count'"; fail=1; }
# Values travel as 32-bit floats.
near() { awk -v a="$1" -v b="$2" 'BEGIN{d=a-b; exit !(a!="" && b!="" && d<0.0001 && d>-0.0001)}'; }
# What was set is what was asked, and what the reloaded session gives back.
for row in "0 0.8" "1 0.0" "2 0.25"; do
  read -r index value <<<"$row"
  got="$(echo "$saved" | awk -v i="$index" '$1=="set" && $2==i {print $3}')"
  back="$(echo "$restored" | awk -v i="$index" '$1=="restored" && $2==i {print $3}')"
  near "$got" "$value" || { echo "parameter $index set to '$got', not $value"; fail=1; }
  near "$back" "$got" || { echo "parameter $index restored as '$back', saved as '$got'"; fail=1; }
done
exit "$fail"
