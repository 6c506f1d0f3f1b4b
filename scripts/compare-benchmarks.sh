#!/usr/bin/env bash
# Compares the Google Benchmark programs of two build folders: every program
# in bench/ of both is run in rounds, before and after taking turns (their
# order swapped every round), so that the machine's noise falls on both alike.
# Prints one row per benchmark: the median time per iteration (real time) of
# each side over all its runs, and after / before. Rows slower by more than
# the limit are marked.
#
# Usage: scripts/compare-benchmarks.sh [options] BEFORE_BUILD AFTER_BUILD
#   --rounds N        runs of each program on each side (default 5)
#   --repetitions N   --benchmark_repetitions of each run (default 1)
#   --filter REGEX    --benchmark_filter of each run (default: all)
#   --programs LIST   the programs to run, e.g. "bench_gray bench_resample"
#                     (default: every bench_* that both folders hold)
#   --limit PERCENT   the slowdown that marks a row (default 5)
#   --out DIR         where the runs' CSV files and logs go
#                     (default: AFTER_BUILD/bench-compare)
# Exit status: 0 when no row is marked, 1 when one is, 2 on a usage error.
set -euo pipefail

usage() { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

rounds=5
repetitions=1
filter=
programs=
limit=5
out=
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --repetitions) repetitions=$2; shift 2 ;;
        --filter) filter=$2; shift 2 ;;
        --programs) programs=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "compare-benchmarks: unknown option '$1'" >&2; usage ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || usage
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
out=${out:-$after/bench-compare}
mkdir -p "$out"
rm -f "$out"/*.csv "$out"/*.log

is_program() { [ -f "$1" ] && [ -x "$1" ]; }
if [ -z "$programs" ]; then
    for path in "$after"/bench/bench_*; do
        is_program "$path" || continue
        name=$(basename "$path")
        if is_program "$before/bench/$name"; then programs+=" $name"; else echo "only in AFTER_BUILD: $name" >&2; fi
    done
    for path in "$before"/bench/bench_*; do
        is_program "$path" && ! is_program "$after/bench/$(basename "$path")" && \
            echo "only in BEFORE_BUILD: $(basename "$path")" >&2
    done
fi

# run SIDE FOLDER PROGRAM ROUND: one run, its CSV in $out/SIDE-PROGRAM-ROUND.csv.
run() {
    local side=$1 folder=$2 program=$3 round=$4
    local path=$folder/bench/$program base=$out/$side-$program-$round
    is_program "$path" || return 0
    local arguments=(--benchmark_repetitions="$repetitions" --benchmark_out="$base.csv" --benchmark_out_format=csv)
    [ -n "$filter" ] && arguments+=(--benchmark_filter="$filter")
    printf '  %-6s %s\n' "$side" "$program" >&2
    "$path" "${arguments[@]}" >"$base.log" 2>&1 || echo "compare-benchmarks: $side $program failed (see $base.log)" >&2
}

for round in $(seq 1 "$rounds"); do
    echo "round $round of $rounds ($(date +%T))" >&2
    for program in $programs; do
        if [ $((round % 2)) -eq 1 ]; then
            run before "$before" "$program" "$round"; run after "$after" "$program" "$round"
        else
            run after "$after" "$program" "$round"; run before "$before" "$program" "$round"
        fi
    done
done

# The CSV rows: a quoted name, then iterations, real_time, cpu_time, time_unit.
# With repetitions, the aggregates (NAME_mean, _median, _stddev, _cv) follow
# the runs of NAME and are left out; so are runs that failed (no time).
{
    for csv in "$out"/*.csv; do
        [ -f "$csv" ] || continue
        side=$(basename "$csv"); side=${side%%-*}
        program=$(basename "$csv" .csv); program=${program#*-}; program=${program%-*}
        awk -v side="$side" -v program="$program" '
            /^"/ {
                end = index(substr($0, 2), "\"")
                name = substr($0, 2, end - 1)
                n = split(substr($0, end + 3), field, ",")
                if (n < 4 || field[2] == "") next
                stem = name; sub(/_(mean|median|stddev|cv)$/, "", stem)
                if (stem != name && (stem in seen)) next
                seen[name] = 1
                scale = field[4] == "s" ? 1e9 : field[4] == "ms" ? 1e6 : field[4] == "us" ? 1e3 : 1
                printf "%s\t%s\t%s\t%.6f\n", program, name, side, field[2] * scale
            }' "$csv"
    done
} | sort -t $'\t' -k1,1 -k2,2 -k3,3 -k4,4g | awk -F '\t' -v limit="$limit" '
    function median(side,    n, m) {
        n = count[key, side]
        if (n == 0) return -1
        m = int((n + 1) / 2)
        return n % 2 ? value[key, side, m] : (value[key, side, m] + value[key, side, m + 1]) / 2
    }
    function shown(ns) {
        if (ns < 0) return "-"
        if (ns >= 1e9) return sprintf("%.3f s", ns / 1e9)
        if (ns >= 1e6) return sprintf("%.3f ms", ns / 1e6)
        if (ns >= 1e3) return sprintf("%.3f us", ns / 1e3)
        return sprintf("%.1f ns", ns)
    }
    {
        key = $1 SUBSEP $2
        if (!(key in known)) { known[key] = 1; order[++keys] = key }
        value[key, $3, ++count[key, $3]] = $4
    }
    END {
        printf "%-70s %12s %12s %7s %5s\n", "benchmark", "before", "after", "a/b", "runs"
        marked = 0
        for (i = 1; i <= keys; ++i) {
            key = order[i]
            split(key, part, SUBSEP)
            b = median("before"); a = median("after")
            ratio = (a > 0 && b > 0) ? sprintf("%.3f", a / b) : "-"
            mark = ""
            if (a > 0 && b > 0 && a / b > 1 + limit / 100) { mark = "  SLOWER"; ++marked }
            printf "%-70s %12s %12s %7s %2d/%-2d%s\n", part[1] "/" part[2], shown(b), shown(a), ratio,
                   count[key, "before"], count[key, "after"], mark
        }
        printf "\n%d of %d rows slower by more than %s %% (medians of real time per iteration)\n", marked, keys, limit
        exit marked > 0
    }' | tee "$out/table.txt"
