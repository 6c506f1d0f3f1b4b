#!/usr/bin/env bash
# The manual page of blankpage against the program (CTest tests
# blankpage_manual_renders and blankpage_manual_options).
#
#   manual_test.sh render PAGE              man and groff format PAGE without a warning
#   manual_test.sh options BLANKPAGE PAGE   every option of "BLANKPAGE --help" is in PAGE's OPTIONS
#                                           and every option there is in --help, with the same
#                                           argument names; the exit codes and the version agree
#
# The options mode also checks its own checker: a page with one entry left
# out, a page with an option --help lacks, and a --help without one of its
# lines must each be told apart from the real ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/option_lists.sh"
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

render() {
    local page=$1
    command -v man >/dev/null && command -v groff >/dev/null ||
        fail "man and groff are needed (Debian man-db and groff-base: scripts/install-deps.sh host)"
    # man -l formats the file as man(1) shows it, --warnings passing groff's
    # warnings on; groff -ww turns every warning on, -z formats without output.
    MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l $page failed: $(cat "$work/man.err")"
    [ ! -s "$work/man.err" ] || fail "man --warnings -l $page warns:"$'\n'"$(cat "$work/man.err")"
    groff -man -ww -z "$page" 2>"$work/groff.err" || fail "groff -man -ww -z $page failed: $(cat "$work/groff.err")"
    [ ! -s "$work/groff.err" ] || fail "groff -man -ww -z $page warns:"$'\n'"$(cat "$work/groff.err")"
    # The sections a reader looks for, as man shows them.
    local section
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -qx "$section" "$work/man.txt" || fail "man -l $page shows no section $section"
    done
    echo "PASS: $page formats without warnings, with every section"
}

# check_options HELP_SIGNATURES PAGE_SIGNATURES: the option names and the
# signatures of the two files must agree; prints the differences.
check_options() {
    local help=$1 page=$2 status=0
    option_names <"$help" >"$help.names"
    option_names <"$page" >"$page.names"
    compare_lists "options" "$help.names" "$page.names" "--help" "the manual's OPTIONS" || status=1
    compare_lists "option lines (an option with its argument)" "$help" "$page" "--help" "the manual's OPTIONS" ||
        status=1
    return $status
}

options() {
    local blankpage=$1 page=$2
    help_signatures "$blankpage" >"$work/help"
    manual_signatures "$page" >"$work/page"
    # Neither list may come out empty: a parser that finds nothing on
    # either side would find the two equal.
    grep -qx -- "-h, --help" "$work/help" || fail "no '-h, --help' line found in $blankpage --help"
    grep -qx -- "-h, --help" "$work/page" || fail "no '-h, --help' entry found in the OPTIONS of $page"

    # The comparison.
    if ! check_options "$work/help" "$work/page"; then
        fail "the manual page $page and $blankpage --help disagree (above); an option is one line in the table of host/cli/options.cpp and one .TP entry in the manual's OPTIONS"
    fi

    # The checker tells a missing or extra entry on either side.
    local first
    first=$(head -n 1 "$work/help")
    grep -vxF -- "$first" "$work/page" >"$work/page-less"
    check_options "$work/help" "$work/page-less" >"$work/out" && fail "the check misses the manual lacking '$first'"
    grep -qF -- "$first" "$work/out" || fail "the check of a manual lacking '$first' does not name it"
    { cat "$work/page"; echo "--no-such-option N"; } >"$work/page-more"
    check_options "$work/help" "$work/page-more" >"$work/out" && fail "the check misses an option --help lacks"
    grep -q -- "--no-such-option" "$work/out" || fail "the check of an extra manual entry does not name it"
    sed '$d' "$work/help" >"$work/help-less"
    check_options "$work/help-less" "$work/page" >"$work/out" && fail "the check misses --help lacking its last line"
    # The parser of the page, on an entry written with every font form.
    printf '%s\n' '.SH OPTIONS' '.TP' '.BR \-x ", " \-\-ex\-ample [ =\fILIST\fR ]' 'text' '.TQ' \
        '\fB\-\-two\fP \fIOUT.png\fR' '.TP' '.BI "\-\-three" " K/N"' '.SH NEXT' '.TP' '.B \-\-not\-here' \
        >"$work/forms.1"
    printf '%s\n' '-x, --ex-ample[=LIST]' '--two OUT.png' '--three K/N' >"$work/forms.expected"
    manual_signatures "$work/forms.1" >"$work/forms.found"
    diff "$work/forms.expected" "$work/forms.found" || fail "the page's tags are read wrongly (above)"

    # The exit codes of --help's "Exit status:" paragraph are the entries
    # of the manual's EXIT STATUS.
    "$blankpage" --help | awk '/^Exit status:/ { inside = 1 } inside { printf "%s ", $0 }' |
        grep -oE '(: |, )[0-9]+ ' | tr -dc '0-9\n' >"$work/codes.help"
    manual_section "$page" "EXIT STATUS" >"$work/codes.page"
    grep -qx 130 "$work/codes.help" || fail "no exit code 130 found in $blankpage --help"
    compare_lists "exit codes" "$work/codes.help" "$work/codes.page" "--help" "the manual's EXIT STATUS" ||
        fail "the exit codes disagree (above)"

    # The page's title line names the program's version.
    local version pageVersion
    version=$("$blankpage" --version | sed -n '1s/^blankpage //p')
    pageVersion=$(awk '/^\.TH/ { print; exit }' "$page" | awk "$roff_text_awk"'{ n = split_arguments($0, a); print a[5] }')
    [ "$pageVersion" = "kto_BlankPage $version" ] ||
        fail "the manual's .TH names '$pageVersion', blankpage --version '$version'"
    echo "PASS: the $(wc -l <"$work/help.names") options of --help are the manual's, with the same arguments;" \
         "exit codes and version agree"
}

case "${1-}" in
    render) [ $# -eq 2 ] || fail "usage: $0 render PAGE"; render "$2" ;;
    options) [ $# -eq 3 ] || fail "usage: $0 options BLANKPAGE PAGE"; options "$2" "$3" ;;
    *) fail "usage: $0 render PAGE | options BLANKPAGE PAGE" ;;
esac
