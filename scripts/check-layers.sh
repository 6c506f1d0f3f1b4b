#!/usr/bin/env bash
# Checks that the host's layers use one another in one direction only: a
# file of host/<layer>/ may include "host/<other>/..." only when <other> is
# its own layer or a layer below it (decode, encode and prepare stand side
# by side: none includes another), save the upward includes of the
# allow-list below, each with its reason. Also fails when a file of the
# libraries below the host (bitmap/, imageops/, platform/, Enhancements/,
# lua_engine/) includes host/, when host/ includes fixtures/ (the tests'
# sample writers, outside the product), when a folder of host/ holding
# sources is no layer of the order, or when an entry of the allow-list no
# longer matches an include (the list only shrinks).
# Usage: scripts/check-layers.sh [ROOT]    check the tree at ROOT (default: this one)
#        scripts/check-layers.sh --self-test
#                plant each kind of fault in a copy of this tree and see
#                the check fail on it, and pass on the copy as it was
# Exit status: 0 when every include goes the right way, 1 when one does not
# (each printed as FILE:LINE), 2 on a usage error.
set -euo pipefail

# The layers from the bottom up; layers of one entry ("a|b") stand side by side.
readonly LAYER_ORDER="page system codec decode|encode|prepare judge render batch workers cli"
# The libraries below the host, which include nothing of it.
readonly BELOW_HOST="bitmap imageops platform Enhancements lua_engine"

# Upward includes allowed: FILE  INCLUDED-HEADER  REASON, one a line. None
# is left; an entry would have to give its reason, and the list only shrinks.
read -r -d '' ALLOWED_UPWARD <<'EOF' || true
EOF

# Prints the rank of a layer (its place in LAYER_ORDER, from 0), or nothing.
rank_of() {
    local rank=0 entry
    for entry in $LAYER_ORDER; do
        case "|$entry|" in *"|$1|"*)
            echo "$rank"
            return
            ;;
        esac
        rank=$((rank + 1))
    done
}

is_allowed() {  # FILE HEADER
    local file header
    while read -r file header _; do
        [ "$file" = "$1" ] && [ "$header" = "$2" ] && return 0
    done <<<"$ALLOWED_UPWARD"
    return 1
}

# The C and C++ sources under the folders given (relative to the current one).
sources_in() {
    local folder
    for folder in "$@"; do
        [ -d "$folder" ] || continue
        find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
            -o -name '*.cpp.in' \) -print
    done | LC_ALL=C sort
}

# Prints FILE:LINE:HEADER for each #include "PREFIX..." of the files.
includes_of() {  # PREFIX FILE...
    local prefix=$1
    shift
    [ $# -gt 0 ] || return 0
    awk -v prefix="$prefix" '
        match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+"/) {
            header = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", header); sub(/"$/, "", header)
            if (index(header, prefix) == 1) print FILENAME ":" FNR ":" header
        }' "$@"
}

