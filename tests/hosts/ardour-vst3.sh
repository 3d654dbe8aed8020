#!/usr/bin/env bash
# The built VST3 in Ardour, through its Lua tool: Ardour's own scanner indexes
# it, a session with it is created, three parameters are set and saved, and
# the session loaded again gives them back. Runs only where Ardour is
# installed (exit 77: skipped; a failure where QUELLOR_REQUIRE_ALL is set, as
# scripts/setup installs Ardour). Ardour sees only the bundle just built: a home
# and XDG folders of the bench's own, on Ardour's own Dummy back end (a JACK
# server can be lost by Ardour 7.3 under load: "JACK server has been closed").
# Every run of Ardour's tools is shown with how it ended when the test fails;
# its ceilings grow with QUELLOR_TIMEOUT_SCALE (the sanitizers' slowdown).
# Usage: ardour-vst3.sh VST3_BUNDLE WORK_DIR
set -euo pipefail
bundle="$(cd "$1" && pwd -P)"; work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
scale="${QUELLOR_TIMEOUT_SCALE:-1}"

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
export SESSION_DIR="$work/session"

# How a command ended, in words: its exit status, a timeout or a signal.
ended() {
  case "$1" in
    0) echo "exited with status 0" ;;
    124) echo "timed out after $2 s" ;;
    137) echo "was killed by SIGKILL (the timeout's second try, or the system)" ;;
    *) if (($1 > 128)); then echo "was killed by SIG$(kill -l $(($1 - 128)) 2>/dev/null || echo $(($1 - 128)))"; else echo "exited with status $1"; fi ;;
  esac
}
# Runs a Lua script with a ceiling; its whole output goes to NAME.log, and a
# failure shows that output and how the tool ended.
run_lua() { # NAME SCRIPT
  local limit=$((120 * scale)) status=0
  timeout --kill-after=10 "$limit" "$lua" "$2" >"$work/$1.log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "--- Ardour's Lua tool on $(basename "$2"): its output ---"
    cat "$work/$1.log"
    echo "--- it $(ended "$status" "$limit") ---"
    return 1
  fi
}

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

run_lua save "$here/ardour/save.lua" || exit 1
run_lua reload "$here/ardour/reload.lua" || exit 1
saved="$(grep -E '^(parameters|set|no plugin)' "$work/save.log" || true)"
restored="$(grep -E '^restored' "$work/reload.log" || true)"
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
if ((fail)); then
  echo "--- Ardour's Lua tool, saving ---"; cat "$work/save.log"
  echo "--- Ardour's Lua tool, reloading ---"; cat "$work/reload.log"
fi
exit "$fail"
