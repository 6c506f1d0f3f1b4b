// The readers behind OpenScanFile, one per file kind.
#pragma once

#include "host/decode/scan_file.h"

// known: an earlier open's Index() of the same file, or null.
OpenResult OpenTiffFile(const std::string& path, const DecodeLimits& limits, std::shared_ptr<const PageIndex> known);
OpenResult OpenPngFile(const std::string& path, const DecodeLimits& limits);
OpenResult OpenJpegFile(const std::string& path, const DecodeLimits& limits);
OpenResult OpenPdfFile(const std::string& path, const DecodeLimits& limits);
