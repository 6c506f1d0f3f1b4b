#!/usr/bin/env bash
# The documentation an install holds, as the package installs it
# (DESTDIR=ROOT cmake --install BUILD --prefix /usr): every file of docs/,
# examples/ and contrib/ byte for byte under /usr/share/doc/kto-blankpage,
# the recipes executable; every /usr/share/doc path the installed manual
# page names is there; every examples/ and contrib/ file the installed guide
# names is beside it.
# Usage: installed_docs_test.sh BUILD-DIR WORK   (run in tests/)
# Exit status: 0 passed, 1 failed, 2 usage error.
set -uo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 2 ] || { sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build=$1
root=$2/root
rm -rf "$root" && mkdir -p "$root" || exit 2
failures=0
fail() {
    echo "installed_docs_test: FAILED: $*" >&2
    failures=$((failures + 1))
}

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$2/install.log" 2>&1; then
    echo "installed_docs_test: FAILED: cmake --install $build --prefix /usr with DESTDIR=$root:" >&2
    tail -n 5 "$2/install.log" >&2
    exit 1
fi
docdir=$root/usr/share/doc/kto-blankpage

# Every file of the three folders, the same bytes; contrib's scripts executable.
count=0
while IFS= read -r -d '' file; do
    count=$((count + 1))
    case "$file" in docs/*) installed=$docdir/${file#docs/} ;; *) installed=$docdir/$file ;; esac
    if [ ! -f "$installed" ]; then
        fail "$file is not installed as ${installed#"$root"}"
    elif ! cmp -s "$file" "$installed"; then
        fail "${installed#"$root"} differs from $file"
    elif [ -x "$file" ] && [ ! -x "$installed" ]; then
        fail "${installed#"$root"} is not executable, as $file is"
    fi
done < <(find docs examples contrib -type f -print0)
[ "$count" -ge 10 ] && [ -x "$docdir/contrib/paperless/pre-consume.sh" ] ||
    fail "found $count files in docs/, examples/ and contrib/, without contrib/paperless/pre-consume.sh"

# The manual page's paths under /usr/share/doc.
manual=$root/usr/share/man/man1/blankpage.1.gz
named=$(zcat "$manual" 2>/dev/null | sed 's/\\-/-/g' | grep -o '/usr/share/doc/[A-Za-z0-9._/-]*' | sed 's/[.,]$//' | sort -u)
grep -qx /usr/share/doc/kto-blankpage/guide.md <<<"$named" ||
    fail "the installed manual page does not name /usr/share/doc/kto-blankpage/guide.md (it names: $named)"
for path in $named; do
    [ -e "$root$path" ] || fail "the manual page names $path, which the install does not hold"
done

# The files the installed guide names in examples/ and contrib/.
# (Not those of other folders: tests/contrib/... is no file of contrib/.)
guideNames=$(grep -oE '(^|[^/A-Za-z0-9._-])(examples|contrib)/[A-Za-z0-9._/-]+\.(lua|sh|tif|png|pdf)' "$docdir/guide.md" |
             sed -E 's|^[^ec]||' | sort -u)
[ -n "$guideNames" ] || fail "the installed guide names no file of examples/ or contrib/"
for path in $guideNames; do
    [ -e "$docdir/$path" ] || fail "the guide names $path, which is not beside it"
done

if [ "$failures" -ne 0 ]; then
    echo "installed_docs_test: $failures failed; the install is in $root" >&2
    exit 1
fi
echo "installed_docs_test: passed ($count files; the manual's paths and the guide's examples and recipes are there)"
