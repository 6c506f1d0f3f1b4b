#!/usr/bin/env bash
# Builds the project and runs the whole test suite, installing what the build
# needs first. Extra arguments go to CMake, e.g. -DKTO_USE_LUAJIT=ON.
# Usage: scripts/test.sh [build-dir] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then build_dir=$1; shift; fi

# The reference host is built by default and needs the image libraries.
groups=(base)
host=host
for option in "$@"; do
    case "$option" in
        -DKTO_USE_LUAJIT=ON) groups+=(luajit) ;;
        -DKTO_BUILD_HOST=OFF) host= ;;
        -DKTO_BENCH_PEERS=ON) groups+=(peers) ;;
    esac
done
# The host's review report is tested in headless Chromium, its PDF outputs
# with PDF tools nobody here wrote, its scanner recipe with SANE's scanimage,
# the recipes of contrib/ with OCRmyPDF and inotifywait.
[ -n "$host" ] && groups+=("$host" browser pdftools scanner recipes)
scripts/install-deps.sh "${groups[@]}"

# Sanitized builds: refusals of huge allocations are tested, so the allocator
# must return null rather than abort.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
