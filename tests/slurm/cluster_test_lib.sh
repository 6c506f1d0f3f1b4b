# shellcheck shell=bash disable=SC2154 # cluster and testName are set by the sourcing script
# Sourced by the tests run on the one-node cluster (smoke_test.sh, ci.sh):
# their work folder, which every exit cleans up, and the helpers both use.
# The sourcing script sets cluster (cluster.sh's path) and testName (the
# prefix of its messages) first.
#
#   start_work_folder NAME   work: a new folder ${TMPDIR:-/tmp}/NAME.XXXXXX; clusterDir:
#                            $work/cluster; failed=1 until the script clears it. On exit:
#                            when failed is still set, the last lines of the logs there are
#                            (slurmctld's, slurmd's, $work/logs/*); the cluster stopped; the
#                            folder removed
#   fail MESSAGE             "$testName: FAIL: MESSAGE" on stderr, exit 1
#   seconds_since START      the seconds since START (a date +%s.%N), to a tenth
#   job_field JOB FIELD      FIELD's value (JobState, ExitCode, Restarts...) of job or array task JOB

start_work_folder() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    # munged wants every folder above its socket open to all (mktemp makes 0700).
    chmod 711 "$work"
    clusterDir=$work/cluster
    failed=1
    trap cleanup_work_folder EXIT
}

cleanup_work_folder() {
    local log
    if [ -n "$failed" ]; then
        for log in "$clusterDir"/log/slurmctld.log "$clusterDir"/log/slurmd.log "$work"/logs/*; do
            [ -f "$log" ] && echo "----- $log (last 30 lines)" >&2 && tail -n 30 "$log" >&2
        done
    fi
    "$cluster" stop "$clusterDir" || true
    rm -rf "$work"
}

fail() {
    echo "$testName: FAIL: $*" >&2
    exit 1
}

seconds_since() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }

job_field() { scontrol --oneliner show job "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1; }
