#!/usr/bin/env bash
# Makes the package of a configured and built tree with CPack and checks it
# (cmake/Package.cmake says what goes in):
#   Linux    the Debian package: it must hold every file listed in
#            tests/package/deb_contents.txt, and its Depends must name the
#            package of every shared library its programs and libraries need
#   Windows  the ZIP: its files must be exactly those of
#            tests/package/windows_zip_contents.txt
# The last line printed is the package's path. The Debian package needs
# dpkg-dev and file, installed first when missing (scripts/install-deps.sh package).
# Usage: scripts/package.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
lists=$PWD/tests/package

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
generator=$(sed -n 's/^set(CPACK_GENERATOR "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
version=$(cache CMAKE_PROJECT_VERSION)
fail() { echo "package: $*" >&2; exit 1; }

[ "$generator" != DEB ] || scripts/install-deps.sh package >&2
rm -rf "$build/packages"
if ! log=$(cd "$build" && cpack -G "$generator" 2>&1); then
    echo "$log" >&2
    fail "cpack -G $generator failed in $build"
fi
package=$(ls "$build"/packages/*."${generator,,}")

case "$generator" in
DEB)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dpkg-deb -c "$package" | awk '{print $6}' | sed -e 's|^\./||' -e '/\/$/d' | sort >"$work/files"
    libdir=$(cache CMAKE_INSTALL_LIBDIR)
    missing=$(grep -v -e '^#' -e '^$' "$lists/deb_contents.txt" | sed "s|@LIBDIR@|$libdir|" | sort |
              comm -23 - "$work/files")
    [ -z "$missing" ] || fail "$package lacks:"$'\n'"$missing"
    # Every shared library a binary of the package needs comes from a package
    # that Depends names (or from the package itself).
    depends=$(dpkg-deb -f "$package" Depends)
    dependencyNames=$(sed -e 's/([^)]*)//g' -e 's/|/,/g' <<<"$depends" | tr ',' '\n' | awk '{print $1}')
    dpkg-deb -x "$package" "$work/root"
    problems=""
    while IFS= read -r binary; do
        for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
            [ -e "$work/root/usr/$libdir/$library" ] && continue
            # ldd names the dynamic loader by its path alone ("/lib64/ld-linux-x86-64.so.2 (0x...)").
            path=$(ldd "$binary" | awk -v name="$library" '$1 == name {print $3; exit}
                                                          substr($1, length($1) - length(name)) == "/" name {print $1; exit}')
            owner=""
            [ -n "$path" ] && for candidate in "$path" "$(realpath -m "$path")" "${path#/usr}"; do
                owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
            done
            if [ -z "$owner" ]; then
                problems+=$'\n'"  ${binary#"$work/root/"}: $library ($path) belongs to no package"
            elif ! grep -qxF "$owner" <<<"$dependencyNames"; then
                problems+=$'\n'"  ${binary#"$work/root/"}: $library comes from $owner, not in Depends"
            fi
        done
    done < <(find "$work/root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print)
    [ -z "$problems" ] || fail "$package: Depends: $depends$problems"
    echo "package: $(wc -l <"$work/files") files; Depends: $depends"
    ;;
ZIP)
    top=kto_BlankPageDetection-$version-win32
    static=$(cache KTO_STATIC_RUNTIME)
    expected=$(grep -v -e '^#' -e '^$' "$lists/windows_zip_contents.txt" |
               if [ "$static" = OFF ]; then sed 's/^\[KTO_STATIC_RUNTIME=OFF\] //'; else grep -v '^\['; fi |
               sed "s|^|$top/|" | sort)
    actual=$(cmake -E tar tf "$package" | sed '/\/$/d' | sort)
    if [ "$expected" != "$actual" ]; then
        fail "$package holds other files than $lists/windows_zip_contents.txt:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
    fi
    echo "package: $(wc -l <<<"$actual") files as listed"
    ;;
*) fail "no check for CPack generator '$generator'" ;;
esac
echo "$package"
