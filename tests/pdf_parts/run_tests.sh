#!/bin/sh
# The document-part cases of PDF and TIFF outputs (CTest tests pdf_parts_*):
# runs run_tests.py under Debian's python3, which has python3-pikepdf.
#
#   run_tests.sh --blankpage PATH --work DIR [CASE...]   (run_tests.py --help)
#
# Exit 77 (skipped, CTest's SKIP_RETURN_CODE) when that python3 or its
# pikepdf is missing: scripts/install-deps.sh pdftools installs them.
python=/usr/bin/python3
if [ ! -x "$python" ] || ! "$python" -c "import pikepdf, PIL" 2>/dev/null; then
    echo "SKIPPED: $python with pikepdf and PIL is missing (Debian python3-pikepdf, python3-pil:" \
         "scripts/install-deps.sh pdftools)"
    exit 77
fi
exec "$python" "$(dirname "$0")/run_tests.py" "$@"
