#!/usr/bin/env bash
# The manual page made from the option table (CTest tests
# blankpage_manual_renders and blankpage_manual_options).
#
#   manual_test.sh render PAGE              man and groff format PAGE without a warning, with every section
#   manual_test.sh options BLANKPAGE PAGE   PAGE's OPTIONS has one entry per line of --help's
#                                           option table, tagged as that line's option column;
#                                           its EXIT STATUS the codes --help names
set -euo pipefail
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Formats PAGE as man(1) shows it, 80 columns, into $work/man.txt; fails on a warning.
format_page() {
    local page=$1
    command -v man >/dev/null && command -v groff >/dev/null ||
        fail "man and groff are needed (Debian man-db and groff-base: scripts/install-deps.sh host)"
    # --warnings passes groff's warnings on; groff -ww turns every warning
    # on, -z formats without output.
    MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l $page failed: $(cat "$work/man.err")"
    [ ! -s "$work/man.err" ] || fail "man --warnings -l $page warns:"$'\n'"$(cat "$work/man.err")"
    groff -man -ww -z "$page" 2>"$work/groff.err" || fail "groff -man -ww -z $page failed: $(cat "$work/groff.err")"
    [ ! -s "$work/groff.err" ] || fail "groff -man -ww -z $page warns:"$'\n'"$(cat "$work/groff.err")"
}

# The lines of section NAME of $work/man.txt.
section() { awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$work/man.txt"; }

render() {
    format_page "$1"
    local name
    for name in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -qx "$name" "$work/man.txt" || fail "man -l $1 shows no section $name"
    done
    echo "PASS: $1 formats without warnings, with every section"
}

options() {
    local blankpage=$1 page=$2 entries
    format_page "$page"
    # --help's option column: the lines of its table that begin "  -", up to two spaces.
    "$blankpage" --help | awk '/^Options:/ { inside = 1; next } inside && /^$/ { inside = 0 }
        inside && /^  -/ { sub(/^  /, ""); sub(/  .*/, ""); print }' >"$work/help"
    [ "$(wc -l <"$work/help")" -ge 20 ] && grep -qx -- "-h, --help" "$work/help" ||
        fail "no table of options found in $blankpage --help:"$'\n'"$(cat "$work/help")"
    # man shows an entry's tag at 7 columns, its text at 14 (on the tag's
    # line when the tag is shorter than 7).
    section OPTIONS >"$work/options"
    awk 'NR == FNR { wanted[$0] = 1; next }
        /^       -/ { for (column in wanted) { after = substr($0, 8 + length(column), 1)
                          if (substr($0, 8, length(column)) == column && (after == " " || after == "")) found[column] = 1 } }
        END { for (column in wanted) if (!(column in found)) print column }' "$work/help" "$work/options" >"$work/missing"
    [ ! -s "$work/missing" ] ||
        fail "the manual's OPTIONS has no entry for these lines of $blankpage --help:"$'\n'"$(cat "$work/missing")"
    entries=$(awk '/^\.SH/ { inside = ($0 == ".SH OPTIONS"); next } inside && /^\.TP/ { n++ } END { print n + 0 }' "$page")
    [ "$entries" -eq "$(wc -l <"$work/help")" ] ||
        fail "the manual's OPTIONS has $entries entries, $blankpage --help $(wc -l <"$work/help") option lines"
    # The exit codes of --help's "Exit status:" paragraph are the entries of EXIT STATUS.
    "$blankpage" --help | awk '/^Exit status:/ { inside = 1 } inside { printf "%s ", $0 }' |
        grep -oE '(: |, )[0-9]+ ' | tr -dc '0-9\n' >"$work/codes.help"
    section "EXIT STATUS" | sed -nE 's/^ {7}([0-9]+)( .*)?$/\1/p' >"$work/codes.page"
    grep -qx 130 "$work/codes.help" || fail "no exit code 130 found in $blankpage --help"
    diff "$work/codes.help" "$work/codes.page" >/dev/null ||
        fail "--help names the exit codes $(echo $(cat "$work/codes.help")), the manual's EXIT STATUS $(echo $(cat "$work/codes.page"))"
    echo "PASS: the manual has an entry for each of the $entries option lines of --help, and its exit codes"
}

case "${1-}" in
    render) [ $# -eq 2 ] || fail "usage: $0 render PAGE"; render "$2" ;;
    options) [ $# -eq 3 ] || fail "usage: $0 options BLANKPAGE PAGE"; options "$2" "$3" ;;
    *) fail "usage: $0 render PAGE | options BLANKPAGE PAGE" ;;
esac