check_tree() {  # ROOT
    local root=$1 failures=0 used_allowances="" file line header layer target rank target_rank
    cd "$root"
    [ -d host ] || { echo "check-layers: $root has no host/ folder" >&2; return 2; }

    local -a host_files=()
    mapfile -t host_files < <(sources_in host)
    for file in "${host_files[@]}"; do
        layer=${file#host/}
        if [ "$layer" = "${layer%%/*}" ]; then
            echo "$file: a source outside the layers' folders (host/<layer>/)"
            failures=$((failures + 1))
            continue
        fi
        layer=${layer%%/*}
        if [ -z "$(rank_of "$layer")" ]; then
            echo "$file: host/$layer/ is no layer of the order ($LAYER_ORDER)"
            failures=$((failures + 1))
        fi
    done

    while IFS=: read -r file line header; do
        layer=${file#host/}
        layer=${layer%%/*}
        target=${header#host/}
        target=${target%%/*}
        rank=$(rank_of "$layer")
        target_rank=$(rank_of "$target")
        [ -n "$rank" ] || continue  # reported above
        [ "$target" != "$layer" ] || continue
        if [ -z "$target_rank" ]; then
            echo "$file:$line: includes $header, of no layer of the order"
            failures=$((failures + 1))
        elif [ "$target_rank" -lt "$rank" ]; then
            :
        elif is_allowed "$file" "$header"; then
            used_allowances+="$file $header"$'\n'
        elif [ "$target_rank" -eq "$rank" ]; then
            echo "$file:$line: includes $header: $layer and $target stand side by side and use nothing of each other"
            failures=$((failures + 1))
        else
            echo "$file:$line: includes $header: $layer is below $target (the order: $LAYER_ORDER)"
            failures=$((failures + 1))
        fi
    done < <(includes_of host/ "${host_files[@]}")

    while read -r file header _; do
        [ -n "$file" ] || continue
        if ! grep -qxF "$file $header" <<<"$used_allowances"; then
            echo "$file: the allowed upward include of $header is gone; take it off the allow-list of $0"
            failures=$((failures + 1))
        fi
    done <<<"$ALLOWED_UPWARD"

    local -a below_files=()
    # shellcheck disable=SC2086  # the folders are words
    mapfile -t below_files < <(sources_in $BELOW_HOST)
    while IFS=: read -r file line header; do
        echo "$file:$line: includes $header: the libraries below the host ($BELOW_HOST) include nothing of it"
        failures=$((failures + 1))
    done < <(includes_of host/ "${below_files[@]}")

    while IFS=: read -r file line header; do
        echo "$file:$line: includes $header: the product includes nothing of fixtures/, the tests' sample writers"
        failures=$((failures + 1))
    done < <(includes_of fixtures/ "${host_files[@]}")

    if [ "$failures" -gt 0 ]; then
        echo "check-layers: $failures include(s) against the layers' direction" >&2
        return 1
    fi
    echo "check-layers: ${#host_files[@]} host files, every include in the direction of the layers"
}

# Runs the check on the tree at $1, expecting status $2; the fault planted is named by $3.
expect() {
    local output status=0
    output=$( (check_tree "$1") 2>&1) || status=$?
    if [ "$status" -ne "$2" ]; then
        echo "check-layers --self-test: $3: the check gave status $status, not $2:" >&2
        echo "$output" >&2
        return 1
    fi
    echo "  $3: status $status as it should${output:+ (${output%%$'\n'*})}"
}

self_test() {
    local here
    here=$(cd "$(dirname "$0")/.." && pwd)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    local folder
    for folder in host fixtures $BELOW_HOST; do
        if [ -d "$here/$folder" ]; then cp -R "$here/$folder" "$work/$folder"; fi
    done
    local tree=$work/tree
    fresh() {
        rm -rf "$tree"
        mkdir "$tree"
        for folder in host fixtures $BELOW_HOST; do
            if [ -d "$work/$folder" ]; then cp -R "$work/$folder" "$tree/$folder"; fi
        done
    }
    local failed=0
    fresh
    expect "$tree" 0 "the copy as it is" || failed=1
    fresh
    echo '#include "host/cli/options.h"' >>"$tree/host/page/scan_page.h"
    expect "$tree" 1 "page including cli" || failed=1
    fresh
    echo '#include "host/decode/scan_file.h"' >>"$tree/host/encode/page_output.h"
    expect "$tree" 1 "encode including decode (side by side)" || failed=1
    fresh
    echo '#include "host/page/scan_page.h"' >>"$tree/bitmap/bitmap_data.h"
    expect "$tree" 1 "bitmap including host" || failed=1
    fresh
    echo '#include "fixtures/sample_writers.h"' >>"$tree/host/decode/scan_file.cpp"
    expect "$tree" 1 "host including fixtures" || failed=1
    fresh
    mkdir "$tree/host/extra"
    echo '#include "host/page/scan_page.h"' >"$tree/host/extra/extra.h"
    expect "$tree" 1 "a folder of no layer" || failed=1
    fresh
    echo '#include "host/render/explain.h"' >>"$tree/host/judge/page_report.h"
    expect "$tree" 1 "judge including render" || failed=1
    # An entry of the allow-list lets its include pass, and fails the check
    # once the include is gone.
    local allowed=$ALLOWED_UPWARD
    ALLOWED_UPWARD="host/judge/page_report.h host/render/explain.h planted by the self-test"
    expect "$tree" 0 "an allowed upward include" || failed=1
    fresh
    expect "$tree" 1 "an allowed include gone from its file" || failed=1
    ALLOWED_UPWARD=$allowed
    [ "$failed" -eq 0 ] || { echo "check-layers --self-test: the check missed a planted fault" >&2; return 1; }
    echo "check-layers --self-test: every planted fault found"
}

case "${1:-}" in
    --self-test)
        [ $# -eq 1 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
        self_test
        ;;
    -*)
        sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    *)
        [ $# -le 1 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
        check_tree "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
        ;;
esac
