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
#   INBOX/failed/   blankpage could not read it, or the command fails
#                   (its exit status and message in the log)
# or stays in INBOX, to be taken again once no scan has arrived for
# WATCH_RETRY_SECONDS (default 60), when blankpage's failure is worth a retry: 7 (temporary: the disk
# full, the output not written, no process to be had), 6 (a --resume log in
# BLANKPAGE_OPTIONS held by another run), 130 (blankpage was stopped).
# An OUTBOX/NAME.pdf that exists already is never replaced: the new one is
# OUTBOX/NAME-2.pdf (-3, ...). The log, one line per scan, goes to standard
# error. It runs until stopped (SIGTERM, SIGINT), which ends inotifywait too.
#
# Environment: BLANKPAGE, INOTIFYWAIT (the programs; default blankpage and
# inotifywait on PATH), BLANKPAGE_OPTIONS (more options for blankpage, split
# at spaces, e.g. "--keep-uncertain"), WATCH_RETRY_SECONDS.
# Exit status: 2 usage (or a folder that cannot be watched); 0 when stopped.
set -uo pipefail

say() { echo "watch: $*" >&2; }
[ $# -eq 2 ] || { say "usage: watch.sh INBOX OUTBOX"; exit 2; }
inbox=${1%/}
outbox=${2%/}
blankpage=${BLANKPAGE:-blankpage}
inotifywait=${INOTIFYWAIT:-inotifywait}
read -r -a options <<<"${BLANKPAGE_OPTIONS:-}"
retrySeconds=${WATCH_RETRY_SECONDS:-60}
case "$retrySeconds" in '' | *[!0-9]* | 0) say "WATCH_RETRY_SECONDS must be a whole number of seconds, at least 1"; exit 2 ;; esac
declare -A retries=()  # the scans left in INBOX for a retry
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
    unset 'retries[$name]'
    case "$name" in .* | */*) return ;; esac
    [ -f "$scan" ] || return  # gone already, or a folder
    output=$(outputFor "${name%.*}")
    "$blankpage" --quiet "${options[@]}" --remove-blank "$output" -- "$scan" >/dev/null 2>"$inbox/failed/.last-error"
    status=$?
    case $status in
    0) say "$name: kept pages in $output"; mv --backup=numbered -- "$scan" "$inbox/done/" ;;
    3) say "$name: every page is blank, nothing written"; mv --backup=numbered -- "$scan" "$inbox/done/" ;;
    6 | 7 | 130)
        say "$name: not taken now (exit status $status): $(head -n 1 "$inbox/failed/.last-error");" \
            "left in the inbox for a retry"
        retries[$name]=1
        ;;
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
# Each arrival as it comes; the scans left for a retry when none came for
# WATCH_RETRY_SECONDS (read's timeout: a status above 128).
for (( ; ; )); do
    IFS= read -r -t "$retrySeconds" -u "$events" name
    got=$?
    if [ "$got" -eq 0 ]; then
        take "$name"
    elif [ "$got" -gt 128 ]; then
        for name in "${!retries[@]}"; do take "$name"; done
    else
        break
    fi
done
say "inotifywait ended"
exit 2
