#!/usr/bin/env bash
# The workload benchmark: blankpage on realistic scanned-page workloads, beside
# a decode-only floor and the tools people use for the same job.
#   1. makes the workloads, seeded, in the work folder (gen_pages.py; kept
#      there, by seed, for the next run);
#   2. compiles decode_only.cpp there (libtiff, libjpeg, libpng, libqpdf);
#   3. runs every tool on every workload, interleaved over the repetitions,
#      and prints a table per workload (measure.py).
# Usage: bench/workloads/run.sh [options]
#   --work DIR      work folder (default: $TMPDIR or /tmp, blankpage-workloads)
#   --reps N        repetitions of each tool on each workload (default 5)
#   --seed N        seed of the workloads (default 1)
#   --only LIST     workloads to run, e.g. W1,W3 (W4 stands for W4-jpeg and W4-g4)
#   --cpus LIST     run every tool under taskset -c LIST, e.g. 0,1
#   --report        also time blankpage --report on W1 against the plain run
#   --prepare-cost  time only blankpage (its default: pages prepared) and
#                   blankpage --prepare=none, and print their ratio
#   --blankpage P   the blankpage program (default: build/host/blankpage)
#   --build         build the project first (Release, in build/) when P is missing
#   --install       apt-get install the Debian packages the benchmark needs
# Exit status: 0 when it ran (a failing tool is marked in its table), 1 when
# something it needs is missing, 2 on a usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

work=${TMPDIR:-/tmp}/blankpage-workloads
reps=5
seed=1
only=W1,W2,W3,W4,W5,W6
cpus=
report=
prepare_cost=
blankpage=$repo/build/host/blankpage
build=
install=
python=/usr/bin/python3 # Debian's, with python3-pil, -numpy and -opencv

usage() { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --work) work=${2:?}; shift ;;
        --reps) reps=${2:?}; shift ;;
        --seed) seed=${2:?}; shift ;;
        --only) only=${2:?}; shift ;;
        --cpus) cpus=${2:?}; shift ;;
        --report) report=--report ;;
        --prepare-cost) prepare_cost=--prepare-cost ;;
        --blankpage) blankpage=${2:?}; shift ;;
        --build) build=1 ;;
        --install) install=1 ;;
        -h|--help) usage ;;
        *) echo "run.sh: unknown option $1" >&2; usage ;;
    esac
    shift
done
[[ $reps =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --reps wants a whole number above 0" >&2; exit 2; }
[[ $seed =~ ^[0-9]+$ ]] || { echo "run.sh: --seed wants a whole number" >&2; exit 2; }

packages=(imagemagick parallel exactimage img2pdf libtiff-tools poppler-utils python3 python3-pil python3-numpy
    python3-opencv fonts-dejavu-core g++ pkg-config libtiff-dev libjpeg-dev libpng-dev libqpdf-dev time util-linux)
if [ -n "$install" ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
fi

missing=()
for program in /usr/bin/convert tiffcp img2pdf pdftoppm parallel empty-page g++ pkg-config taskset "$python"; do
    command -v "$program" >/dev/null || missing+=("$program")
done
"$python" -c 'import PIL, numpy' 2>/dev/null || missing+=("$python: PIL, numpy")
pkg-config --exists libtiff-4 libjpeg libpng libqpdf 2>/dev/null || missing+=("libtiff/libjpeg/libpng/libqpdf headers")
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf ] || missing+=("fonts-dejavu-core")
if [ ${#missing[@]} -gt 0 ]; then
    printf 'run.sh: missing: %s\n' "${missing[@]}" >&2
    echo "run.sh: run it once with --install (Debian packages: ${packages[*]})" >&2
    exit 1
fi

if [ ! -x "$blankpage" ]; then
    if [ -n "$build" ]; then
        cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release -DKTO_WERROR=ON
        cmake --build "$repo/build" -j "$(nproc)"
    else
        echo "run.sh: no $blankpage; build the project (or give --build or --blankpage):" >&2
        echo "  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKTO_WERROR=ON && cmake --build build -j \$(nproc)" >&2
        exit 1
    fi
fi
blankpage=$(cd "$(dirname "$blankpage")" && pwd)/$(basename "$blankpage")

taskset_prefix=()
if [ -n "$cpus" ]; then
    taskset -c "$cpus" true 2>/dev/null || { echo "run.sh: taskset -c $cpus fails here" >&2; exit 2; }
    taskset_prefix=(taskset -c "$cpus")
fi

started=$(date +%s)
mkdir -p "$work/bin"
work=$(cd "$work" && pwd)
decode_only=$work/bin/decode_only
if [ ! -x "$decode_only" ] || [ "$here/decode_only.cpp" -nt "$decode_only" ]; then
    # shellcheck disable=SC2046 # pkg-config's flags are words
    g++ -O2 -std=c++17 -Wall -Wextra -o "$decode_only" "$here/decode_only.cpp" \
        $(pkg-config --cflags --libs libqpdf libtiff-4 libpng libjpeg) -pthread
fi

"$python" "$here/gen_pages.py" --out "$work/gen-seed$seed" --seed "$seed" --only "$only"
generated=$(date +%s)

echo "blankpage: $blankpage ($("$blankpage" --version 2>&1 | head -n 1))"
memory=$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
echo "machine: $(nproc --all) CPUs, $memory${cpus:+; measured under taskset -c $cpus}"
"${taskset_prefix[@]}" "$python" "$here/measure.py" --gen "$work/gen-seed$seed" --out "$work/out" \
    --blankpage "$blankpage" --decode-only "$decode_only" --python "$python" --reps "$reps" --only "$only" $report $prepare_cost
finished=$(date +%s)
echo "whole benchmark: $((finished - started)) s (making or checking the workloads $((generated - started)) s," \
    "measuring $((finished - generated)) s); work folder $work"
