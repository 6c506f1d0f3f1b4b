// New page records for the readers, with the checks every reader shares.
//
//   NewPageRecord   a zero-filled record of a format and size, within the limits
//   Resolution      the record resolution from a file's value and unit
#pragma once

#include "host/decode/scan_file.h"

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
