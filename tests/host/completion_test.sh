#!/usr/bin/env bash
# The bash completion made from the option table (CTest test
# blankpage_completion): loaded with bash-completion as bash loads it, its
# function called as bash calls it (COMP_WORDS split at "=" as bash splits
# them), in a folder of files made here.
#
#   completion_test.sh BLANKPAGE COMPLETION_FILE
#
# Checks: "blankpage -" offers every option of --help, "blankpage --" every
# long one; --prepare= offers the steps blankpage names, each accepted by
# it; option values complete as their kind wants (files by ending, "-",
# nothing for numbers); inputs and the words after "--" complete files.
# Exit 77 (skipped, CTest's SKIP_RETURN_CODE) when bash-completion is missing.
set -euo pipefail
export LC_ALL=C.UTF-8
[ $# -eq 2 ] || { echo "usage: $0 BLANKPAGE COMPLETION_FILE" >&2; exit 2; }
blankpage=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
completionFile=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
bashCompletion=/usr/share/bash-completion/bash_completion
if [ ! -r "$bashCompletion" ]; then
    echo "SKIPPED: $bashCompletion is missing (Debian bash-completion: scripts/install-deps.sh host)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

set +eu  # bash-completion's functions are not written for -e and -u
source "$bashCompletion"
source "$completionFile"
set -eu
complete -p blankpage | grep -q -- "-F _blankpage" || { echo "FAIL: the file sets no 'complete -F _blankpage blankpage'"; exit 1; }

# complete_words WORD...: the words of the command line, the last one being
# completed; prints COMPREPLY sorted, one per line. Words are split at "="
# as bash splits them (COMP_WORDBREAKS), and COMP_LINE and COMP_POINT set.
complete_words() {
    local word words=()
    for word in "$@"; do
        while [[ $word == *=* ]]; do
            [ -n "${word%%=*}" ] && words+=("${word%%=*}")
            words+=("=")
            word=${word#*=}
        done
        [[ -n $word || ${#words[@]} -eq 0 || ${words[-1]} != "=" ]] && words+=("$word")
    done
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    set +eu
    _blankpage
    set -eu
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u
}

# expect "WORDS" EXPECTED...: the completion of WORDS (split at spaces; a
# trailing space completes an empty word) must be exactly EXPECTED.
mkdir "$work/files"
cd "$work/files"
expect() {
    local line=$1 words
    shift
    read -r -a words <<<"$line"
    [[ $line == *" " ]] && words+=("")
    complete_words "$blankpage" "${words[@]}" >"$work/got"
    { [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort -u; } >"$work/wanted"
    diff -q "$work/wanted" "$work/got" >/dev/null ||
        fail "'blankpage $line' completes to [$(tr '\n' ' ' <"$work/got")], not [$(tr '\n' ' ' <"$work/wanted")]"
}

# Every option of --help (its option column: "-f, --force", "--prepare[=LIST]"), and every long one.
"$blankpage" --help | awk '/^Options:/ { inside = 1; next } inside && /^$/ { inside = 0 }
    inside && /^  -/ { sub(/^  /, ""); sub(/  .*/, ""); gsub(/, /, "\n"); print }' |
    sed -E 's/[ [].*//' | LC_ALL=C sort -u >"$work/help-options"
grep -qx -- --help "$work/help-options" && grep -qx -- -q "$work/help-options" ||
    { echo "FAIL: no --help and -q found in $blankpage --help"; exit 1; }
complete_words "$blankpage" - | sed 's/=$//' | LC_ALL=C sort -u >"$work/offered"
diff "$work/help-options" "$work/offered" >"$work/diff" ||
    fail "'blankpage -' does not offer the options of --help (< --help, > offered):"$'\n'"$(cat "$work/diff")"
complete_words "$blankpage" -- | sed 's/=$//' | LC_ALL=C sort -u >"$work/offered"
grep -- '^--' "$work/help-options" | diff - "$work/offered" >"$work/diff" ||
    fail "'blankpage --' does not offer the long options of --help:"$'\n'"$(cat "$work/diff")"
expect "--qu" --quiet
expect "--explain-" --explain-pages --explain-scale

# The steps of --prepare: those blankpage's own refusal names, each accepted.
steps=$({ "$blankpage" --prepare=no-such-step --help 2>&1 || true; } | sed -n 's/.*(the steps are \(.*\)).*/\1/p' | sed 's/, /\n/g')
[ -n "$steps" ] || { echo "FAIL: blankpage --prepare=no-such-step names no steps"; exit 1; }
for step in $steps; do
    "$blankpage" --prepare="$step" --help >/dev/null || fail "blankpage refuses --prepare=$step"
done
# shellcheck disable=SC2086
expect "--prepare=" $steps
expect "--pre" --prepare --prepare=
expect "--prepare=holes," $(for step in $steps; do [ "$step" = holes ] || echo "holes,$step"; done)
expect "--prepare=holes,b" holes,borders
expect "--json --prepare=paper,holes,s" paper,holes,showthrough

# Values: files by ending (any case) and folders; a list, "-" too; nothing
# where a number or a size goes, or after a flag's "=".
mkdir sub
touch -- a.pdf b.TIF c.png d.html e.lua f.jsonl g.so scan -odd.png
all=(a.pdf b.TIF c.png d.html e.lua f.jsonl g.so scan -odd.png sub)
expect "--remove-blank " a.pdf b.TIF sub
expect "--remove-blank=" a.pdf b.TIF sub
expect "--blank-pages a" a.pdf
expect "--review " a.pdf b.TIF sub
expect "--explain " c.png -odd.png sub
expect "--report " d.html sub
expect "--script " e.lua sub
expect "--module " g.so sub
expect "--resume " f.jsonl sub
expect "--files-from " "${all[@]}" -
expect "--files-from s" scan sub
for option in --explain-pages --explain-scale --dpi --max-pixels --max-memory --script-timeout --script-memory \
    --shard --jobs -j; do
    expect "$option "
done
expect "--json="
# Inputs: any file (the kind is read from the file); after --prepare alone
# the next word is an input; after "--" only files, also those that begin
# with a dash.
expect " " "${all[@]}"
expect "--json " "${all[@]}"
expect "--prepare " "${all[@]}"
expect "-- -" -odd.png
expect "--json -- --js"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "PASS: the completion offers the $(wc -l <"$work/help-options") options of --help, the steps of --prepare and the values of each option"
