#!/bin/bash
# The join of the blankpage array job (submitted by submit.sh after every
# shard task has ended, dependency afterany): checks the shards' logs
# against the list and writes RESULTS/all.jsonl, every page of the list once
# in list order, as one plain run would have; what could not be read and
# what is missing is told in logs/join.out.
# Exit status, blankpage --join's: 0 every page judged; 1 some pages or files
# could not be read (named in logs/join.out; running again does not help);
# 7 shards without a record or unfinished (named by number: run them again,
# submit.sh --array=K,..., which submits the join again); 2 usage.
#SBATCH --job-name=blankpage-join
#SBATCH --open-mode=append
#SBATCH --output=logs/join.out
#SBATCH --cpus-per-task=1
set -u
for setting in BLANKPAGE LIST RESULTS SHARDS; do
    if [ -z "${!setting:-}" ]; then
        echo "join.sh: $setting is not set: submit with submit.sh" >&2
        exit 2
    fi
done
echo "join.sh: job $SLURM_JOB_ID, $(date -u +%FT%TZ)" >&2
shopt -s nullglob
logs=("$RESULTS"/shard-*.jsonl)
# No log at all: every file is missing (an empty log stands for them).
[ "${#logs[@]}" -gt 0 ] || logs=(/dev/null)
"$BLANKPAGE" --join --files-from "$LIST" --shards "$SHARDS" "${logs[@]}" > "$RESULTS/all.jsonl.part"
status=$?
mv "$RESULTS/all.jsonl.part" "$RESULTS/all.jsonl"
exit "$status"
