#!/usr/bin/env bash
# The recipes of contrib/, each run against the real programs as its users
# run it, with the built blankpage:
#   paperless   contrib/paperless/pre-consume.sh called as paperless-ngx calls
#               a pre-consume script (its environment, a working copy in a
#               folder of its own); paperless-ngx itself is not in Debian
#   ocrmypdf    contrib/ocrmypdf/clean-then-ocr.sh with Debian's ocrmypdf
#               (--tesseract-timeout 0: the pipeline, not the recognition)
#   hotfolder   contrib/hotfolder/watch.sh with Debian's inotifywait
#               (inotify-tools), scans arriving while it runs
# Usage: recipes_test.sh paperless|ocrmypdf|hotfolder BLANKPAGE [WORK]
# Exit status: 0 passed, 1 failed, 77 skipped (a tool the recipe needs is
# missing: scripts/install-deps.sh recipes installs them), 2 usage error.
set -uo pipefail
cd "$(dirname "$0")/../.."

[ $# -ge 2 ] && [ $# -le 3 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
recipe=$1
blankpage=$(realpath "$2")
work=${3:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work" || exit 2
work=$(realpath "$work")
examples=$PWD/examples
contrib=$PWD/contrib
export BLANKPAGE=$blankpage

failures=0
fail() {
    echo "recipes_test $recipe: FAILED: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "recipes_test $recipe: skipped: $* (scripts/install-deps.sh recipes installs it)"
    exit 77
}
pages() { qpdf --show-npages "$1" 2>/dev/null || tiffinfo "$1" 2>/dev/null | grep -c '^TIFF Directory'; }
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "recipes_test $recipe: $failures failed; the files are in $work" >&2
        exit 1
    fi
    echo "recipes_test $recipe: passed ($*)"
    exit 0
}
command -v qpdf >/dev/null || skip "qpdf is not installed"

# The samples: letter (4 pages, page 3 blank), letter.pdf (3 pages, page 2
# blank), blanks.tif (2 blank pages), blank.png, torn.pdf (unreadable).
samples=$work/samples
mkdir -p "$samples"
cp "$examples/letter-bw-g4.tif" "$samples/letter.tif"
cp "$examples/scan-letter.pdf" "$samples/letter.pdf"
cp "$examples/blank-gray-noisy.png" "$samples/blank.png"
cp "$examples/memo-gray-noisy.png" "$samples/memo.png"
"$blankpage" --quiet --blank-pages "$samples/blanks.tif" "$examples/letter-bw-g4.tif" "$examples/flyer-color-duplex.tif" \
    >/dev/null 2>&1 || { echo "recipes_test: cannot make the samples with $blankpage" >&2; exit 1; }
head -c 2000 "$examples/scan-letter.pdf" >"$samples/torn.pdf"
# What blankpage --remove-blank makes of the letter, for byte-for-byte comparison.
"$blankpage" --quiet --remove-blank "$samples/letter-kept.tif" "$samples/letter.tif" >/dev/null 2>&1

paperless() {
    local script=$contrib/paperless/pre-consume.sh
    # name  sample  BLANKPAGE_ALL_BLANK  BLANKPAGE_OPTIONS  status  result (kept N | same | kept-letter)
    local cases=(
        "tiff|letter.tif|keep||0|kept-letter"
        "pdf|letter.pdf|keep||0|kept 2"
        "upper-case extension|letter.tif:LETTER.TIF|keep||0|kept-letter"
        "options passed|letter.pdf|keep|--prepare --jobs 2|0|kept 2"
        "every page blank, kept|blanks.tif|keep||0|same"
        "every page blank, rejected|blanks.tif|reject||1|same"
        "one blank image, kept|blank.png|keep||0|same"
        "one blank image, rejected|blank.png|reject||1|same"
        "one image with content, rejected policy|memo.png|reject||0|same"
        "unreadable|torn.pdf|keep||0|same"
        "not a scan|letter.tif:notes.docx|keep||0|same"
        "a wrong option|letter.pdf|keep|--no-such-option|2|same"
        "a wrong policy|letter.pdf|sometimes||2|same"
    )
    local entry name sample policy options want result source target task status
    for entry in "${cases[@]}"; do
        IFS='|' read -r name sample policy options want result <<<"$entry"
        source=${sample%%:*}
        target=${sample#*:}
        # paperless-ngx copies the document into a folder of its own and
        # runs the script there, with these variables set.
        task=$work/paperless/$(printf '%s' "$name" | tr -c 'a-zA-Z0-9' '-')
        mkdir -p "$task/consume" "$task/scratch"
        cp "$samples/$source" "$task/consume/$target"
        cp "$samples/$source" "$task/scratch/$target"
        chmod 640 "$task/scratch/$target"
        local inode
        inode=$(stat -c %i "$task/scratch/$target")
        (cd "$task" && env -i PATH="$PATH" BLANKPAGE="$blankpage" BLANKPAGE_ALL_BLANK="$policy" \
            BLANKPAGE_OPTIONS="$options" DOCUMENT_SOURCE_PATH="$task/consume/$target" \
            DOCUMENT_WORKING_PATH="$task/scratch/$target" TASK_ID=1234 "$script") >"$task/out" 2>"$task/err"
        status=$?
        [ "$status" = "$want" ] || fail "$name: exit status $status, not $want: $(cat "$task/err")"
        local document=$task/scratch/$target
        case "$result" in
        same) cmp -s "$document" "$samples/$source" || fail "$name: the document changed" ;;
        kept-letter) cmp -s "$document" "$samples/letter-kept.tif" ||
                         fail "$name: the document is not blankpage --remove-blank's output byte for byte" ;;
        kept\ *) [ "$(pages "$document")" = "${result#kept }" ] ||
                     fail "$name: the document has $(pages "$document") pages, not ${result#kept }" ;;
        esac
        if [ "$result" != same ]; then
            [ "$(stat -c %a "$document")" = 640 ] ||
                fail "$name: the replaced document has mode $(stat -c %a "$document"), not the working copy's 640"
            # Renamed over the working copy, never written into it in place.
            [ "$(stat -c %i "$document")" != "$inode" ] || fail "$name: the working copy was rewritten in place"
        fi
        [ "$(ls -A "$task/scratch")" = "$target" ] ||
            fail "$name: the working folder holds more than the document: $(ls -A "$task/scratch" | tr '\n' ' ')"
        cmp -s "$task/consume/$target" "$samples/$source" || fail "$name: the source document changed"
        [ ! -s "$task/out" ] || fail "$name: the script wrote to standard output: $(cat "$task/out")"
    done
    env -i PATH="$PATH" "$script" 2>"$work/unset.err"
    status=$?
    [ "$status" = 2 ] && grep -q DOCUMENT_WORKING_PATH "$work/unset.err" ||
        fail "without DOCUMENT_WORKING_PATH: exit status $status ($(cat "$work/unset.err"))"
    finish "${#cases[@]} documents as paperless-ngx hands them over"
}

