#!/usr/bin/env bash
# Blank pages out, then OCR: the pages of the scans (PDF, TIFF, PNG, JPEG,
# PNM, JPEG 2000) that are not blank go into one PDF, which ocrmypdf then
# gives a text layer, into OUT.pdf.
#
#   clean-then-ocr.sh OUT.pdf SCAN... [-- OCRMYPDF-OPTION...]
#
# e.g. clean-then-ocr.sh letter.pdf scan.tif -- --language deu --deskew
# OUT.pdf appears only when both steps succeed (ocrmypdf writes it); an
# existing OUT.pdf is left as it was when nothing is written. A PDF whose
# pages carry text already (an earlier OCR) needs --skip-text or
# --force-ocr for ocrmypdf.
#
# Environment: BLANKPAGE, OCRMYPDF (the programs; default blankpage and
# ocrmypdf on PATH), BLANKPAGE_OPTIONS (more options for blankpage, split at
# spaces, e.g. "--keep-uncertain --skip-unreadable").
# Exit status: 0 OUT.pdf written; 3 every page is blank (no OUT.pdf);
# blankpage's status when it failed (1 a page could not be read, 2 usage,
# 7 temporary failure); 10 + ocrmypdf's status when OCR failed (ocrmypdf's
# own statuses are small numbers: 2 bad arguments, 6 the PDF has text
# already, ...).
set -uo pipefail

say() { echo "clean-then-ocr: $*" >&2; }
usage() { say "usage: clean-then-ocr.sh OUT.pdf SCAN... [-- OCRMYPDF-OPTION...]"; exit 2; }

[ $# -ge 2 ] || usage
out=$1
shift
scans=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do scans+=("$1"); shift; done
[ $# -eq 0 ] || shift
[ ${#scans[@]} -gt 0 ] || usage
case "${out,,}" in *.pdf) ;; *) say "OUT must end in .pdf, not '$out'"; exit 2 ;; esac
blankpage=${BLANKPAGE:-blankpage}
ocrmypdf=${OCRMYPDF:-ocrmypdf}
read -r -a options <<<"${BLANKPAGE_OPTIONS:-}"

work=$(mktemp -d) || { say "cannot make a temporary folder"; exit 7; }
trap 'rm -rf "$work"' EXIT
"$blankpage" --quiet "${options[@]}" --remove-blank "$work/kept.pdf" -- "${scans[@]}" >/dev/null
status=$?
case $status in
0) ;;
3) say "every page is blank; $out is not written"; exit 3 ;;
*) say "blankpage failed (exit status $status); $out is not written"; exit "$status" ;;
esac
"$ocrmypdf" "$@" "$work/kept.pdf" "$out"
status=$?
[ $status -eq 0 ] || { say "ocrmypdf failed (exit status $status)"; exit $((10 + status)); }
