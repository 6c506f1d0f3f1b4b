#!/usr/bin/env bash
# A hot folder: every scan that lands in INBOX (a scanner's share, a mail
# gateway's drop) has its blank pages taken out into OUTBOX, as a PDF of the
# same name; inotifywait (Debian package inotify-tools) tells of each file
# once it is closed after writing or moved in.
#
#   watch.sh INBOX OUTBOX
#
# Files already in INBOX when it starts are taken first. Names that begin
# with a dot are left alone (files still being copied in, and the
# temporary files blankpage writes beside its outputs), so writers that
# name a file only when it is whole (".scan.tmp", then renamed) are safe.
# Each scan then moves out of the way:
#   INBOX/done/     its kept pages are OUTBOX/NAME.pdf, or every page was
#                   blank (blankpage's exit status 3: no output written)
#   INBOX/failed/   blankpage could not read it or could not write the
#                   output (its exit status and message in the log)
# An OUTBOX/NAME.pdf that exists already is never replaced: the new one is
# OUTBOX/NAME-2.pdf (-3, ...). The log, one line per scan, goes to standard
# error. It runs until stopped (SIGTERM, SIGINT), which ends inotifywait too.
#
# Environment: BLANKPAGE, INOTIFYWAIT (the programs; default blankpage and
# inotifywait on PATH), BLANKPAGE_OPTIONS (more options for blankpage, split
# at spaces, e.g. "--keep-uncertain").
# Exit status: 2 usage (or a folder that cannot be watched); 0 when stopped.
set -uo pipefail

say() { echo "watch: $*" >&2; }
[ $# -eq 2 ] || { say "usage: watch.sh INBOX OUTBOX"; exit 2; }
inbox=${1%/}
outbox=${2%/}
blankpage=${BLANKPAGE:-blankpage}
inotifywait=${INOTIFYWAIT:-inotifywait}
read -r -a options <<<"${BLANKPAGE_OPTIONS:-}"
for folder in "$inbox" "$outbox"; do [ -d "$folder" ] || { say "$folder is not a folder"; exit 2; }; done
mkdir -p "$inbox/done" "$inbox/failed" || exit 2
command -v "$inotifywait" >/dev/null || { say "$inotifywait is not installed (Debian package inotify-tools)"; exit 2; }

# OUTBOX/BASE.pdf, or the first of BASE-2.pdf, BASE-3.pdf, ... not taken.
outputFor() {
    local base=$1 candidate n=2
    candidate=$outbox/$base.pdf
    while [ -e "$candidate" ] || [ -L "$candidate" ]; do
        candidate=$outbox/$base-$n.pdf
        n=$((n + 1))
    done
    printf '%s\n' "$candidate"
}

take() {
    local name=$1 scan output status
    scan=$inbox/$name
    case "$name" in .* | */*) return ;; esac
    [ -f "$scan" ] || return  # gone already, or a folder
    output=$(outputFor "${name%.*}")
    "$blankpage" --quiet "${options[@]}" --remove-blank "$output" -- "$scan" >/dev/null 2>"$inbox/failed/.last-error"
    status=$?
    case $status in
    0) say "$name: kept pages in $output"; mv --backup=numbered -- "$scan" "$inbox/done/" ;;
    3) say "$name: every page is blank, nothing written"; mv --backup=numbered -- "$scan" "$inbox/done/" ;;
    *)
        say "$name: failed (exit status $status): $(head -n 1 "$inbox/failed/.last-error")"
        mv --backup=numbered -- "$scan" "$inbox/failed/"
        ;;
    esac
    rm -f "$inbox/failed/.last-error"
}

# inotifywait starts watching before the files already there are taken, so
# none that arrives meanwhile is missed (one taken twice is gone the second
# time). Its "Watches established." comes through the same pipe, first.
exec {events}< <(exec "$inotifywait" --monitor --event close_write --event moved_to --format '%f' "$inbox" 2>&1)
watcher=$!
trap 'kill "$watcher" 2>/dev/null; exit 0' TERM INT
trap 'kill "$watcher" 2>/dev/null' EXIT
watching=
while [ -z "$watching" ] && IFS= read -r -u "$events" line; do
    case "$line" in
    "Watches established.") watching=1 ;;
    "Setting up watches.") ;;
    *) say "inotifywait: $line" ;;
    esac
done
[ -n "$watching" ] || { say "inotifywait cannot watch $inbox"; exit 2; }
for scan in "$inbox"/*; do [ -f "$scan" ] && take "${scan##*/}"; done
while IFS= read -r -u "$events" name; do take "$name"; done
say "inotifywait ended"
exit 2
