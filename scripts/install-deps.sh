#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping those present.
# Usage: scripts/install-deps.sh [group...]
#   groups: base (always), host (the reference host's image, PDF and JSON libraries,
#           Leptonica for page preparation, GIMP's paper patterns for its labelled set;
#           man-db, groff-base and bash-completion, which the tests of its manual page
#           and its completion run; python3-yaml, which reads contrib/kubernetes/ in its test),
#           peers (benchmark peers: OpenCV, Leptonica, exactimage, libspng), luajit, fuzz (clang, libFuzzer), valgrind,
#           windows (mingw-w64, Wine with its 32-bit part, GoogleTest's sources,
#           llvm-undname to decode the DLL's Microsoft-decorated names),
#           package (dpkg-shlibdeps and file, for CPack's Debian package),
#           browser (Chromium, which the test of the review report drives headless),
#           pdftools (the PDF tools the tests of PDF outputs make inputs with and read
#           outputs with: pikepdf, pdftk, Ghostscript, img2pdf, ocrmypdf, poppler-utils),
#           scanner (SANE's scanimage, whose test backend the scanner recipe's test scans with),
#           recipes (what the tests of contrib/'s recipes run them with: ocrmypdf, inotify-tools'
#           inotifywait, qpdf and pdfinfo to read their outputs, tiffinfo),
#           format (clang-format, which scripts/check-format.sh runs)
set -euo pipefail

packages=(cmake g++ make pkg-config liblua5.1-0-dev lua5.1 libgtest-dev libbenchmark-dev)
for group in "$@"; do
    case "$group" in
        base) ;;
        host) packages+=(libtiff-dev libpng-dev libjpeg-dev nlohmann-json3-dev libqpdf-dev libpoppler-cpp-dev
                         libopenjp2-7-dev libjbig2dec0-dev nettle-dev qpdf liblcms2-dev poppler-utils libleptonica-dev
                         gimp-data man-db groff-base bash-completion python3 python3-yaml) ;;
        peers) packages+=(libopencv-core-dev libopencv-imgproc-dev libleptonica-dev exactimage libspng-dev) ;;
        luajit) packages+=(libluajit-5.1-dev luajit) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        valgrind) packages+=(valgrind) ;;
        package) packages+=(dpkg-dev file) ;;
        browser) packages+=(chromium) ;;
        pdftools) packages+=(python3 python3-pikepdf python3-pil python3-reportlab qpdf poppler-utils pdftk-java
                             ghostscript img2pdf ocrmypdf libtiff-tools fonts-dejavu-core) ;;
        scanner) packages+=(sane-utils) ;;
        recipes) packages+=(ocrmypdf inotify-tools qpdf poppler-utils libtiff-tools) ;;
        format) packages+=(clang-format) ;;
        windows) packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest patch
                            xz-utils wine wine32:i386 llvm-14) ;;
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
# A freshly booted machine may be running its own updates: wait up to ten
# minutes for the package manager's lock instead of failing at once.
apt_options=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${apt_options[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}"
