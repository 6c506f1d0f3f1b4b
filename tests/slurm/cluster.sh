#!/usr/bin/env bash
# A one-node Slurm cluster for tests, everything of it kept in one folder.
#
# Usage (as root):
#   tests/slurm/cluster.sh install             apt-get slurm-wlm and munge (idempotent)
#   tests/slurm/cluster.sh start DIR           write DIR's configuration, start munged,
#                                              slurmctld and slurmd, wait for the node idle
#   tests/slurm/cluster.sh env DIR             print NAME=VALUE lines for sbatch, squeue,
#                                              scontrol, scancel and sinfo
#   tests/slurm/cluster.sh restart-slurmd DIR  kill -9 slurmd and its job steps (a node
#                                              failure), start slurmd again, wait until
#                                              slurmctld has ended the killed jobs
#   tests/slurm/cluster.sh stop DIR            end the job steps and daemons of DIR
# Exit status: 0 on success; 1 with a message (and the daemons' logs, for start)
# on failure; 2 on a usage error.
#
# DIR (created when missing; an absolute path without spaces, at most 60
# characters, because Unix socket paths under it are limited to 107 bytes):
#   DIR/etc/slurm.conf, cgroup.conf, plugstack.conf   the cluster's configuration
#   DIR/munge/   munge.key, munge.socket, munged.pid, munged.log, munged.seed
#   DIR/state/   slurmctld's StateSaveLocation;  DIR/spool/  slurmd's spool
#   DIR/log/     slurmctld.log, slurmd.log, jobcomp.txt, the daemons' own output
#   DIR/run/     slurmctld.pid, slurmd.pid (the process ids stop and restart use)
#
# The configuration, and why:
#   - Ports: SlurmctldPort and SlurmdPort are two free ports of 20000..32767
#     (below the kernel's ephemeral range), chosen at start from those not
#     listening in /proc/net/tcp{,6}; every address is 127.0.0.1, so a second
#     cluster, or a system one on 6817/6818, does not clash.
#   - munged runs with its own key, socket, pid, log and seed files; slurm.conf's
#     AuthInfo=socket=... points daemons and client commands at that socket.
#     munged wants execute permission for all on every folder above its
#     socket, so start gives DIR go+x (a mktemp -d folder is 0700) and
#     refuses a DIR under a folder without o+x.
#   - ProctrackType=proctrack/linuxproc and TaskPlugin=task/none: no cgroups
#     and no systemd are needed (containers, gVisor, a chroot). slurmd 22.05
#     loads a cgroup plugin all the same and, left to autodetect, fails where
#     /sys/fs/cgroup is not mounted ("No filesystem mounted on
#     /sys/fs/cgroup") and wants systemd's delegation on cgroup v2; so
#     cgroup.conf names cgroup/v1 at the empty folder DIR/cgroup, which it
#     never uses.
#   - SelectType=select/cons_tres with SelectTypeParameters=CR_CPU: one task
#     per CPU. CPUs= is this machine's count (nproc), or KTO_SLURM_CPUS when
#     set; SlurmdParameters=config_overrides keeps the node usable when that
#     differs from the hardware slurmd finds (KTO_SLURM_CPUS=2 on 16 cores,
#     or 8 on 2 cores: with task/none nothing is bound, so more CPUs than the
#     machine has only run more tasks at once). A job asking for more CPUs
#     than the node has is accepted and pends for ever (Reason=PartitionConfig).
#   - SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1:
#     slurmctld starts pending jobs in passes of its once-a-second background
#     loop (an ending job does not start the next at once), so array tasks
#     that end quickly start at about CPUs per second; with the defaults a
#     new job waited up to 3 s and a requeued one up to 60 s more.
#   - MaxArraySize=100001 (arrays of 1000 tasks and more), JobRequeue=1,
#     ReturnToService=2 (a node whose slurmd was killed and restarted is
#     usable again at once), KillWait=5 (scancel's SIGTERM to SIGKILL).
#   - Accounting: no slurmdbd. sacct cannot answer without it (with
#     accounting_storage/none it prints "Slurm accounting storage is
#     disabled"). Instead MinJobAge=86400 keeps every finished job in
#     slurmctld's memory for a day, so `scontrol show job JOBID` and
#     `squeue --states=all` tell a finished task's state (COMPLETED, FAILED,
#     CANCELLED, NODE_FAIL...) and ExitCode=STATUS:SIGNAL; and
#     JobCompType=jobcomp/filetxt appends one line per finished job or task
#     to DIR/log/jobcomp.txt (JobId=... ArrayJobId=... ArrayTaskId=...
#     JobState=... ExitCode=STATUS:SIGNAL), which lasts past slurmctld.
#   - A node killed mid-job (restart-slurmd): slurmctld ends each job that
#     was running there as NODE_FAIL (ExitCode=0:1; the jobcomp line says
#     NODE_FAIL) and, when the job may be requeued (sbatch --requeue, or
#     JobRequeue=1 by default), queues it again: PENDING, Reason=BeginTime,
#     Restarts=1, eligible 11 s later (a requeued job waits the credential
#     lifetime plus one second, hence AuthInfo's cred_expire=10 instead of the
#     default 120; `scontrol requeue` waits the same). slurmctld notices the
#     missing jobs only when slurmd registers and only for jobs started more
#     than BatchStartTimeout + MessageTimeout (2 + 10 s) before, so
#     restart-slurmd asks for registrations (scontrol reconfigure) until
#     every killed job has left RUNNING; a job killed in its first seconds
#     therefore takes up to about 12 s.
#   - Daemons run as root, started directly with -f DIR/etc/slurm.conf (no
#     systemd), each in its own session, their standard streams on files,
#     so the calling test's pipes are not held open.
#   - Job steps are told apart from other clusters' by what they inherit from
#     slurmd (slurmstepd clears its environment, so that cannot mark them):
#     the working folder DIR/spool, where slurmd is started, and the open
#     DIR/log/slurmd.log. stop and restart-slurmd kill those slurmstepd
#     processes and every process below them (slurmstepd is a child of
#     init, not of slurmd, so slurmd's own process tree does not hold them).
set -euo pipefail

