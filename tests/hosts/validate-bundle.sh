#!/usr/bin/env bash
# Checks the built LV2 bundle's Turtle with the LV2 validator, and that the
# build's tidying step, run again on a copy, changes nothing.
# Usage: validate-bundle.sh LV2_VALIDATE BUNDLE_DIR TIDY_SCRIPT HOMEPAGE EMAIL
set -euo pipefail
validate="$1"; bundle="$2"; tidy="$3"; homepage="$4"; email="$5"

ttl=()
for f in manifest.ttl dsp.ttl ui.ttl; do
  [ -f "$bundle/$f" ] && ttl+=("$bundle/$f")
done
[ "${#ttl[@]}" -ge 2 ] || { echo "no Turtle files in $bundle"; exit 1; }

report="$("$validate" "${ttl[@]}" 2>&1 | grep -v '^Skipping' || true)"
echo "$report"
# Here-strings, not echo into grep -q: grep leaves at the first match, and
# under pipefail the echo cut off by that (SIGPIPE) turns a match into a miss.
grep -q '^Found 0 errors' <<<"$report" || { echo "lv2_validate found errors"; exit 1; }
if grep -qi 'warning' <<<"$report"; then echo "lv2_validate gave warnings"; exit 1; fi

# Scale points carry the values the wrapper reads: a choice's index.
if command -v sordi >/dev/null 2>&1; then
  triples="$(sordi -i turtle -o ntriples "$bundle/dsp.ttl" "file://$bundle/dsp.ttl")"
  for case in "128x 7" "Hot 2" "CD 1" "On 1"; do
    read -r label expected <<<"$case"
    # awk on a here-string: no writer for its early exit to cut off, and a
    # label not found is an empty value that the check below reports.
    node="$(awk -v label="<http://www.w3.org/2000/01/rdf-schema#label> \"$label\"" \
              'index($0, label) { print $1; exit }' <<<"$triples")"
    value="$(awk -v subject="$node" -v predicate='<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>' \
               '$1 == subject && $2 == predicate { split($3, v, "\""); print v[2]; exit }' <<<"$triples")"
    [ "$value" = "$expected" ] || { echo "scale point \"$label\" has value '$value', not $expected"; exit 1; }
  done
  echo "scale points carry the parameters' own values"
else
  echo "sordi is not installed: scale point values not checked"; exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "${ttl[@]}" "$work/"
cmake -DBUNDLE="$work" -DHOMEPAGE="$homepage" -DEMAIL="$email" -P "$tidy"
for f in "${ttl[@]}"; do
  cmp -s "$f" "$work/$(basename "$f")" || { echo "tidying again changed $(basename "$f")"; diff "$f" "$work/$(basename "$f")" || true; exit 1; }
done
echo "bundle valid; tidying is stable"
