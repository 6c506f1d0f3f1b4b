#!/bin/bash
# Submits blankpage over an archive to Slurm: an array job of one task per
# shard (shards.sh) and, once every task has ended however it ended, the
# join of their logs (join.sh, dependency afterany).
#
# Usage: contrib/slurm/submit.sh [SBATCH-OPTION...]
#   The options go to the shards' sbatch, e.g. --array=17,23 to run those
#   shards again (each resumes from its log); the join is submitted again
#   after them. Run it from the folder the job's logs/ should be in.
# Prints the two job ids ("shards JOBID", "join JOBID").
#
# The job's settings, the one place they are written (the tasks get them
# from here through the environment, sbatch's --export=ALL):
BLANKPAGE=blankpage           # the program (a path, or found on PATH on the nodes)
LIST=/archive/all.list        # the job's list of files, one path per line, the same for every task
RESULTS=/results              # a shared folder: shard-K.jsonl (each task's --resume log), all.jsonl (the join)
SHARDS=64                     # N: shards 1..N; keep it for an archive's logs (another N moves files between shards)
CPUS=4                        # CPUs per task, and blankpage --jobs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Slurm opens each task's --output before the task runs: its folder must
# exist at submission, or every task fails at once (exit 0:53).
mkdir -p logs "$RESULTS"
export BLANKPAGE LIST RESULTS SHARDS CPUS
shards=$(sbatch --parsable --array="1-$SHARDS" --cpus-per-task="$CPUS" "$@" "$here/shards.sh")
shards=${shards%%;*}
join=$(sbatch --parsable --dependency="afterany:$shards" "$here/join.sh")
join=${join%%;*}
echo "shards $shards"
echo "join $join"
