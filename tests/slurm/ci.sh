#!/usr/bin/env bash
# CI: the Slurm job of contrib/slurm/ run as it is written on a one-node
# cluster of this machine (tests/slurm/cluster.sh: Debian's slurm-wlm and
# munge, its own ports on the loopback, its own state folders, daemons
# stopped by their process ids), only its settings changed (the program,
# the list, the results folder, N; the lines "NAME=value" of submit.sh).
#
# Usage (as root): tests/slurm/ci.sh BLANKPAGE   the built blankpage (its module found as it finds it)
# Exit status 0 when every check passed, 1 (with the cluster's logs) when one failed.
#
# The archive: the examples copied 8 times (96 pages) and a TIFF cut short
# (its page 1 readable, page 2 not), in 4 shards. The engine script waits
# 0.8 s a page (slurmd is killed some seconds after the tasks start), so that a shard runs long enough to be stopped in its middle.
# Checked:
#   1. submit.sh starts the 4 tasks; once each has judged a page, one is
#      cancelled (scancel) and slurmd is killed with its job steps and their
#      workers, then started again (restart-slurmd): the tasks it held end
#      NODE_FAIL and run again (requeued), each resuming from its log;
#   2. the damaged file's task completes (exit 0) with its Comment
#      "blankpage: data (1)": it does not block the join;
#   3. the join (afterany) runs once every task has ended: exit 7, naming
#      the cancelled shard as unfinished;
#   4. submit.sh --array=K runs the cancelled shard again: it resumes (its
#      log says the pages judged before were skipped), and the join runs
#      again: exit 1, naming exactly the damaged file's page 2;
#   5. with a stand-in program's statuses: 7 (temporary) requeues the task,
#      2 (usage) fails it at once;
#   6. the join's all.jsonl is the plain run of the whole list, record for
#      record in list order (timings left out: decode_ms, judge_ms and
#      prepare.prepare_ms).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cluster=$here/cluster.sh
testName=ci.sh
# shellcheck source=tests/slurm/cluster_test_lib.sh
. "$here/cluster_test_lib.sh"
readonly shards=4 cpusPerTask=2 waitLimitSeconds=120

[ $# = 1 ] || {
    echo "usage: $0 BLANKPAGE" >&2
    exit 2
}
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$program" ] || {
    echo "ci.sh: $program is not a program" >&2
    exit 2
}
[ "$(id -u)" = 0 ] || {
    echo "ci.sh: must run as root (slurmd runs the tasks as their user)" >&2
    exit 1
}
"$cluster" install > /dev/null

testStart=$(date +%s.%N)
start_work_folder kto-slurm-ci
say() { echo "ci.sh: [$(seconds_since "$testStart")s] $*"; }

# ---------------------------------------------------------------- the archive and the job

