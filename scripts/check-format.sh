#!/usr/bin/env bash
# Checks that the tracked C and C++ sources (.c, .cpp, .h) are laid out as
# .clang-format says, with clang-format 14 (Debian 12's; installs it when
# missing): every tracked file, or with BASE only those changed since that
# commit. Prints where each file differs and how to fix it.
# Usage: scripts/check-format.sh [BASE]
# Exit status: 0 when all are formatted, 1 when one is not, 2 on a usage error.
# CLANG_FORMAT names another clang-format program; other versions lay out
# some constructs differently, so their verdict may differ from CI's.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -le 1 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
clang_format=${CLANG_FORMAT:-clang-format}
[ -n "${CLANG_FORMAT:-}" ] || scripts/install-deps.sh format
version=$("$clang_format" --version)
case "$version" in
    *" version 14."*) ;;
    *) echo "check-format: $version is not clang-format 14; its layout may differ from CI's" >&2 ;;
esac

sources=('*.c' '*.cpp' '*.h')
files=()
if [ $# -eq 1 ]; then
    git rev-parse --verify -q "$1^{commit}" >/dev/null || { echo "check-format: '$1' is no commit" >&2; exit 2; }
    while IFS= read -r -d '' file; do files+=("$file"); done \
        < <(git diff -z --name-only --diff-filter=d "$1" -- "${sources[@]}")
else
    while IFS= read -r -d '' file; do files+=("$file"); done < <(git ls-files -z -- "${sources[@]}")
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C or C++ file to check"; exit 0; }

unformatted=()
for file in "${files[@]}"; do
    "$clang_format" --style=file --dry-run -Werror "$file" || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "check-format: ${#unformatted[@]} of ${#files[@]} files are not formatted; to format them:" >&2
    printf '  clang-format -i' >&2
    printf ' %q' "${unformatted[@]}" >&2
    printf '\n' >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
