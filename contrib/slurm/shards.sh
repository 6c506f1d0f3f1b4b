#!/bin/bash
# One task of the blankpage array job (submitted by submit.sh, which sets
# BLANKPAGE, LIST, RESULTS, SHARDS and CPUS): judges shard
# SLURM_ARRAY_TASK_ID of SHARDS of the list, resuming from the shard's log
# RESULTS/shard-K.jsonl, so a task cancelled, pre-empted, requeued or run
# again judges only what its log lacks.
#
# blankpage's exit status becomes what Slurm should do:
#   0        every page judged                       -> exit 0 (COMPLETED)
#   1        data: some page or file could not be read; each is recorded in the
#            log (and named by the join)             -> exit 0, so that the join
#            runs; the task's Comment says "blankpage: data (1)"
#   6, 7     the log is held by another run (an orphan of a killed step), or a
#            temporary failure (the list unreadable, a full disk)
#                                                    -> requeued (scontrol requeue),
#            at most maxRequeues times, then exit with the status (FAILED)
#   2        usage: the command or the set-up is wrong -> exit 2 (FAILED; fix, then
#            submit.sh --array=K)
#   other    (130 cancelled, a signal)                -> that status
#SBATCH --job-name=blankpage
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=logs/shard-%a.out
set -u
readonly maxRequeues=5
for setting in BLANKPAGE LIST RESULTS SHARDS CPUS SLURM_ARRAY_TASK_ID; do
    if [ -z "${!setting:-}" ]; then
        echo "shards.sh: $setting is not set: submit with submit.sh" >&2
        exit 2
    fi
done
shard=$SLURM_ARRAY_TASK_ID
echo "shards.sh: shard $shard/$SHARDS, job $SLURM_JOB_ID, run $((${SLURM_RESTART_COUNT:-0} + 1)), $(date -u +%FT%TZ)" >&2

# A requeued task may meet the blankpage of its own killed step still
# ending and holding the log: --lock-timeout waits that long for it before
# status 6 (then requeued below).
"$BLANKPAGE" --quiet --jobs "$CPUS" --lock-timeout 120 --files-from "$LIST" \
    --shard "$shard/$SHARDS" --resume "$RESULTS/shard-$shard.jsonl" > /dev/null
status=$?

case $status in
0) exit 0 ;;
1)
    echo "shards.sh: shard $shard: some pages could not be read (recorded in its log; the join names them)" >&2
    scontrol update JobId="$SLURM_JOB_ID" Comment="blankpage: data (1)" 2> /dev/null || true
    exit 0
    ;;
6 | 7)
    if [ "${SLURM_RESTART_COUNT:-0}" -lt "$maxRequeues" ]; then
        echo "shards.sh: shard $shard: blankpage exit status $status (retry): requeued" >&2
        scontrol requeue "$SLURM_JOB_ID" && exit "$status"
    fi
    echo "shards.sh: shard $shard: blankpage exit status $status after $maxRequeues requeues: failed" >&2
    exit "$status"
    ;;
*)
    echo "shards.sh: shard $shard: blankpage exit status $status" >&2
    exit "$status"
    ;;
esac
