#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping those present.
# Usage: scripts/install-deps.sh [group...]
#   groups: base (always), host (the reference host's image libraries, Leptonica
#           for page preparation, GIMP's paper patterns for its labelled set),
#           peers (benchmark peers), luajit, fuzz (clang, libFuzzer), valgrind,
#           windows (mingw-w64, Wine with its 32-bit part, GoogleTest's sources)
set -euo pipefail

packages=(cmake g++ make pkg-config liblua5.1-0-dev lua5.1 libgtest-dev libbenchmark-dev)
for group in "$@"; do
    case "$group" in
        base) ;;
        host) packages+=(libtiff-dev libpng-dev libjpeg-dev libleptonica-dev gimp-data) ;;
        peers) packages+=(libopencv-core-dev libopencv-imgproc-dev libleptonica-dev exactimage) ;;
        luajit) packages+=(libluajit-5.1-dev luajit) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        valgrind) packages+=(valgrind) ;;
        windows) packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest patch
                            xz-utils wine wine32:i386) ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Packages of another architecture (wine32:i386) need it enabled before the update.
for package in "${missing[@]}"; do
    case "$package" in
        *:*) arch=${package##*:}
             dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo_cmd[@]}" dpkg --add-architecture "$arch" ;;
    esac
done
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
