// Reading scanned pages from TIFF, PNG and JPEG files into bitmap records.
//
//   OpenScanFile   open a file; its kind comes from its first bytes, not its name
//   ScanFile       an open file: PageCount, ReadPage
//   DecodeLimits   the pixel limit and the resolution override
//   RecordFormatName   the name of a record format, for reports and scripts
//
// Each page becomes a record of the matching format: 1-bit pages format 6
// (a set bit is white), 8-bit gray format 5, palette images format 8 with
// their palette, everything else 24-bit RGB (format 3). Deeper samples are
// reduced to 8 bits, alpha is composited over white, CMYK is converted to
// RGB. The record and its pixel buffer come from AllocBuffer, so the module
// can free them. The resolution comes from the file (TIFF resolution tags,
// PNG pHYs, JPEG density), 300 when it has none.
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstdint>
#include <memory>
#include <string>

// Pages of more pixels than this are refused unless the limit is raised:
// 16384 x 16384, an A3 page at 1200 dpi with room to spare.
constexpr std::uint64_t kDefaultMaxPixels = 268435456;

// The resolution of a page whose file gives none, in dots per inch.
constexpr std::uint32_t kDefaultResolution = 300;

struct DecodeLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;  // width * height of a page, at most
    std::uint32_t resolution = 0;                 // dpi for every page; 0: from the file
};

// Deletes a record and its pixels (through FreeBuffer).
struct PageRecordDeleter {
    void operator()(BitmapData* record) const { delete record; }
};
using PageRecord = std::unique_ptr<BitmapData, PageRecordDeleter>;

// One page read: a record, or a reason why there is none.
struct PageResult {
    PageRecord record;
    std::string error;  // empty when record is set
    bool fileUnusable = false;  // the pages after this one cannot be reached either
};

class ScanFile {
public:
    virtual ~ScanFile() = default;
    // Pages in the file, at least 1.
    virtual std::uint32_t PageCount() const = 0;
    // Reads page index (0-based, below PageCount()).
    virtual PageResult ReadPage(std::uint32_t index) = 0;
};

struct OpenResult {
    std::unique_ptr<ScanFile> file;
    std::string error;  // empty when file is set
};

// The name of a page record's format: "rgb", "gray", "black-white",
// "indexed", or "other".
const char* RecordFormatName(std::int32_t format);

// Opens path. The error says why it is no readable TIFF, PNG or JPEG file:
// missing, unreadable, empty, of another kind, or damaged at its start.
OpenResult OpenScanFile(const std::string& path, const DecodeLimits& limits);
