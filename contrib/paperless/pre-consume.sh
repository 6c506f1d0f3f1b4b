#!/usr/bin/env bash
# A paperless-ngx pre-consume script: takes the blank pages out of each
# document before paperless reads it. paperless-ngx runs the script named by
# PAPERLESS_PRE_CONSUME_SCRIPT with the environment variable
# DOCUMENT_WORKING_PATH naming its working copy of the document; what the
# script leaves in that file is what paperless consumes.
#
#   PDF, TIFF   the working copy is replaced by its pages that are not blank,
#               atomically (written beside it, then renamed over it, with its
#               permissions), never by an empty file
#   PNG, JPEG, PNM, JPEG 2000   one page: nothing to take out; judged only
#               for BLANKPAGE_ALL_BLANK=reject
#   other kinds (office files, mail)   left alone
#
# When every page is blank (blankpage's exit status 3: nothing to write),
# the document is left as it was and consumed whole; with
# BLANKPAGE_ALL_BLANK=reject the script fails instead, so paperless does not
# consume it. A page that cannot be read (status 1) leaves the document as
# it was, consumed whole. Any other failure of blankpage (2: a wrong option
# in BLANKPAGE_OPTIONS; 7: a full disk) fails the script, and paperless
# reports the document as not consumed.
#
# Environment:
#   DOCUMENT_WORKING_PATH   the document (set by paperless-ngx; required)
#   BLANKPAGE               the program (default: blankpage on PATH)
#   BLANKPAGE_OPTIONS       more options for blankpage, split at spaces (e.g. "--keep-uncertain")
#   BLANKPAGE_ALL_BLANK     keep (default) or reject: what to do with a document of blank pages only
# Exit status: 0 the document is ready (cleaned, or left as it was); 1
# rejected (every page blank, with BLANKPAGE_ALL_BLANK=reject); 2 usage
# (no DOCUMENT_WORKING_PATH, a wrong BLANKPAGE_ALL_BLANK); otherwise
# blankpage's own status.
set -uo pipefail

say() { echo "blankpage pre-consume: $*" >&2; }

document=${DOCUMENT_WORKING_PATH:-}
[ -n "$document" ] || { say "DOCUMENT_WORKING_PATH is not set (paperless-ngx sets it)"; exit 2; }
[ -f "$document" ] || { say "$document is not a file"; exit 2; }
blankpage=${BLANKPAGE:-blankpage}
read -r -a options <<<"${BLANKPAGE_OPTIONS:-}"
policy=${BLANKPAGE_ALL_BLANK:-keep}
case "$policy" in
keep | reject) ;;
*) say "BLANKPAGE_ALL_BLANK must be keep or reject, not '$policy'"; exit 2 ;;
esac

allBlank() {
    if [ "$policy" = reject ]; then
        say "$document: every page is blank; not consumed (BLANKPAGE_ALL_BLANK=reject)"
        exit 1
    fi
    say "$document: every page is blank; consumed as it is"
    exit 0
}

name=${document##*/}
extension=${name##*.}
[ "$extension" != "$name" ] || extension=
case "${extension,,}" in
pdf | tif | tiff) ;;
png | jpg | jpeg | pnm | pbm | pgm | ppm | pam | jp2 | j2k | jpf | jpx)
    # One image, one page: blank or not, there is nothing to take out.
    [ "$policy" = reject ] || exit 0
    "$blankpage" --quiet --status "${options[@]}" -- "$document" >/dev/null
    status=$?
    case $status in
    0) allBlank ;;
    5) exit 0 ;;
    1) say "$document: could not be read; consumed as it is"; exit 0 ;;
    *) say "$document: blankpage failed (exit status $status)"; exit "$status" ;;
    esac
    ;;
*) exit 0 ;;
esac

# The kept pages go into a folder of our own beside the document, so the
# rename that replaces it stays within one file system.
folder=$(mktemp -d "${document%/*}/.blankpage-pre-consume.XXXXXX") || {
    say "cannot make a temporary folder beside $document"
    exit 7
}
trap 'rm -rf "$folder"' EXIT
kept=$folder/kept.${extension,,}
"$blankpage" --quiet "${options[@]}" --remove-blank "$kept" -- "$document" >/dev/null
status=$?
case $status in
0)
    if [ ! -s "$kept" ]; then
        say "$document: blankpage wrote no kept pages; consumed as it is"
        exit 0
    fi
    chmod --reference="$document" "$kept" 2>/dev/null
    mv -f "$kept" "$document" || { say "cannot replace $document"; exit 7; }
    ;;
3) allBlank ;;
1) say "$document: a page could not be read; consumed as it is" ;;
*) say "$document: blankpage failed (exit status $status); left as it was"; exit "$status" ;;
esac
exit 0