usage() {
    sed -n '3,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

die() {
    echo "cluster.sh: $*" >&2
    exit 1
}

# The node's name (slurmd -N), short because slurmd's socket paths hold it.
readonly defaultNodeName=node1

# Time limits, in seconds.
readonly startLimitSeconds=60 # until the node is idle after start
readonly stopLimitSeconds=20  # from SIGTERM until SIGKILL in stop
readonly restartLimitSeconds=60 # until slurmctld has seen the jobs of a killed slurmd end

# ---------------------------------------------------------------- install

cmd_install() {
    local needed=(slurmctld slurmd slurmstepd sbatch squeue scontrol scancel sinfo munged mungekey munge)
    local missing=0 name
    for name in "${needed[@]}"; do
        command -v "$name" > /dev/null 2>&1 || missing=1
    done
    if [ "$missing" = 0 ]; then
        echo "cluster.sh: slurm-wlm and munge are installed"
        return 0
    fi
    # The lock timeout waits for another apt-get on the machine instead of failing.
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -q
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends slurm-wlm munge
    for name in "${needed[@]}"; do
        command -v "$name" > /dev/null 2>&1 || die "install: $name is still missing"
    done
}

# ---------------------------------------------------------------- helpers

# Sets the globals naming DIR's files; refuses paths that break socket limits.
set_paths() {
    [ -n "${1:-}" ] || usage
    case "$1" in
    /*) ;;
    *) die "DIR must be an absolute path: $1" ;;
    esac
    case "$1" in
    *[[:space:]]*) die "DIR must not contain white space: $1" ;;
    esac
    [ "${#1}" -le 60 ] || die "DIR is longer than 60 characters (Unix socket paths below it would be too long): $1"
    dir=${1%/}
    etcDir=$dir/etc
    conf=$etcDir/slurm.conf
    mungeDir=$dir/munge
    mungeSocket=$mungeDir/munge.socket
    stateDir=$dir/state
    spoolDir=$dir/spool
    logDir=$dir/log
    runDir=$dir/run
}

# Status 0 when PID runs. A zombie has ended: where init does not collect
# orphans (some container inits), one stays listed until the machine stops.
is_running() {
    kill -0 "$1" 2> /dev/null || return 1
    case "$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2> /dev/null)" in
    Z | X | '') return 1 ;;
    esac
}

# Prints the process id in FILE if that process runs; else nothing.
live_pid() {
    local pid
    [ -f "$1" ] || return 0
    pid=$(< "$1")
    [[ "$pid" =~ ^[0-9]+$ ]] || return 0
    if is_running "$pid"; then echo "$pid"; fi
}

# Prints the parent process id of PID (empty when it has ended).
parent_of() {
    local stat
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
    # The command name (field 2) may hold spaces and parentheses: skip past its last ')'.
    stat=${stat##*) }
    local fields
    read -r -a fields <<< "$stat"
    echo "${fields[1]}"
}

# Prints PID and every process below it, one per line.
process_tree() {
    local roots=("$@") found=("$@") p ppid
    local -A parentOf=()
    for p in /proc/[0-9]*; do
        p=${p#/proc/}
        ppid=$(parent_of "$p")
        [ -n "$ppid" ] && parentOf[$p]=$ppid
    done
    while [ "${#roots[@]}" -gt 0 ]; do
        local next=()
        for p in "${!parentOf[@]}"; do
            for ppid in "${roots[@]}"; do
                if [ "${parentOf[$p]}" = "$ppid" ]; then next+=("$p"); fi
            done
        done
        found+=("${next[@]}")
        roots=("${next[@]}")
    done
    printf '%s\n' "${found[@]}"
}

# Prints the process ids of the slurmstepd processes this cluster's slurmd started.
step_daemons() {
    local p fd
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2> /dev/null)" = slurmstepd ] || continue
        if [ "$(readlink "$p/cwd" 2> /dev/null)" = "$spoolDir" ]; then
            echo "${p#/proc/}"
            continue
        fi
        for fd in "$p"/fd/*; do
            if [ "$(readlink "$fd" 2> /dev/null)" = "$logDir/slurmd.log" ]; then
                echo "${p#/proc/}"
                break
            fi
        done
    done
}

# Kills (SIGKILL) the cluster's job steps and every process below them, and waits for them to end.
kill_job_steps() {
    local steps pids p
    mapfile -t steps < <(step_daemons)
    [ "${#steps[@]}" -gt 0 ] || return 0
    # Stopped first, so that none of them forks a process the listing misses.
    kill -STOP "${steps[@]}" 2> /dev/null || true
    mapfile -t pids < <(process_tree "${steps[@]}")
    kill -STOP "${pids[@]}" 2> /dev/null || true
    mapfile -t pids < <(process_tree "${steps[@]}")
    kill -KILL "${pids[@]}" 2> /dev/null || true
    for p in "${pids[@]}"; do wait_ended "$p" 10 || die "process $p did not end after SIGKILL"; done
}

# Waits until PID has ended, at most SECONDS; status 1 when it has not.
wait_ended() {
    local pid=$1 tenths=$(($2 * 10))
    while is_running "$pid"; do
        [ "$tenths" -gt 0 ] || return 1
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

# Stops the process whose id FILE holds: SIGTERM, then SIGKILL after the limit.
stop_recorded() {
    local name=$1 file=$2 pid
    pid=$(live_pid "$file")
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2> /dev/null || true
        if ! wait_ended "$pid" "$stopLimitSeconds"; then
            echo "cluster.sh: $name (pid $pid) still runs ${stopLimitSeconds}s after SIGTERM; killing it" >&2
            kill -KILL "$pid" 2> /dev/null || true
            wait_ended "$pid" 10 || die "$name (pid $pid) did not end after SIGKILL"
        fi
    fi
    rm -f "$file"
}

# Prints a TCP port of 20000..32767 nobody listens on and not in the list given.
free_port() {
    local port used=" $* " localAddress state
    # Lines of /proc/net/tcp: "sl local_address rem_address st ...", the port in hex
    # after the address's ':', state 0A for a listening socket.
    while read -r _ localAddress _ state _; do
        if [ "$state" = 0A ]; then used+="$((16#${localAddress##*:})) "; fi
    done < <(cat /proc/net/tcp /proc/net/tcp6 2> /dev/null)
    while :; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 12768))
        case "$used" in
        *" $port "*) ;;
        *) break ;;
        esac
    done
    echo "$port"
}

print_logs() {
    local f
    for f in "$mungeDir/munged.log" "$logDir"/slurmctld.log "$logDir"/slurmctld.out \
        "$logDir"/slurmd.log "$logDir"/slurmd.out; do
        [ -s "$f" ] || continue
        echo "----- $f (last 40 lines)" >&2
        tail -n 40 "$f" >&2
    done
}

# Runs a Slurm client command against this cluster.
client() {
    SLURM_CONF=$conf "$@"
}

# Prints the node's state as sinfo reports it (idle, alloc, down*, ...).
node_state() {
    client sinfo --noheader --Node --format=%t 2> /dev/null | head -n 1
}

# Waits until slurmd has written "slurmd started" past line LINES of its log
# (default 0) and the node is idle or busy with jobs (mix, alloc), at most the
# start limit. Status 1, the reason in nodeUpFailure, when it is not.
wait_node_up() {
    local tenths=$((startLimitSeconds * 10)) state='' logLines=${1:-0}
    while :; do
        if tail -n "+$((logLines + 1))" "$logDir/slurmd.log" 2> /dev/null | grep -q 'slurmd started on'; then
            state=$(node_state)
            case "$state" in
            idle | mix | alloc | comp) return 0 ;;
            esac
        fi
        if [ -z "$(live_pid "$runDir/slurmctld.pid")" ] || [ -z "$(live_pid "$runDir/slurmd.pid")" ]; then
            nodeUpFailure="a daemon has ended (node state '${state:-unknown}'); logs above"
            return 1
        fi
        if [ "$tenths" -le 0 ]; then
            nodeUpFailure="the node is not up after ${startLimitSeconds}s (sinfo says '${state:-nothing}'); logs above"
            return 1
        fi
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

# Stops what start has started, prints the logs and fails with MESSAGE.
start_failed() {
    print_logs
    (cmd_stop "$dir") || true
    die "start: $*"
}

# Starts DAEMON -D ... in its own session with its streams on files, records its pid.
start_daemon() {
    local name=$1
    shift
    # setsid: a terminal's or a test runner's hang-up does not reach it.
    setsid "$@" < /dev/null > "$logDir/$name.out" 2>&1 &
    echo $! > "$runDir/$name.pid"
}

start_slurmd() {
    # Started in the spool folder: its slurmstepd processes inherit that working folder.
    (cd "$spoolDir" && start_daemon slurmd slurmd -D -f "$conf" -N "$nodeName")
}

# ---------------------------------------------------------------- start

write_config() {
    local host cpus
    # slurmctld runs only where SlurmctldHost names the machine's short host name.
    host=$(uname -n)
    host=${host%%.*}
    ctldPort=$(free_port)
    slurmdPort=$(free_port "$ctldPort")
    cpus=${KTO_SLURM_CPUS:-$(nproc)}
    [[ "$cpus" =~ ^[1-9][0-9]*$ ]] || die "KTO_SLURM_CPUS must be a positive number: $cpus"

    cat > "$conf" << EOF
# One-node test cluster written by tests/slurm/cluster.sh; everything under $dir.
ClusterName=kto
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$mungeSocket,cred_expire=10
StateSaveLocation=$stateDir
SlurmdSpoolDir=$spoolDir
SlurmctldPidFile=$runDir/slurmctld.pid
SlurmdPidFile=$runDir/slurmd.pid
SlurmctldLogFile=$logDir/slurmctld.log
SlurmdLogFile=$logDir/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$etcDir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$logDir/jobcomp.txt
MpiDefault=none
MailProg=/bin/true
SwitchType=switch/none
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
MaxArraySize=100001
MaxJobCount=200000
MinJobAge=86400
JobRequeue=1
ReturnToService=2
KillWait=5
BatchStartTimeout=2
InactiveLimit=0
SlurmdTimeout=300
NodeName=$nodeName NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$nodeName Default=YES MaxTime=INFINITE State=UP
EOF
    cat > "$etcDir/cgroup.conf" << EOF
# Not used (proctrack/linuxproc, task/none), but slurmd loads a cgroup plugin all the same.
CgroupPlugin=cgroup/v1
CgroupMountpoint=$dir/cgroup
CgroupAutomount=no
ConstrainCores=no
ConstrainRAMSpace=no
EOF
    mkdir -p "$dir/cgroup"
    : > "$etcDir/plugstack.conf"
}

start_munged() {
    [ -f "$mungeDir/munge.key" ] || mungekey --create --keyfile="$mungeDir/munge.key"
    chmod 600 "$mungeDir/munge.key"
    munged --socket="$mungeSocket" --key-file="$mungeDir/munge.key" \
        --pid-file="$mungeDir/munged.pid" --log-file="$mungeDir/munged.log" \
        --seed-file="$mungeDir/munged.seed" < /dev/null > /dev/null 2>&1 ||
        start_failed "munged did not start; its log is above"
    munge -S "$mungeSocket" -n | unmunge -S "$mungeSocket" > /dev/null ||
        start_failed "munged at $mungeSocket does not answer"
}

cmd_start() {
    set_paths "${1:-}"
    [ "$(id -u)" = 0 ] || die "start: must run as root"
    if [ -n "$(live_pid "$runDir/slurmctld.pid")$(live_pid "$runDir/slurmd.pid")$(live_pid "$mungeDir/munged.pid")" ]; then
        die "start: a cluster already runs in $dir (cluster.sh stop $dir)"
    fi
    mkdir -p "$dir" "$etcDir" "$mungeDir" "$stateDir" "$spoolDir" "$logDir" "$runDir"
    # munged refuses a socket under a folder others cannot enter.
    chmod go+x "$dir"
    local above=$dir
    while above=$(dirname "$above") && [ "$above" != / ]; do
        [ "$(( $(stat -c %#a "$above") & 1 ))" = 1 ] ||
            die "start: munged needs execute permission for all on $above (chmod o+x $above, or choose another DIR)"
    done
    chmod 711 "$mungeDir"
    nodeName=$defaultNodeName
    write_config
    start_munged
    start_daemon slurmctld slurmctld -D -f "$conf"
    start_slurmd
    wait_node_up || start_failed "$nodeUpFailure"
    echo "cluster.sh: node $nodeName is $(node_state); slurmctld on 127.0.0.1:$ctldPort, slurmd on 127.0.0.1:$slurmdPort; SLURM_CONF=$conf"
}

# ---------------------------------------------------------------- the rest

cmd_env() {
    set_paths "${1:-}"
    [ -f "$conf" ] || die "env: no cluster configuration in $dir"
    echo "SLURM_CONF=$conf"
}

cmd_stop() {
    set_paths "${1:-}"
    kill_job_steps
    stop_recorded slurmd "$runDir/slurmd.pid"
    stop_recorded slurmctld "$runDir/slurmctld.pid"
    stop_recorded munged "$mungeDir/munged.pid"
}

cmd_restart_slurmd() {
    set_paths "${1:-}"
    local pid
    pid=$(live_pid "$runDir/slurmd.pid")
    [ -n "$pid" ] || die "restart-slurmd: no slurmd runs in $dir"
    local killedJobs stillRunning logLines tenths=$((restartLimitSeconds * 10))
    nodeName=$(sed -n 's/^NodeName=\([^ ]*\).*/\1/p' "$conf")
    [ -n "$nodeName" ] || die "restart-slurmd: no NodeName in $conf"
    kill -KILL "$pid"
    kill_job_steps
    # Taken once slurmd is gone, so that no job starts on the node meanwhile.
    killedJobs=$(client squeue --noheader --states=RUNNING --nodelist="$nodeName" --format=%A | paste -sd, -)
    wait_ended "$pid" 10 || die "restart-slurmd: slurmd (pid $pid) did not end after SIGKILL"
    logLines=$(wc -l < "$logDir/slurmd.log")
    start_slurmd
    if ! wait_node_up "$logLines"; then
        print_logs
        die "restart-slurmd: $nodeUpFailure"
    fi
    # slurmctld learns that the killed jobs are gone when slurmd registers with
    # it and no longer lists them; it ignores the absence of a job younger than
    # BatchStartTimeout + MessageTimeout, so ask for new registrations
    # (scontrol reconfigure) until every killed job has left RUNNING.
    [ -n "$killedJobs" ] || return 0
    while :; do
        stillRunning=$(client squeue --noheader --states=RUNNING --jobs="$killedJobs" --format=%A | paste -sd, -)
        [ -n "$stillRunning" ] || return 0
        if [ "$tenths" -le 0 ]; then
            print_logs
            die "restart-slurmd: slurmctld still has jobs $stillRunning running ${restartLimitSeconds}s after slurmd was killed; logs above"
        fi
        if [ $((tenths % 20)) = 0 ]; then client scontrol reconfigure; fi
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

case "${1:-}" in
install) cmd_install ;;
start) cmd_start "${2:-}" ;;
stop) cmd_stop "${2:-}" ;;
env) cmd_env "${2:-}" ;;
restart-slurmd) cmd_restart_slurmd "${2:-}" ;;
*) usage ;;
esac
