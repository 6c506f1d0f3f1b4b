// What the readers share: new page records with their checks, the end of a
// decode step, single-page files.
//
//   NewPageRecord        a zero-filled record of a format and size, within the limits
//   DotsPerInch          the record resolution from a file's value and unit
//   RunDecode            a decode step as a page result, running out of memory included
//   OpenSinglePageFile   a file of one page, decoded each time it is read
#pragma once

#include "host/decode/scan_file.h"

#include <functional>
#include <string>

// A record of format (3, 5, 6 or 8) and the sizes, rows without padding, its
// buffer zero-filled, resolution limits.resolution when set, else
// fileResolution (0: none, then kDefaultResolution). Null with error set
// when a side is 0, the page has more than limits.maxPixels pixels, it does
// not fit a record (a row or the buffer beyond 2^31 - 1 bytes, the most a
// 32-bit engine can address), or memory is short.
PageRecord NewPageRecord(std::int32_t format, std::uint64_t width, std::uint64_t height,
                         std::uint32_t fileResolution, const DecodeLimits& limits, std::string* error);

// Dots per inch for a resolution given per inch (perCentimetre false) or
// per centimetre, rounded; 0 when the value is not a usable resolution
// (not positive, not finite, or beyond 1,000,000 dpi).
std::uint32_t DotsPerInch(double value, bool perCentimetre);

// Runs decode, which returns true when the page is in record, false with
// error set (or left empty when it knows no reason: then fallback), and
// gives the page or its error. Running out of memory is an error of its own.
PageResult RunDecode(const std::function<bool()>& decode, PageRecord& record, std::string& error,
                     const char* fallback);

// A file of one page, which read decodes.
using ReadSinglePage = PageResult (*)(const std::string& path, const DecodeLimits& limits);
OpenResult OpenSinglePageFile(const std::string& path, const DecodeLimits& limits, ReadSinglePage read);
