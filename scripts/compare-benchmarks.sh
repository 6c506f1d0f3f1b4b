#!/usr/bin/env bash
# Compares the Google Benchmark programs of two build folders: every program
# in bench/ of both is run in rounds, before and after taking turns (their
# order swapped every round), so that the machine's noise falls on both alike.
# Prints one row per benchmark: the median time per iteration of each side
# over all its runs, and after / before. Rows slower by more than
# the limit are marked.
#
# Usage: scripts/compare-benchmarks.sh [options] BEFORE_BUILD AFTER_BUILD
#   --rounds N        runs of each program on each side (default 5)
#   --repetitions N   --benchmark_repetitions of each run (default 1)
#   --filter REGEX    --benchmark_filter of each run (default: all)
#   --programs LIST   the programs to run, e.g. "bench_gray bench_resample"
#                     (default: every bench_* that both folders hold)
#   --limit PERCENT   the slowdown that marks a row (default 5)
#   --real-time       real time for every benchmark; by default only those
#                     that ask for it (".../real_time": whole processes,
#                     worker threads) are timed so, the others by the CPU
#                     time of their thread, which other programs' load on
#                     the machine does not stretch
#   --least           compares each side's least time instead of its median
#   --out DIR         where the runs' JSON files and logs go
#                     (default: AFTER_BUILD/bench-compare)
#   --table-only      runs nothing: prints the table of the runs kept in --out
# Exit status: 0 when no row is marked, 1 when one is, 2 on a usage error.
set -euo pipefail

usage() { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

rounds=5
repetitions=1
filter=
programs=
limit=5
out=
table_only=
clock=cpu
statistic=median
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --repetitions) repetitions=$2; shift 2 ;;
        --filter) filter=$2; shift 2 ;;
        --programs) programs=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --table-only) table_only=1; shift ;;
        --real-time) clock=real; shift ;;
        --least) statistic=min; shift ;;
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
if [ -n "$table_only" ]; then rounds=0; programs=none; else rm -f "$out"/*.json "$out"/*.log; fi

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

# run SIDE FOLDER PROGRAM ROUND: one run, its JSON in $out/SIDE-PROGRAM-ROUND.json.
run() {
    local side=$1 folder=$2 program=$3 round=$4
    local path=$folder/bench/$program base=$out/$side-$program-$round
    is_program "$path" || return 0
    local arguments=(--benchmark_repetitions="$repetitions" --benchmark_out="$base.json" --benchmark_out_format=json)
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

# The JSON runs, one key per line: each run's name, times and time_unit.
# Aggregates of repetitions (run_type "aggregate") and runs that failed are
# left out.
{
    for json in "$out"/*.json; do
        [ -f "$json" ] || continue
        side=$(basename "$json"); side=${side%%-*}
        program=$(basename "$json" .json); program=${program#*-}; program=${program%-*}
        awk -v side="$side" -v program="$program" -v clock="$clock" '
            function text(line) { sub(/^[^:]*: *"/, "", line); sub(/",?$/, "", line); return line }
            function number(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); return line + 0 }
            /^  "benchmarks": \[/ { listed = 1; next }
            !listed { next }
            /^    \{/ { name = ""; kind = ""; real = ""; cpu = ""; unit = "ns"; failed = 0; next }
            /^      "name": / { name = text($0) }
            /^      "run_type": / { kind = text($0) }
            /^      "real_time": / { real = number($0) }
            /^      "cpu_time": / { cpu = number($0) }
            /^      "time_unit": / { unit = text($0) }
            /^      "error_occurred": true/ { failed = 1 }
            /^    \}/ {
                time = name ~ /\/real_time$/ || clock == "real" ? real : cpu
                if (name == "" || kind == "aggregate" || failed || time == "") next
                scale = unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1
                printf "%s\t%s\t%s\t%.6f\n", program, name, side, time * scale
            }' "$json"
    done
} | sort -t $'\t' -k1,1 -k2,2 -k3,3 -k4,4g | awk -F '\t' -v limit="$limit" -v statistic="$statistic" '
    function median(side,    n, m) {
        n = count[key, side]
        if (n == 0) return -1
        if (statistic == "min") return value[key, side, 1]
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
        printf "\n%d of %d rows slower by more than %s %% (%s of the time per iteration)\n", marked, keys, limit,
               statistic == "min" ? "least" : "medians"
        exit marked > 0
    }' | tee "$out/table.txt"
