#!/usr/bin/env bash
# Measures what splitting one archive into more shards costs on the one-node
# test cluster (tests/slurm/cluster.sh): the job of contrib/slurm/ (its
# settings changed only) over the same pages in N shards of one CPU each,
# from submit.sh until the join has ended, against the plain run of the list
# in one process (--jobs 1) divided among the CPUs the shards run on at once.
# A measurement, not a test: it prints a table and checks only that every
# join found every page.
#
# Usage (as root): tests/slurm/shard_curve.sh BLANKPAGE [COPIES [N...]]
#   COPIES: the examples copied that many times (12 pages each; default 100)
#   N: the shard counts (default 1 8 32 128 512)
# KTO_SLURM_CPUS sizes the node (default 8).
# Prints, for each N: pages per shard, seconds from submission to the join's
# end, the ideal (the plain run's time divided by min(N, CPUs)), and the cost
# of each shard beyond it (the difference times min(N, CPUs), divided by N).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cluster=$here/cluster.sh
[ $# -ge 1 ] || {
    echo "usage: $0 BLANKPAGE [COPIES [N...]]" >&2
    exit 2
}
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
copies=${2:-100}
shift $(($# >= 2 ? 2 : 1))
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=(1 8 32 128 512)
cpus=${KTO_SLURM_CPUS:-8}
readonly waitLimitSeconds=1800

"$cluster" install > /dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kto-slurm-curve.XXXXXX")
chmod 711 "$work"
trap '"$cluster" stop "$work/cluster" > /dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/archive"
for copy in $(seq 1 "$copies"); do
    mkdir "$work/archive/$copy"
    for file in "$root"/examples/*.tif "$root"/examples/*.png "$root"/examples/*.pdf; do
        ln "$file" "$work/archive/$copy/" 2> /dev/null || cp "$file" "$work/archive/$copy/"
    done
done
find "$work/archive" -type f | sort > "$work/all.list"

start=$(date +%s.%N)
"$program" --quiet --jobs 1 --json --files-from "$work/all.list" > "$work/plain.jsonl" 2> /dev/null || true
plainSeconds=$(echo "$(date +%s.%N) $start" | awk '{ printf "%.2f", $1 - $2 }')
pages=$(wc -l < "$work/plain.jsonl")

KTO_SLURM_CPUS=$cpus "$cluster" start "$work/cluster" > /dev/null
# shellcheck disable=SC2046 # the NAME=VALUE lines are meant to be split
export $("$cluster" env "$work/cluster")

echo "shard_curve: $pages pages ($copies copies of the examples); the plain run, --jobs 1: ${plainSeconds}s; $cpus CPUs, 1 per shard"
printf '%8s %14s %10s %10s %18s\n' shards pages/shard seconds ideal "cost per shard"
for n in "${counts[@]}"; do
    run=$work/run-$n
    mkdir -p "$run/contrib" "$run/results"
    cp "$root"/contrib/slurm/*.sh "$run/contrib/"
    sed -i -e "s|^BLANKPAGE=[^ ]*|BLANKPAGE=$program|" -e "s|^LIST=[^ ]*|LIST=$work/all.list|" \
        -e "s|^RESULTS=[^ ]*|RESULTS=$run/results|" -e "s|^SHARDS=[^ ]*|SHARDS=$n|" -e "s|^CPUS=[^ ]*|CPUS=1|" \
        "$run/contrib/submit.sh"
    begin=$(date +%s.%N)
    join=$(cd "$run" && "$run/contrib/submit.sh" | sed -n 's/^join //p')
    deadline=$(($(date +%s) + waitLimitSeconds))
    until [[ "$(scontrol --oneliner show job "$join" | tr ' ' '\n' | sed -n 's/^JobState=//p')" =~ ^(COMPLETED|FAILED|CANCELLED)$ ]]; do
        [ "$(date +%s)" -lt "$deadline" ] || {
            echo "shard_curve: the join of $n shards has not ended after ${waitLimitSeconds}s" >&2
            exit 1
        }
        sleep 0.2
    done
    seconds=$(echo "$(date +%s.%N) $begin" | awk '{ printf "%.2f", $1 - $2 }')
    [ "$(wc -l < "$run/results/all.jsonl")" = "$pages" ] || {
        echo "shard_curve: the join of $n shards holds $(wc -l < "$run/results/all.jsonl") of $pages pages" >&2
        exit 1
    }
    awk -v n="$n" -v pages="$pages" -v seconds="$seconds" -v plain="$plainSeconds" -v cpus="$cpus" 'BEGIN {
        at_once = n < cpus ? n : cpus
        ideal = plain / at_once
        printf "%8d %14.1f %10.2f %10.2f %17.2fs\n", n, pages / n, seconds, ideal, (seconds - ideal) * at_once / n
    }'
done
