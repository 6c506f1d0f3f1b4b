#!/usr/bin/env bash
# Smoke test of the one-node test cluster (tests/slurm/cluster.sh): what a
# test of the Slurm array job needs from it works on this machine.
#
# Usage (as root): tests/slurm/smoke_test.sh
# Installs slurm-wlm and munge when missing, starts a cluster in a new
# folder under ${TMPDIR:-/tmp}, and checks, as squeue, scontrol and the
# jobcomp log report them:
#   1. an array job (--array=1-4) runs every task once with its
#      SLURM_ARRAY_TASK_ID; task 3 exits 7: COMPLETED 0:0 for 1, 2, 4 and
#      FAILED 7:0 for 3;
#   2. scancel of a running job ends its processes: CANCELLED, ExitCode 0:15;
#   3. restart-slurmd kills a running job's processes; the job that may be
#      requeued ends NODE_FAIL, runs again (SLURM_RESTART_COUNT=1) and
#      completes; the one submitted with --no-requeue stays NODE_FAIL;
#   4. `scontrol requeue` of the failed task 3 runs it again, and this time
#      it completes;
#   5. stop ends the daemons and a job still running.
# The cluster is stopped and the folder removed on every exit. Prints how long
# the start and the whole test took. Exit status 0 when every check passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/cluster.sh
testName=smoke_test
# shellcheck source=tests/slurm/cluster_test_lib.sh
. "$here/cluster_test_lib.sh"
readonly waitLimitSeconds=90 # for each awaited job state

[ "$(id -u)" = 0 ] || {
    echo "smoke_test: must run as root" >&2
    exit 1
}
"$cluster" install

testStart=$(date +%s.%N)
start_work_folder kto-slurm # failed is cleared when every check has passed

# Prints how long the check before took and names the next one.
stepStart=
step() {
    [ -z "$stepStart" ] || echo "smoke_test: ... $(seconds_since "$stepStart")s"
    stepStart=$(date +%s.%N)
    [ -z "$1" ] || echo "smoke_test: $1"
}

"$cluster" start "$clusterDir"
startSeconds=$(seconds_since "$testStart")
[ "$("$cluster" env "$clusterDir")" = "SLURM_CONF=$clusterDir/etc/slurm.conf" ] ||
    fail "cluster.sh env printed: $("$cluster" env "$clusterDir")"
# shellcheck disable=SC2046 # the NAME=VALUE lines are meant to be split
export $("$cluster" env "$clusterDir")

# The job every check submits. Argument: first-run behaviour, "fail-task-3" or
# "sleep". Each run appends "TASK RESTARTS" to runs-TASK and, while sleeping,
# keeps the sleeping process's id in pid-TASK. Later runs (requeued) exit 0.
jobScript=$work/job.sh
cat > "$jobScript" << 'EOF'
#!/bin/bash
task=${SLURM_ARRAY_TASK_ID:-0}
restarts=${SLURM_RESTART_COUNT:-0}
echo "$task" > "task-$task"
echo "$task $restarts" >> "runs-$task"
[ "$restarts" = 0 ] || exit 0
case "$1" in
fail-task-3) [ "$task" = 3 ] && exit 7 ;;
sleep)
    sleep 300 &
    echo $! > "pid-$task"
    wait
    ;;
esac
exit 0
EOF

# Submits the job script with MODE and sbatch's OPTIONS in a new folder NAME under the work
# folder; prints the job id.
submit() {
    local name=$1 mode=$2
    shift 2
    mkdir -p "$work/$name"
    sbatch --parsable --job-name="$name" --chdir="$work/$name" --output="$work/$name/out-%a" "$@" \
        "$jobScript" "$mode" || fail "sbatch of $name refused"
}

