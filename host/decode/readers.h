// The readers behind OpenScanFile, one per file kind.
#pragma once

#include "host/decode/scan_file.h"

namespace blankpage::decode {

// known: an earlier open's Index() of the same file, or null.
OpenResult OpenTiffFile(const std::string& path, const page::DecodeLimits& limits,
                        std::shared_ptr<const page::PageIndex> known);
OpenResult OpenPngFile(const std::string& path, const page::DecodeLimits& limits);
OpenResult OpenJpegFile(const std::string& path, const page::DecodeLimits& limits);
OpenResult OpenPdfFile(const std::string& path, const page::DecodeLimits& limits);
// known: as for TIFF.
OpenResult OpenPnmFile(const std::string& path, const page::DecodeLimits& limits,
                       std::shared_ptr<const page::PageIndex> known);
OpenResult OpenJpeg2000File(const std::string& path, const page::DecodeLimits& limits);

}  // namespace blankpage::decode