mkdir -p "$work/archive"
for copy in 1 2 3 4 5 6 7 8; do
    mkdir "$work/archive/box-$copy"
    for file in "$root"/examples/*.tif "$root"/examples/*.png "$root"/examples/*.pdf; do
        ln "$file" "$work/archive/box-$copy/" 2> /dev/null || cp "$file" "$work/archive/box-$copy/"
    done
done
letter=$root/examples/letter-bw-g4.tif
head -c $(($(stat -c %s "$letter") * 70 / 100)) "$letter" > "$work/archive/box-3/damaged.tif"
find "$work/archive" -type f | sort > "$work/all.list"

cat > "$work/slow.lua" << 'EOF'
-- The built-in verdict, 0.8 s a page: a shard runs long enough to be stopped in its middle.
function JudgePage(page)
    os.execute("sleep 0.8")
    return IsBlankPage(page.bitmap)
end
EOF
cat > "$work/blankpage" << EOF
#!/bin/sh
exec "$program" --script "$work/slow.lua" "\$@"
EOF
chmod +x "$work/blankpage"

# contrib/slurm as it is, but for its settings, in FOLDER: FOLDER PROGRAM RESULTS N.
copy_contrib() {
    local changed
    mkdir -p "$1" "$3"
    cp "$root"/contrib/slurm/*.sh "$1/"
    sed -i -e "s|^BLANKPAGE=[^ ]*|BLANKPAGE=$2|" -e "s|^LIST=[^ ]*|LIST=$work/all.list|" \
        -e "s|^RESULTS=[^ ]*|RESULTS=$3|" -e "s|^SHARDS=[^ ]*|SHARDS=$4|" \
        -e "s|^CPUS=[^ ]*|CPUS=$cpusPerTask|" "$1/submit.sh"
    changed=$(diff "$root/contrib/slurm/submit.sh" "$1/submit.sh" | grep -c '^>' || true)
    [ "$changed" = 5 ] || fail "the settings of submit.sh are not its five lines NAME=value ($changed changed)"
}
copy_contrib "$work/contrib" "$work/blankpage" "$work/results" "$shards"

# The plain run of the whole list, meanwhile (the same engine script).
"$work/blankpage" --quiet --jobs 8 --json --files-from "$work/all.list" > "$work/plain.jsonl" 2> "$work/plain.err" &
plainPid=$!

KTO_SLURM_CPUS=8 "$cluster" start "$clusterDir" > /dev/null
say "the cluster is up"
# shellcheck disable=SC2046 # the NAME=VALUE lines are meant to be split
export $("$cluster" env "$clusterDir")

# ---------------------------------------------------------------- helpers

wait_until() {
    local what=$1 deadline=$(($(date +%s) + waitLimitSeconds))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$what: not after ${waitLimitSeconds}s"
        sleep 0.2
    done
}
state_is() { [[ "$(job_field "$1" JobState)" =~ ^($2)$ ]]; }
log_lines() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }
every_shard_started() {
    local k
    for k in $(seq 1 "$shards"); do
        state_is "${shardsJob}_$k" RUNNING || return 1
        [ "$(log_lines "$work/results/shard-$k.jsonl")" -ge 1 ] || return 1
    done
}
# The shard (1..N) of a path, by the rule of --shard (FNV-1a 64 of its bytes).
shard_of() {
    python3 -c 'import sys
h = 0xcbf29ce484222325
for b in sys.argv[1].encode(): h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print(h % int(sys.argv[2]) + 1)' "$1" "$shards"
}
# Submits with the submit.sh of FOLDER (default: the job's), from the folder above it (its logs/).
submit() {
    local ids folder=$work/contrib
    if [ "${1:-}" = --in ]; then
        folder=$2
        shift 2
    fi
    ids=$(cd "$folder/.." && "$folder/submit.sh" "$@") || fail "$folder/submit.sh $* failed"
    shardsJob=$(sed -n 's/^shards //p' <<< "$ids")
    joinJob=$(sed -n 's/^join //p' <<< "$ids")
}

damagedShard=$(shard_of "$work/archive/box-3/damaged.tif")
cancelledShard=$((damagedShard % shards + 1))

# ---------------------------------------------------------------- 1. scancel and a node killed mid-shard

submit
say "submitted: shards $shardsJob, join $joinJob; the damaged file is in shard $damagedShard"
wait_until "every shard running with a page judged" every_shard_started
scancel "${shardsJob}_$cancelledShard"
wait_until "shard $cancelledShard cancelled" state_is "${shardsJob}_$cancelledShard" CANCELLED
before=$(log_lines "$work/results/shard-$cancelledShard.jsonl")
say "shard $cancelledShard cancelled after $before record(s); killing slurmd and its steps"
"$cluster" restart-slurmd "$clusterDir" > /dev/null
say "slurmd is back"
for k in $(seq 1 "$shards"); do
    [ "$k" = "$cancelledShard" ] && continue
    [ "$(job_field "${shardsJob}_$k" Restarts)" = 1 ] || fail "shard $k was not requeued after the node failure"
done

# Meanwhile the statuses a real run gives rarely, from a stand-in program:
# shard 1 ends 7 (temporary) in its first run, 0 in the next; shard 2 ends 2 (usage).
cat > "$work/stand-in" << 'EOF'
#!/bin/sh
case " $* " in *" --join "*) exit 0 ;; esac
case "$SLURM_ARRAY_TASK_ID:${SLURM_RESTART_COUNT:-0}" in
1:0) exit 7 ;;
2:*) exit 2 ;;
esac
exit 0
EOF
chmod +x "$work/stand-in"
copy_contrib "$work/statuses/contrib" "$work/stand-in" "$work/statuses/results" 2
mainShards=$shardsJob mainJoin=$joinJob
submit --in "$work/statuses/contrib"
statusesJob=$shardsJob shardsJob=$mainShards joinJob=$mainJoin

# ---------------------------------------------------------------- 2., 3. the tasks end, the join runs

for k in $(seq 1 "$shards"); do
    [ "$k" = "$cancelledShard" ] && continue
    wait_until "shard $k completed" state_is "${shardsJob}_$k" 'COMPLETED|FAILED'
    [ "$(job_field "${shardsJob}_$k" JobState) $(job_field "${shardsJob}_$k" ExitCode)" = "COMPLETED 0:0" ] ||
        fail "shard $k: $(job_field "${shardsJob}_$k" JobState) $(job_field "${shardsJob}_$k" ExitCode)"
    grep -q 'pages\{0,1\} judged before, skipped (--resume)' "$work/logs/shard-$k.out" ||
        fail "shard $k did not resume from its log after the node failure"
done
comment=$(squeue --noheader --states=all --jobs="${shardsJob}_$damagedShard" --format=%k)
[ "$comment" = "blankpage: data (1)" ] || fail "the damaged file's shard has the Comment '$comment'"
wait_until "the first join ended" state_is "$joinJob" 'COMPLETED|FAILED'
[ "$(job_field "$joinJob" ExitCode)" = "7:0" ] || fail "the first join ended $(job_field "$joinJob" ExitCode), not 7:0"
grep -q "shard $cancelledShard of $shards: unfinished" "$work/logs/join.out" ||
    fail "the first join does not name shard $cancelledShard as unfinished"
say "every shard but the cancelled one completed; the join says shard $cancelledShard is unfinished (exit 7)"

# ---------------------------------------------------------------- 4. the cancelled shard again, the join again

: > "$work/logs/join.out"
submit "--array=$cancelledShard"
wait_until "shard $cancelledShard run again" state_is "${shardsJob}_$cancelledShard" 'COMPLETED|FAILED'
[ "$(job_field "${shardsJob}_$cancelledShard" ExitCode)" = "0:0" ] ||
    fail "shard $cancelledShard run again ended $(job_field "${shardsJob}_$cancelledShard" ExitCode)"
grep -q "$before pages\{0,1\} judged before, skipped (--resume)" "$work/logs/shard-$cancelledShard.out" ||
    fail "shard $cancelledShard run again did not resume from its $before records"
wait_until "the second join ended" state_is "$joinJob" 'COMPLETED|FAILED'
[ "$(job_field "$joinJob" ExitCode)" = "1:0" ] || fail "the second join ended $(job_field "$joinJob" ExitCode), not 1:0"
named=$(grep -c ': page [0-9]*: ' "$work/logs/join.out" || true)
if ! grep -q "^blankpage: $work/archive/box-3/damaged.tif: page 2: cannot read the page" "$work/logs/join.out" ||
    [ "$named" != 1 ]; then
    fail "the join does not name exactly the damaged page: $(cat "$work/logs/join.out")"
fi
say "shard $cancelledShard resumed from its $before record(s); the join names the damaged page alone (exit 1)"

# ---------------------------------------------------------------- 5. requeued on 7, failed on 2

wait_until "the stand-in's shard 1 completed" state_is "${statusesJob}_1" 'COMPLETED|FAILED'
[ "$(job_field "${statusesJob}_1" JobState) $(job_field "${statusesJob}_1" ExitCode) $(job_field "${statusesJob}_1" Restarts)" = \
    "COMPLETED 0:0 1" ] || fail "status 7 was not requeued then completed: $(scontrol --oneliner show job "${statusesJob}_1")"
wait_until "the stand-in's shard 2 failed" state_is "${statusesJob}_2" 'COMPLETED|FAILED'
[ "$(job_field "${statusesJob}_2" JobState) $(job_field "${statusesJob}_2" ExitCode) $(job_field "${statusesJob}_2" Restarts)" = \
    "FAILED 2:0 0" ] || fail "status 2 did not fail at once: $(scontrol --oneliner show job "${statusesJob}_2")"
say "the stand-in's status 7 requeued its task, which then completed; its status 2 failed the task at once"

# ---------------------------------------------------------------- 6. the join is the plain run

wait "$plainPid" && plainStatus=0 || plainStatus=$?
[ "$plainStatus" = 1 ] || fail "the plain run ended with $plainStatus, not 1 (data): $(cat "$work/plain.err")"
python3 - "$work/plain.jsonl" "$work/results/all.jsonl" << 'EOF' || fail "the join is not the plain run"
import json, sys
def records(path):
    out = []
    for line in open(path, encoding="utf-8"):
        record = json.loads(line)
        record.pop("decode_ms", None)
        record.pop("judge_ms", None)
        if isinstance(record.get("prepare"), dict):
            record["prepare"].pop("prepare_ms", None)
        out.append(record)
    return out
plain, joined = records(sys.argv[1]), records(sys.argv[2])
if plain != joined:
    print(f"ci.sh: {len(plain)} plain records, {len(joined)} joined", file=sys.stderr)
    sys.exit(1)
print(f"ci.sh: the join's {len(joined)} records are the plain run's, in its order")
EOF

failed=
say "passed"