ocrmypdf() {
    local script=$contrib/ocrmypdf/clean-then-ocr.sh
    command -v ocrmypdf >/dev/null || skip "ocrmypdf is not installed (Debian package ocrmypdf)"
    command ocrmypdf --version >/dev/null 2>&1 || skip "ocrmypdf cannot run"
    local ocr=(-- --tesseract-timeout 0 --output-type pdf --optimize 0 --quiet)
    # name  scans (space-separated)  status  pages (or "none" for no OUT, "same" for OUT left as it was)
    local cases=(
        "a TIFF|letter.tif|0|3"
        "two scans into one|letter.tif blank.png memo.png|0|4"
        "every page blank|blanks.tif blank.png|3|same"
        "unreadable|torn.pdf letter.tif|1|same"
        "a PDF with text already|letter.pdf|16|same"
    )
    local entry name scans want result out status scan args
    for entry in "${cases[@]}"; do
        IFS='|' read -r name scans want result <<<"$entry"
        out=$work/ocr/$(printf '%s' "$name" | tr -c 'a-zA-Z0-9' '-').pdf
        mkdir -p "$work/ocr"
        [ "$result" = same ] && printf 'an earlier result\n' >"$out"
        args=()
        for scan in $scans; do args+=("$samples/$scan"); done
        (cd "$work" && "$script" "$out" "${args[@]}" "${ocr[@]}") >"$out.log" 2>&1
        status=$?
        [ "$status" = "$want" ] || fail "$name: exit status $status, not $want: $(tail -n 3 "$out.log")"
        if [ "$result" = same ]; then
            [ "$(cat "$out")" = "an earlier result" ] || fail "$name: the existing $out was replaced"
            continue
        fi
        [ "$(pages "$out")" = "$result" ] || fail "$name: $out has '$(pages "$out")' pages, not $result"
        pdfinfo "$out" 2>/dev/null | grep -q '^Creator:.*ocrmypdf' || fail "$name: $out was not made by ocrmypdf"
        qpdf --check "$out" >/dev/null 2>&1 || fail "$name: qpdf --check finds faults in $out"
    done
    "$script" "$work/ocr/x.tif" "$samples/letter.tif" 2>/dev/null
    status=$?
    [ "$status" = 2 ] || fail "an OUT not ending in .pdf: exit status $status, not 2"
    finish "${#cases[@]} pipelines into ocrmypdf"
}