# Waits until JOB's state is one of the states given (a|b|c), at most the limit.
wait_state() {
    local job=$1 wanted=$2 tenths=$((waitLimitSeconds * 10)) state
    while :; do
        state=$(job_field "$job" JobState)
        if [[ "$state" =~ ^($wanted)$ ]]; then return 0; fi
        [ "$tenths" -gt 0 ] || fail "job $job is $state, not $wanted, after ${waitLimitSeconds}s"
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

# Checks JOB's state, exit code and restart count as scontrol, squeue and the jobcomp log give them.
# JOBCOMP is what the log's last line for JOB says (a requeued job's last line is its last run's):
# "STATE EXITCODE", or "STATE" alone where the log's exit code is not the job's (scancel).
check_job() {
    local job=$1 state=$2 exitCode=$3 restarts=$4 jobcompState=$5 got line id
    got="$(job_field "$job" JobState) $(job_field "$job" ExitCode) $(job_field "$job" Restarts)"
    [ "$got" = "$state $exitCode $restarts" ] ||
        fail "job $job: scontrol says '$got', expected '$state $exitCode $restarts'"
    got=$(squeue --noheader --states=all --jobs="$job" --format=%T)
    [ "$got" = "$state" ] || fail "job $job: squeue says '$got', expected '$state'"
    id=$(job_field "$job" JobId)
    line=$(grep "^JobId=$id " "$clusterDir/log/jobcomp.txt" | tail -n 1) || fail "job $job (JobId=$id) is not in the jobcomp log"
    got="$(tr ' ' '\n' <<< "$line" | sed -n 's/^JobState=//p') $(tr ' ' '\n' <<< "$line" | sed -n 's/^ExitCode=//p')"
    [[ "$jobcompState" = *" "* ]] || got=${got%% *}
    [ "$got" = "$jobcompState" ] || fail "job $job: the jobcomp log says '$got', expected '$jobcompState'"
}

# Waits until the process whose id the job folder's pid-TASK file holds has ended, at most the limit.
check_ended() {
    local pid tenths=$((waitLimitSeconds * 10))
    pid=$(cat "$work/$1/pid-$2")
    while kill -0 "$pid" 2> /dev/null; do
        # A zombie has ended (its parent, maybe init, has not collected it yet).
        [ "$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2> /dev/null)" != Z ] || return 0
        [ "$tenths" -gt 0 ] || fail "$1: process $pid of task $2 still runs after ${waitLimitSeconds}s"
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

# 1. Array job: each task once, task 3 fails.
step "array job"
array=$(submit array fail-task-3 --array=1-4)
for task in 1 2 3 4; do wait_state "${array}_$task" 'COMPLETED|FAILED'; done
for expected in "1 COMPLETED 0:0" "2 COMPLETED 0:0" "3 FAILED 7:0" "4 COMPLETED 0:0"; do
    read -r task state exitCode <<< "$expected"
    check_job "${array}_$task" "$state" "$exitCode" 0 "$state $exitCode"
    [ "$(cat "$work/array/task-$task")" = "$task" ] || fail "array task $task wrote '$(cat "$work/array/task-$task")'"
    [ "$(cat "$work/array/runs-$task")" = "$task 0" ] || fail "array task $task ran: $(cat "$work/array/runs-$task")"
done
tasksSeen=$(squeue --noheader --states=all --jobs="$array" --format=%K | sort -n | paste -sd' ' -)
[ "$tasksSeen" = "1 2 3 4" ] || fail "squeue lists the array's tasks as '$tasksSeen'"

# 2. scancel of a running job.
step "scancel"
cancelled=$(submit cancelled sleep)
wait_state "$cancelled" RUNNING
while [ ! -s "$work/cancelled/pid-0" ]; do sleep 0.1; done
scancel "$cancelled"
wait_state "$cancelled" CANCELLED
# The jobcomp line is written at the scancel, before the job's exit code is known (0:0).
check_job "$cancelled" CANCELLED 0:15 0 CANCELLED
check_ended cancelled 0

# 3. A node failure: slurmd and the job steps killed, slurmd started again.
step "restart-slurmd"
requeued=$(submit requeued sleep --requeue)
lost=$(submit lost sleep --no-requeue)
for job in "$requeued" "$lost"; do wait_state "$job" RUNNING; done
while [ ! -s "$work/requeued/pid-0" ] || [ ! -s "$work/lost/pid-0" ]; do sleep 0.1; done
"$cluster" restart-slurmd "$clusterDir"
echo "smoke_test: ... restart-slurmd returned after $(seconds_since "$stepStart")s"
check_ended requeued 0
check_ended lost 0
wait_state "$lost" NODE_FAIL
check_job "$lost" NODE_FAIL 0:1 0 "NODE_FAIL 0:1"
[ "$(job_field "$requeued" Restarts)" = 1 ] || fail "job $requeued was not requeued after the node failure"
grep -q "^JobId=$requeued .*JobState=NODE_FAIL" "$clusterDir/log/jobcomp.txt" ||
    fail "the jobcomp log has no NODE_FAIL line for job $requeued"

# 4. scontrol requeue of the failed array task (meanwhile the requeued job waits its turn).
step "scontrol requeue, and the job requeued by the node failure"
scontrol requeue "${array}_3"
state=$(job_field "${array}_3" JobState)
[[ "$state" =~ ^(PENDING|RUNNING|COMPLETED)$ ]] || fail "array task 3 is $state after scontrol requeue"
wait_state "${array}_3" COMPLETED
check_job "${array}_3" COMPLETED 0:0 1 "COMPLETED 0:0"
[ "$(paste -sd, "$work/array/runs-3")" = "3 0,3 1" ] || fail "array task 3 ran: $(paste -sd, "$work/array/runs-3")"

wait_state "$requeued" COMPLETED
check_job "$requeued" COMPLETED 0:0 1 "COMPLETED 0:0"
[ "$(paste -sd, "$work/requeued/runs-0")" = "0 0,0 1" ] || fail "job $requeued ran: $(paste -sd, "$work/requeued/runs-0")"

# 5. stop, with a job running.
step "stop"
running=$(submit running sleep)
wait_state "$running" RUNNING
while [ ! -s "$work/running/pid-0" ]; do sleep 0.1; done
daemons="$(cat "$clusterDir/run/slurmctld.pid") $(cat "$clusterDir/run/slurmd.pid") $(cat "$clusterDir/munge/munged.pid")"
"$cluster" stop "$clusterDir"
check_ended running 0
for pid in $daemons; do
    ! kill -0 "$pid" 2> /dev/null || [ "$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status")" = Z ] ||
        fail "daemon $pid still runs after cluster.sh stop"
done

step ""
failed=
echo "smoke_test: passed; the cluster started in ${startSeconds}s, start and test took $(seconds_since "$testStart")s"
