#!/usr/bin/env bash
# exports.sh BINARY SYMBOL...
# The plug-in binary makes exactly these symbols visible to the host, and none
# of them process-wide unique: everything else stays inside it, so no other
# plug-in binds to its code and the host can unload it.
set -euo pipefail
binary=$1
shift
listing=$(nm -D --defined-only --format=posix "$binary")
actual=$(awk '{ print $1 }' <<<"$listing" | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "$binary exports $(wc -l <<<"$actual") symbols, not just $*:"
  diff <(echo "$expected") <(echo "$actual") | head -20 || true
  exit 1
fi
if awk '$2 == "u" { found = 1 } END { exit !found }' <<<"$listing"; then
  echo "$binary has process-wide unique symbols:"
  awk '$2 == "u"' <<<"$listing"
  exit 1
fi
echo "$binary exports only: $*"
