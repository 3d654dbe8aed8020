#!/usr/bin/env bash
# A catalogue through a local one-node Slurm cluster against --album run album
# after album on the same machine: total time of each and the cost per job.
#
#   bench/catalogue.sh [ALBUMS] [TRACKS_PER_ALBUM] [SECONDS_PER_TRACK]   (default 20 10 3)
#
# Needs the build (scripts/build) and Slurm and munge (scripts/setup). Not
# part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
albums=${1:-20} per=${2:-10} seconds=${3:-3}
renderer=$root/build/quellor-render
[ -x "$renderer" ] || { echo "catalogue bench: build first (scripts/build)" >&2; exit 1; }
work=$(mktemp -d)
cluster=$work/cluster
trap '"$root/tests/slurm/cluster.sh" stop "$cluster" >/dev/null 2>&1 || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The tracks: one dense mix at a different level each, so that every album
# lands on its own setting.
echo "catalogue bench: writing $((albums * per)) tracks of $seconds s"
list=$work/list.tsv
: >"$list"
for ((a = 0; a < albums; ++a)); do
  mkdir -p "$work/in/$a"
  for ((t = 0; t < per; ++t)); do
    track=$work/in/$a/track$t.wav
    gain=$(awk -v a="$a" -v t="$t" 'BEGIN { printf "%.2f", -10 + (a * 7 + t * 3) % 17 }')
    "$root/build/quellor-demo" --seconds "$seconds" --gain "$gain" "$track" >/dev/null
    printf '%s\t%s\n' "$work/out/$a" "$track" >>"$list"
  done
done

options=(--target streaming)
"$root/tests/slurm/cluster.sh" start "$cluster" >/dev/null
export SLURM_CONF=$cluster/slurm.conf

start=$(date +%s.%N)
"$root/scripts/catalogue" --wait --work "$work/catalogue" --renderer "$renderer" --cpus 1 --throttle 64 "$list" -- "${options[@]}" >"$work/catalogue.log"
cluster_s=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
records=$(for a in "$work"/catalogue/album-*; do read -r -a jobs <"$a/jobs"; for j in "${jobs[@]}"; do scontrol -o show job "$j"; done; done | wc -l)

start=$(date +%s.%N)
mkdir -p "$work/one"
for ((a = 0; a < albums; ++a)); do
  "$renderer" --assist "${options[@]}" --no-progress --album "$work/one/$a" "$work"/in/$a/*.wav >/dev/null 2>&1
done
one_s=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')

same=0
for ((a = 0; a < albums; ++a)); do
  for f in "$work/one/$a"/*.wav; do cmp -s "$f" "$work/out/$a/$(basename "$f")" && same=$((same + 1)); done
done
echo "catalogue bench: $albums albums x $per tracks of $seconds s on $(nproc) cores"
echo "  Slurm (catalogue --wait): ${cluster_s} s for $records job records (tasks and jobs)"
echo "  --album, album after album: ${one_s} s"
awk -v c="$cluster_s" -v o="$one_s" -v r="$records" 'BEGIN { printf "  overhead: %.2f s in all, %.0f ms per job record\n", c - o, 1000 * (c - o) / r }'
echo "  masters byte-identical: $same of $((albums * per))"
