#!/usr/bin/env bash
# The main job: builds the reference host blankpage and the module, and runs
# blankpage on the sample scans in examples/ (verdicts; TIFF outputs and the
# tile picture; PDF outputs, the scanned PDF's pages copied as they are; the
# evidence as JSON, a picture of every page and the review report; the two
# example engine scripts),
# installing what the build needs first (Debian packages, through sudo when
# not root).
# Usage: scripts/run-examples.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
scripts/install-deps.sh base host
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target blankpage -j "$jobs" >/dev/null
blankpage=$build_dir/host/blankpage

echo "== blankpage examples/*"
"$blankpage" examples/*.tif examples/*.png examples/*.pdf

out=$build_dir/examples-out
mkdir -p "$out"
echo
echo "== blankpage --remove-blank $out/clean.tif --blank-pages $out/blank.tif --explain $out/tiles.png examples/*"
"$blankpage" --quiet --force --remove-blank "$out/clean.tif" --blank-pages "$out/blank.tif" \
    --explain "$out/tiles.png" examples/*.tif examples/*.png examples/*.pdf

echo
echo "== blankpage --remove-blank $out/clean.pdf --blank-pages $out/blank.pdf examples/*"
"$blankpage" --quiet --force --remove-blank "$out/clean.pdf" --blank-pages "$out/blank.pdf" \
    examples/*.tif examples/*.png examples/*.pdf

echo
echo "== blankpage --json examples/stapled-blank.tif"
"$blankpage" --quiet --json examples/stapled-blank.tif

echo
echo "== blankpage --explain $out/pictures --report $out/report.html --review $out/review.tif examples/*"
"$blankpage" --quiet --force --explain "$out/pictures" --report "$out/report.html" --review "$out/review.tif" \
    examples/*.tif examples/*.png examples/*.pdf

echo
echo "== blankpage --script examples/remove-blank-backs.lua examples/flyer-color-duplex.tif examples/letter-bw-g4.tif"
"$blankpage" --quiet --script examples/remove-blank-backs.lua examples/flyer-color-duplex.tif examples/letter-bw-g4.tif

echo
echo "== blankpage --script examples/keep-after-separator.lua examples/flyer-color-duplex.tif examples/letter-bw-g4.tif"
"$blankpage" --quiet --script examples/keep-after-separator.lua examples/flyer-color-duplex.tif examples/letter-bw-g4.tif
