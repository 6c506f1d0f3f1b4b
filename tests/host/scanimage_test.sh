#!/usr/bin/env bash
# SANE's scanimage, with its "test" backend (a scanner made of software),
# into the built blankpage as the guide's "Scanning with scanimage" recipe
# runs it:
#   batch    scanimage --batch writes page1.pnm ... page10.pnm (blank white
#            sheets, then grids); blankpage judges the folder in natural
#            order (page10 last) and --remove-blank keeps the grids in a PDF
#   stream   scans of every mode and depth one after another into a pipe,
#            `blankpage -` judging each image as a page
#   tiff     scanimage --format=tiff into `blankpage -`: a TIFF on standard
#            input, its resolution its own
# Usage: scanimage_test.sh BLANKPAGE [WORK]
# Exit status: 0 passed, 1 failed, 77 skipped (scanimage is missing or its
# test backend cannot be opened), 2 usage error.
set -uo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
blankpage=$1
work=${2:-$(mktemp -d)}
mkdir -p "$work" || exit 2

if ! command -v scanimage >/dev/null; then
    echo "scanimage_test: skipped: scanimage is not installed (Debian package sane-utils;" \
         "scripts/install-deps.sh scanner installs it)"
    exit 77
fi
if ! why=$(timeout 60 scanimage -d test -n 2>&1 >/dev/null); then
    echo "scanimage_test: skipped: scanimage cannot open its test backend (scanimage -d test -n:" \
         "$(printf '%s' "$why" | tail -n 1))"
    exit 77
fi

failures=0
fail() {
    echo "scanimage_test: FAILED: $*" >&2
    failures=$((failures + 1))
}

# The test backend's pages at 72 dpi (its whole area, 80 x 100 mm: 226 x
# 283 pixels); PNM holds no resolution, so blankpage is told it with --dpi.
dpi=72
# A scanimage that hangs (its test backend was seen stuck once) fails the step
# instead of holding the suite.
scan() { timeout 120 scanimage -d test --resolution "$dpi" "$@" 2>>"$work/scanimage.err"; }
judge() { "$blankpage" --quiet --json --dpi "$dpi" "$@"; }

# "FILE PAGE blank|content" for each JSON line; an error line stays whole.
verdicts() {
    sed -E 's/^\{"file":"([^"]*)","page":([0-9]+),.*"blank":(true|false),.*$/\1 \2 \3/;
            s/ true$/ blank/; s/ false$/ content/'
}

expect() {  # expect NAME EXPECTED-FILE ACTUAL-FILE
    if ! diff -u "$2" "$3" >"$work/$1.diff"; then
        fail "$1: the verdicts differ from those expected:"
        cat "$work/$1.diff" >&2
    fi
}

# batch: three white sheets, then seven of the grid, as --batch names them.
scans=$work/scans
rm -rf "$scans" && mkdir -p "$scans"
scan --mode Gray --test-picture "Solid white" --batch="$scans/page%d.pnm" --batch-start=1 --batch-count=3 ||
    fail "batch: scanimage --batch of the white sheets failed (see $work/scanimage.err)"
scan --mode Gray --test-picture Grid --batch="$scans/page%d.pnm" --batch-start=4 --batch-count=7 ||
    fail "batch: scanimage --batch of the grids failed (see $work/scanimage.err)"
: >"$work/batch.expected"
for n in 1 2 3 4 5 6 7 8 9 10; do
    [ "$n" -le 3 ] && verdict=blank || verdict=content
    echo "$scans/page$n.pnm 1 $verdict" >>"$work/batch.expected"
done
judge "$scans" >"$work/batch.jsonl" || fail "batch: blankpage $scans ended with status $?"
verdicts <"$work/batch.jsonl" >"$work/batch.actual"
expect batch "$work/batch.expected" "$work/batch.actual"
rm -f "$work/kept.pdf"
"$blankpage" --quiet --dpi "$dpi" --remove-blank "$work/kept.pdf" "$scans" >/dev/null 2>"$work/kept.err" ||
    fail "batch: blankpage --remove-blank ended with status $?"
kept=$(qpdf --show-npages "$work/kept.pdf" 2>/dev/null)
[ "$kept" = 7 ] || fail "batch: kept.pdf has '${kept}' pages, not the 7 grids"

# stream: one page of each mode and depth, blank and not in turn, through one pipe.
modes=("Gray 8" "Gray 8" "Color 16" "Color 8" "Gray 1" "Gray 1" "Gray 16" "Color 16")
{
    for i in "${!modes[@]}"; do
        read -r mode depth <<<"${modes[$i]}"
        [ $((i % 2)) -eq 0 ] && picture="Solid white" || picture=Grid
        scan --format=pnm --mode "$mode" --depth "$depth" --test-picture "$picture"
    done
} | judge - >"$work/stream.jsonl" || fail "stream: the pipeline ended with status $?"
: >"$work/stream.expected"
for i in "${!modes[@]}"; do
    [ $((i % 2)) -eq 0 ] && verdict=blank || verdict=content
    echo "- $((i + 1)) $verdict" >>"$work/stream.expected"
done
verdicts <"$work/stream.jsonl" >"$work/stream.actual"
expect stream "$work/stream.expected" "$work/stream.actual"

# tiff: the resolution is the file's, no --dpi given.
for picture in "Solid white" Grid; do
    scan --format=tiff --mode Gray --test-picture "$picture" | "$blankpage" --quiet --json - >"$work/tiff.jsonl" ||
        fail "tiff ($picture): the pipeline ended with status $?"
    [ "$picture" = Grid ] && want=content || want=blank
    line=$(verdicts <"$work/tiff.jsonl")
    [ "$line" = "- 1 $want" ] || fail "tiff ($picture): '$line', not '- 1 $want'"
    grep -q "\"resolution\":$dpi," "$work/tiff.jsonl" || fail "tiff ($picture): the resolution is not the TIFF's $dpi dpi"
done

if [ "$failures" -ne 0 ]; then
    echo "scanimage_test: $failures failed; their files are in $work" >&2
    exit 1
fi
echo "scanimage_test: passed (batch into a folder, a stream of PNM through a pipe, a TIFF through a pipe)"
