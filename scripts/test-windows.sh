#!/usr/bin/env bash
# Cross-builds the module and the whole test suite for 32-bit Windows with
# mingw-w64 and runs it under Wine through CTest, installing what is missing
# (mingw-w64, Wine with its 32-bit part, GoogleTest's sources) with apt-get.
# The digests of every operation are compared with those of a Linux build.
#
# Usage: scripts/test-windows.sh [build-dir] [--host-build DIR | --module-only] [cmake options...]
#   build-dir      the Windows build (default build-windows)
#   --host-build   a Linux build tree of this source whose operation_digests
#                  is built and compared (default build-windows-host, made
#                  without the benchmarks and the reference host when absent)
#   --module-only  build only the DLL and the engine-side DLLs of its script
#                  tests, and run the tests of the DLL itself: its tables and
#                  names, lua.exe loading it, Lua built as C++ (for a second
#                  configuration, e.g. -DKTO_STATIC_RUNTIME=OFF)
# Wine runs in its own prefix inside the build dir unless WINEPREFIX is set.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-windows
host_dir=build-windows-host
module_only=
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then build_dir=$1; shift; fi
if [ $# -gt 1 ] && [ "$1" = --host-build ]; then host_dir=$2; shift 2; fi
if [ $# -gt 0 ] && [ "$1" = --module-only ]; then module_only=1; shift; fi

section() { printf -- '--- %s (%s)\n' "$1" "$(date +%T)"; }
section "Packages"
scripts/install-deps.sh base windows

jobs=$(nproc 2>/dev/null || echo 2)
digest_options=()
if [ -z "$module_only" ]; then
    section "Linux digests ($host_dir)"
    [ -f "$host_dir/CMakeCache.txt" ] ||
        cmake -S . -B "$host_dir" -DCMAKE_BUILD_TYPE=Release -DKTO_BUILD_BENCHMARKS=OFF -DKTO_BUILD_HOST=OFF >/dev/null
    cmake --build "$host_dir" -j "$jobs" --target operation_digests
    digest_options=(-DKTO_HOST_DIGESTS="$(cd "$host_dir" && pwd)/tests/operation_digests")
fi

# Wine: one persistent server for the whole run, started, and the prefix
# set up, before anything runs a Windows program (the build runs the test
# programs to list their tests). Their output is redirected, or the
# background processes would hold the pipes of ctest and the build open.
section "Wine"
mkdir -p "$build_dir"
export WINEPREFIX=${WINEPREFIX:-$(cd "$build_dir" && pwd)/wine-prefix}
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all,err+module}  # a missing DLL is still reported
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}  # no Mono or Gecko set-up
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1
wine --version

section "Cross build ($build_dir)"
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release "${digest_options[@]}" "$@"
tests=()
if [ -n "$module_only" ]; then
    cmake --build "$build_dir" -j "$jobs" --target kto_BlankPageDetection test_engine unwind_probe
    tests=(-R '^(module_tables|msvc_names|lua_exe_loads_module|lua_cxx_.*)$')
else
    cmake --build "$build_dir" -j "$jobs"
fi

section "Tests under Wine"
# A test program that has passed is, rarely, reported as crashed while Wine
# tears the process down (seen twice in fresh runs, never when rerun); a
# failing test gets one more run, so a real failure still fails.
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --repeat until-pass:2 "${tests[@]}"
section "Windows done"
