#!/usr/bin/env bash
# Runs the Lua-level tests (the engine channel, IsBlankPage, the LBitmapData
# methods, the misuse and allocation-sweep suites) under Valgrind's memcheck.
# Usage: scripts/memcheck.sh [build-dir]   (a build made by scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/install-deps.sh valgrind

# The refusal of a byte count beyond memory asks calloc for an absurd size on
# purpose; memcheck reports every such request as an error.
skip='-*CopyRefusesAByteCountBeyondMemory*'
status=0
for test in channel_test engine_test plugin_test bitmap_test reliability_test; do
    echo "--- memcheck $test"
    if ! valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
            "$build_dir/tests/$test" --gtest_brief=1 --gtest_filter="$skip" > "$build_dir/$test.memcheck.log" 2>&1; then
        echo "memcheck found errors in $test:"
        tail -n 40 "$build_dir/$test.memcheck.log"
        status=1
    fi
done
exit $status
