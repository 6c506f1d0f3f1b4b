#!/usr/bin/env bash
# Installs the Debian packages the document-part cases use (run_tests.sh),
# skipping those present: pikepdf and PIL for Debian's python3, reportlab,
# qpdf, Poppler's tools, pdftk, Ghostscript, img2pdf, ocrmypdf (with
# tesseract), libtiff's tools and the DejaVu fonts.
set -euo pipefail
packages=(python3 python3-pikepdf python3-pil python3-reportlab qpdf poppler-utils pdftk-java ghostscript img2pdf
          ocrmypdf libtiff-tools fonts-dejavu-core)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