hotfolder() {
    local script=$contrib/hotfolder/watch.sh
    command -v inotifywait >/dev/null || skip "inotifywait is not installed (Debian package inotify-tools)"
    local inbox=$work/inbox outbox=$work/outbox
    mkdir -p "$inbox" "$outbox"
    cp "$samples/letter.tif" "$inbox/waiting.tif"  # there before the watch starts
    # A blankpage that fails the first time it is given retry.tif as a full
    # disk does (7, temporary), then works: the scan waits in the inbox.
    local flaky=$work/flaky-blankpage
    cat >"$flaky" <<EOF
#!/usr/bin/env bash
case "\${*: -1}" in
*/retry.tif) [ -e "$work/retried" ] || { touch "$work/retried"; echo "blankpage: No space left on device" >&2; exit 7; } ;;
esac
exec "$blankpage" "\$@"
EOF
    chmod +x "$flaky"
    BLANKPAGE=$flaky WATCH_RETRY_SECONDS=1 "$script" "$inbox" "$outbox" 2>"$work/watch.log" &
    local watcher=$! status
    # Arrivals while it runs: copied in (closed after writing), renamed in
    # from a dot name, a name taken in the outbox already, one never whole.
    waitFor() {  # waitFor FILE: up to a minute (a guard against a hang, not a speed goal)
        local _
        for _ in $(seq 600); do [ -e "$1" ] && return 0; kill -0 "$watcher" 2>/dev/null || return 1; sleep 0.1; done
        return 1
    }
    waitFor "$inbox/done/waiting.tif" || fail "the scan there before the start was not taken"
    cp "$samples/letter.pdf" "$inbox/copied.pdf"
    cp "$samples/letter.tif" "$inbox/.renamed.tif.part" && mv "$inbox/.renamed.tif.part" "$inbox/renamed.tif"
    cp "$samples/blanks.tif" "$inbox/blanks.tif"
    cp "$samples/torn.pdf" "$inbox/torn.pdf"
    cp "$samples/letter.tif" "$inbox/retry.tif"
    printf 'still arriving' >"$inbox/.hidden.tif"
    waitFor "$inbox/failed/torn.pdf" || fail "the torn scan did not go to failed/"
    cp "$samples/letter.tif" "$inbox/waiting.tif"
    waitFor "$outbox/waiting-2.pdf" || fail "a second waiting.tif did not become waiting-2.pdf"
    for done in copied.pdf renamed.tif blanks.tif waiting.tif waiting.tif.~1~ retry.tif; do
        waitFor "$inbox/done/$done" || fail "$done is not in done/"
    done
    kill -TERM "$watcher"
    wait "$watcher"
    status=$?
    [ "$status" = 0 ] || fail "stopped by SIGTERM, watch.sh ended with status $status"
    pgrep -f "inotifywait.*$inbox" >/dev/null && fail "inotifywait still runs after watch.sh ended"
    [ "$(pages "$outbox/copied.pdf")" = 2 ] || fail "copied.pdf: '$(pages "$outbox/copied.pdf")' pages kept, not 2"
    for kept in waiting.pdf renamed.pdf waiting-2.pdf retry.pdf; do
        [ "$(pages "$outbox/$kept")" = 3 ] || fail "$kept: '$(pages "$outbox/$kept")' pages kept, not 3"
    done
    [ "$(ls -A "$outbox" | sort | tr '\n' ' ')" = "copied.pdf renamed.pdf retry.pdf waiting-2.pdf waiting.pdf " ] ||
        fail "the outbox holds $(ls -A "$outbox" | tr '\n' ' ') (every page of blanks.tif is blank: no output)"
    [ "$(ls -A "$inbox" | sort | tr '\n' ' ')" = ".hidden.tif done failed " ] ||
        fail "the inbox holds $(ls -A "$inbox" | tr '\n' ' ')"
    [ "$(ls -A "$inbox/failed")" = torn.pdf ] || fail "failed/ holds $(ls -A "$inbox/failed" | tr '\n' ' ')"
    grep -q "blanks.tif: every page is blank" "$work/watch.log" || fail "the log does not tell of blanks.tif"
    grep -q "torn.pdf: failed (exit status 1): blankpage: .*torn.pdf: not a readable PDF" "$work/watch.log" ||
        fail "the log does not tell why torn.pdf failed"
    grep -q "retry.tif: not taken now (exit status 7): blankpage: No space left on device; left in the inbox" \
        "$work/watch.log" || fail "the log does not tell that retry.tif was left for a retry"
    grep -q "retry.tif: kept pages in" "$work/watch.log" || fail "retry.tif was not taken again"
    finish "8 scans through a watched folder, one of them again after a temporary failure"
}

case "$recipe" in
paperless | ocrmypdf | hotfolder) "$recipe" ;;
*) echo "recipes_test: no recipe '$recipe'" >&2; exit 2 ;;
esac
