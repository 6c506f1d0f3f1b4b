// Reading scanned pages from TIFF, PNG, JPEG and PDF files into bitmap records.
//
//   OpenScanFile   open a file; its kind comes from its first bytes, not its name
//   ScanFileKind   TIFF, PNG, JPEG or PDF, as OpenScanFile found it
//   ScanFile       an open file: PageCount, ReadPage, Index, FileNotice
//   PixelSource    whether a page's pixels are the file's own image or a rendering
//   PageIndex      where a file's pages are, learnt by one open, for the next opens
//   DecodeLimits   the pixel limit, the resolution override, the memory budget
//   RecordFormatName   the name of a record format, for reports and scripts
//
// Each page becomes a record of the matching format: 1-bit pages format 6
// (a set bit is white), 8-bit gray format 5, palette images format 8 with
// their palette, everything else 24-bit RGB (format 3). Deeper samples are
// reduced to 8 bits, alpha is composited over white, CMYK is converted to
// RGB. The record and its pixel buffer come from AllocBuffer, so the module
// can free them. The resolution comes from the file (TIFF resolution tags,
// PNG pHYs, JPEG density, a PDF image's placement on its page), 300 when it
// has none.
//
// A page whose data is damaged or cut short is an error, never a page with
// missing or invented pixels: the decoders' warnings that mean lost data end
// the page with the reason.
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "host/decode/memory_budget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Pages of more pixels than this are refused unless the limit is raised:
// 16384 x 16384, an A3 page at 1200 dpi with room to spare.
constexpr std::uint64_t kDefaultMaxPixels = 268435456;

// The resolution of a page whose file gives none, in dots per inch.
constexpr std::uint32_t kDefaultResolution = 300;

struct DecodeLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;  // width * height of a page, at most
    std::uint32_t resolution = 0;                 // dpi for every page; 0: from the file
    // The budget a page's record and scratch are reserved from, and the
    // page's turn in it; null: no budget. Not owned; it must outlive the
    // files opened with these limits.
    const BudgetTurn* memory = nullptr;
    // Keep a JPEG file's bytes with its page (PageResult::originalJpeg), for
    // a PDF output that stores them as they are.
    bool keepJpegBytes = false;
};

// A page's record, which frees its pixels when it goes: the bitmap library's
// RecordPtr.
using PageRecord = RecordPtr;
using PageRecordDeleter = RecordPtr::deleter_type;  // what the script host keeps to free a page

// Where a page's pixels come from: the samples of the file's own image (every
// TIFF, PNG and JPEG page; a PDF page that is one scanned image), or a
// rendering of a PDF page that is anything else (text, drawings, several
// images).
enum class PixelSource { Image, Rendered };

// "image" or "rendered", as reports name it.
const char* PixelSourceName(PixelSource source);

// One page read: a record, or a reason why there is none.
struct PageResult {
    PageRecord record;
    std::string error;          // empty when record is set
    bool fileUnusable = false;  // the pages after this one cannot be reached either
    PixelSource source = PixelSource::Image;
    // The record's share of the memory budget (empty without one); keep it
    // as long as the record is in use.
    MemoryReservation reservation{};
    // With DecodeLimits::keepJpegBytes, a JPEG file's bytes, the very ones
    // decoded (counted in reservation); null otherwise.
    std::shared_ptr<const std::string> originalJpeg{};
};

// What one open of a multi-page file found out about where its pages are,
// so that other opens of the same file (one per decoding thread) go straight
// to a page instead of walking the file again. Made and read by the reader
// of the file's kind.
struct PageIndex {
    std::vector<std::uint64_t> offsets;  // where each page's description begins (TIFF: its directory)
    std::string brokenChain;             // why the page after the last cannot be read; "" when the file ends there
};

class ScanFile {
public:
    virtual ~ScanFile() = default;
    // Pages in the file, at least 1.
    virtual std::uint32_t PageCount() const = 0;
    // Reads page index (0-based, below PageCount()).
    virtual PageResult ReadPage(std::uint32_t index) = 0;
    // What a run's summary should say about the file as a whole, e.g. that a
    // damaged PDF was repaired to be read; empty when there is nothing.
    virtual std::string FileNotice() const { return {}; }
    // What this open learnt about where the pages are, for opening the same
    // file again with OpenScanFile; null for files of one page.
    virtual std::shared_ptr<const PageIndex> Index() const { return nullptr; }
};

enum class ScanFileKind { Tiff, Png, Jpeg, Pdf, Unknown };

struct OpenResult {
    std::unique_ptr<ScanFile> file;
    std::string error;                          // empty when file is set
    ScanFileKind kind = ScanFileKind::Unknown;  // from the first bytes; Unknown when they were not read
};

// The name of a page record's format: "rgb", "gray", "black-white",
// "indexed", or "other".
const char* RecordFormatName(std::int32_t format);

// Opens path. The error says why it is no readable TIFF, PNG, JPEG or PDF
// file: missing, unreadable, empty, of another kind, damaged at its start, or
// a PDF that needs a password.
// known: the Index() of an earlier open of the same file, whose pages are
// then taken as they were (null: the file is walked to find them).
OpenResult OpenScanFile(const std::string& path, const DecodeLimits& limits,
                        std::shared_ptr<const PageIndex> known = nullptr);
