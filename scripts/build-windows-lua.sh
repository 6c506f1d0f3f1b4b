#!/usr/bin/env bash
# Builds Lua 5.1.5 for 32-bit Windows (lua51.dll, its import library, lua.exe
# and the headers) with mingw-w64, from Debian's source package lua5.1.
#
# The source comes through apt from the machine's own Debian archive: a
# private apt configuration gets the machine's Debian entries turned into
# deb-src entries, `apt-get source --download-only lua5.1` fetches the
# package, and the upstream tarball must match scripts/lua-5.1.5.sha256.
# Debian's fix for the stack overflow in vararg functions is applied, as in
# Debian's own liblua5.1; the Linux build system patches are not.
#
# Usage: scripts/build-windows-lua.sh [--cxx] OUTPUT-DIR
#   OUTPUT-DIR/include   lua.h luaconf.h lualib.h lauxlib.h lua.hpp
#   OUTPUT-DIR/lib       liblua51.dll.a
#   OUTPUT-DIR/bin       lua51.dll lua.exe
# --cxx builds Lua as C++ instead, as some engines do: Lua errors are then
# C++ exceptions (luaconf.h throws a lua_longjmp*) that unwind through the C
# functions of loaded modules. The API keeps C linkage (luaconf.h's LUA_API
# gets extern "C"), so modules built against the C headers load unchanged.
# Linked the way g++ links C++ by default, with the runtime as DLLs, which
# are copied into bin/ (libgcc_s_dw2-1.dll, libstdc++-6.dll,
# libwinpthread-1.dll); OUTPUT-DIR/private-runtime/bin holds the same Lua
# linked with -static instead, carrying its own copy of that runtime.
# Nothing is rebuilt when OUTPUT-DIR already holds a complete build.
# CC / CXX may name other mingw compilers (default i686-w64-mingw32-gcc-posix,
# i686-w64-mingw32-g++-posix). LUA_SOURCES may name a folder that already
# holds the source package (another build's OUTPUT-DIR/src), read instead of
# fetching it again. Needs apt-get, tar with xz-utils, patch and the
# compiler; no root rights (scripts/test-windows.sh installs what is missing).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
language=c
if [ $# -gt 0 ] && [ "$1" = --cxx ]; then language=c++; shift; fi
[ $# -eq 1 ] || { echo "usage: $0 [--cxx] OUTPUT-DIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cflags=(-O2 -msse2 -mfpmath=sse -mstackrealign -ffp-contract=off -DLUA_BUILD_AS_DLL)
if [ "$language" = c ]; then
    cc=${CC:-i686-w64-mingw32-gcc-posix}
    runtime=(-static-libgcc)
else
    cc=${CXX:-i686-w64-mingw32-g++-posix}
    cflags=(-x c++ "${cflags[@]}")
    runtime=()
fi

stamp="$out/.built-with-$language-$(sha256sum "$0" | cut -c1-16)"
if [ -f "$stamp" ] && [ -f "$out/bin/lua51.dll" ] && [ -f "$out/bin/lua.exe" ]; then
    exit 0
fi

# The machine's Debian entries as deb-src entries, deb822 and one-line forms
# in their own files.
write_source_entries() {
    local dir=$1
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >"$dir/debian-src.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$dir/debian-src.list"
    fi
    if ! grep -qs -e '^Types: deb-src' -e '^deb-src ' "$dir"/debian-src.*; then
        echo "build-windows-lua: no Debian entry in /etc/apt/sources.list.d/debian.sources" \
             "or /etc/apt/sources.list" >&2
        exit 1
    fi
}

# Downloads the source package into dir with an apt configuration of its own,
# leaving the machine's apt state alone.
fetch_source() {
    local dir=$1 apt=$1/apt
    rm -rf "$apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    write_source_entries "$apt/sources.list.d"
    local options=(-o Dir::Etc::SourceList=/dev/null
                   -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                   -o "Dir::State::Lists=$apt/lists"
                   -o "Dir::Cache=$apt/cache"
                   -o DPkg::Lock::Timeout=600)
    [ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root)
    apt-get "${options[@]}" -qq update
    (cd "$dir" && apt-get "${options[@]}" -qq source --download-only lua5.1)
}

work="$out/src"
mkdir -p "$work"
tarball="$work/lua5.1_5.1.5.orig.tar.gz"
if [ ! -f "$tarball" ] && [ -n "${LUA_SOURCES:-}" ] && [ -f "$LUA_SOURCES/lua5.1_5.1.5.orig.tar.gz" ]; then
    cp "$LUA_SOURCES"/lua5.1_5.1.5.orig.tar.gz "$LUA_SOURCES"/lua5.1_5.1.5-*.debian.tar.* "$work"/
fi
[ -f "$tarball" ] || fetch_source "$work"

expected=$(cut -d' ' -f1 "$here/lua-5.1.5.sha256")
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$expected" != "$actual" ]; then
    echo "build-windows-lua: $tarball has sha256 $actual, expected $expected" >&2
    exit 1
fi

rm -rf "$work/lua-5.1.5" "$work/debian"
tar --no-same-owner -xzf "$tarball" -C "$work"
debian_tar=$(ls "$work"/lua5.1_5.1.5-*.debian.tar.* | head -n 1)
tar --no-same-owner -xf "$debian_tar" -C "$work"
vararg_fix=$(ls "$work"/debian/patches/*Fix-stack-overflow-in-vararg-functions*.patch)
patch -s -d "$work/lua-5.1.5" -p1 <"$vararg_fix"

src="$work/lua-5.1.5/src"
if [ "$language" = c++ ]; then
    # C linkage for the API, as the C build has it.
    sed -i -e 's/^#define LUA_API __declspec(dllexport)$/#define LUA_API extern "C" __declspec(dllexport)/' \
           -e 's/^#define LUA_API __declspec(dllimport)$/#define LUA_API extern "C" __declspec(dllimport)/' \
        "$src/luaconf.h"
    [ "$(grep -c '^#define LUA_API extern "C"' "$src/luaconf.h")" -eq 2 ] ||
        { echo "build-windows-lua: luaconf.h has no LUA_API lines to give C linkage" >&2; exit 1; }
fi
objects="$work/obj"
rm -rf "$objects" && mkdir -p "$objects" "$out/include" "$out/lib" "$out/bin"
core=()
for file in "$src"/*.c; do
    case "$(basename "$file")" in lua.c | luac.c | print.c) continue ;; esac
    core+=("$objects/$(basename "${file%.c}").o")
    "$cc" "${cflags[@]}" -c "$file" -o "${core[-1]}"
done
"$cc" "${cflags[@]}" -c "$src/lua.c" -o "$objects/lua_main.o"
# Links lua51.dll and lua.exe into bin/ of $1 with the runtime options that follow.
link_lua() {
    local bin=$1/bin
    shift
    mkdir -p "$bin"
    "$cc" -shared "$@" -s -o "$bin/lua51.dll" "${core[@]}" -Wl,--out-implib,"$out/lib/liblua51.dll.a"
    "$cc" "$@" -s -o "$bin/lua.exe" "$objects/lua_main.o" "$out/lib/liblua51.dll.a"
}
if [ "$language" = c++ ]; then
    link_lua "$out/private-runtime" -static
    link_lua "$out"
    for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
        cp "$("$cc" -print-file-name="$dll")" "$out/bin/"
    done
else
    link_lua "$out" "${runtime[@]}"
fi
cp "$src/lua.h" "$src/luaconf.h" "$src/lualib.h" "$src/lauxlib.h" "$work/lua-5.1.5/etc/lua.hpp" \
    "$out/include/"
rm -f "$out"/.built-with-*
touch "$stamp"
echo "build-windows-lua: Lua 5.1.5 ($language) for Windows in $out"
