// The readers behind OpenScanFile, one per file kind.
#pragma once

#include "host/decode/scan_file.h"

OpenResult OpenTiffFile(const std::string& path, const DecodeLimits& limits);
OpenResult OpenPngFile(const std::string& path, const DecodeLimits& limits);
OpenResult OpenJpegFile(const std::string& path, const DecodeLimits& limits);
OpenResult OpenPdfFile(const std::string& path, const DecodeLimits& limits);
