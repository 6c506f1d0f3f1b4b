#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its committed seed corpus. Fails on any finding.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
scripts/install-deps.sh fuzz host  # the decoder target fuzzes the host's readers

build_dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DKTO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for target in "${targets[@]}"; do
    work=$(mktemp -d)
    echo "--- $target: ${seconds} s"
    # New inputs go to the scratch folder; the committed seeds stay as they are.
    if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$build_dir/$target-" -print_final_stats=1 "$work" "fuzz/corpus/$target" \
            > "$build_dir/$target.log" 2>&1; then
        echo "FINDING in $target (log: $build_dir/$target.log)"
        tail -n 40 "$build_dir/$target.log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units' "$build_dir/$target.log" | sed "s/^/    /" || true
    rm -rf "$work"
done
exit $status
