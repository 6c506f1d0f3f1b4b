#!/usr/bin/env bash
# Measures how fast the one-node test cluster (tests/slurm/cluster.sh) runs
# the tasks of a large array job whose tasks do nothing but note the time.
# A measurement, not a test: it prints numbers and checks only that every
# task ran once.
#
# Usage (as root): tests/slurm/array_rate.sh [TASKS]   (default 1000)
# KTO_SLURM_CPUS=2 sizes the node as a 2-core machine would be.
# Prints: the cluster's start time; the time from sbatch until the first task
# started; the tasks started per second between the first and the last start;
# and the tasks ended per second from sbatch until the last task ended.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/cluster.sh
tasks=${1:-1000}
[[ "$tasks" =~ ^[1-9][0-9]*$ ]] || {
    echo "usage: $0 [TASKS]" >&2
    exit 2
}
readonly waitLimitSeconds=600

"$cluster" install > /dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kto-slurm-rate.XXXXXX")
chmod 711 "$work"
trap '"$cluster" stop "$work/cluster" || true; rm -rf "$work"' EXIT

startBegin=$(date +%s.%N)
"$cluster" start "$work/cluster" > /dev/null
startEnd=$(date +%s.%N)
# shellcheck disable=SC2046 # the NAME=VALUE lines are meant to be split
export $("$cluster" env "$work/cluster")

mkdir "$work/starts"
cat > "$work/task.sh" << 'EOF'
#!/bin/bash
date +%s.%N > "starts/$SLURM_ARRAY_TASK_ID"
EOF

submitted=$(date +%s.%N)
job=$(sbatch --parsable --chdir="$work" --output=/dev/null --array="1-$tasks" "$work/task.sh")
deadline=$(($(date +%s) + waitLimitSeconds))
while [ -n "$(squeue --noheader --jobs="$job" --states=PENDING,RUNNING,COMPLETING --format=%i | head -n 1)" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || {
        echo "array_rate: the array has not ended after ${waitLimitSeconds}s" >&2
        exit 1
    }
    sleep 0.2
done
ended=$(date +%s.%N)

ran=$(find "$work/starts" -type f | wc -l)
completed=$(squeue --noheader --jobs="$job" --states=COMPLETED --format=%i | wc -l)
if [ "$ran" != "$tasks" ] || [ "$completed" != "$tasks" ]; then
    echo "array_rate: $ran of $tasks tasks ran, $completed completed" >&2
    exit 1
fi
cat "$work/starts"/* | sort -n | awk -v tasks="$tasks" -v submitted="$submitted" -v ended="$ended" \
    -v startBegin="$startBegin" -v startEnd="$startEnd" -v cpus="$(scontrol show node | sed -n 's/.*CPUTot=\([0-9]*\).*/\1/p')" '
    NR == 1 { first = $1 } { last = $1 }
    END {
        printf "array_rate: %d tasks on %d CPUs; cluster start %.1fs\n", tasks, cpus, startEnd - startBegin
        printf "array_rate: first task started %.1fs after sbatch\n", first - submitted
        if (last > first)
            printf "array_rate: %.0f tasks started per second (first to last start, %.1fs)\n",
                (tasks - 1) / (last - first), last - first
        printf "array_rate: %.0f tasks ended per second (sbatch to the last end, %.1fs)\n",
            tasks / (ended - submitted), ended - submitted
    }'
