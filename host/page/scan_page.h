// The page and file vocabulary of the host: what a page read from a scan
// file is, where it came from, and the limits it is read under (a page's
// identity in a run: page_identity.h).
//
//   ScanFileKind   TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF, as a file's first bytes say
//   PixelSource    whether a page's pixels are the file's own image or a rendering
//   PageIndex      where a file's pages are, learnt by one open, for the next opens
//   DecodeLimits   the pixel limit, the resolution override, the memory budget and limit, the page's time, the drawer
//   MemoryLimitOf  the memory limit (--max-memory) a file is read under
//   PageRecord     a page's record, which frees its pixels when it goes
//   PageResult     one page read: a record, or the failure of why there is none; how it is shown
//   PixelSourceName / RecordFormatName / ScanFileKindName   the names reports, scripts and messages use
//   kDefaultMaxPixels, kDefaultResolution, kDefaultMaxMemoryBytes   the limits a run starts from
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "host/page/memory_budget.h"
#include "host/page/page_deadline.h"
#include "host/page/page_turn.h"
#include "host/page/status.h"
#include "host/page/stored_tiff_page.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::page {

// A scan file's kind, as its first bytes say; Unknown when they say none.
// Unknown stays last (a worker checks the kinds it is sent against it).
enum class ScanFileKind { Tiff, Png, Jpeg, Pdf, Pnm, Jpeg2000, Unknown };

// Pages of more pixels than this are refused unless the limit is raised:
// 16384 x 16384, an A3 page at 1200 dpi with room to spare.
constexpr std::uint64_t kDefaultMaxPixels = 268435456;

// The resolution of a page whose file gives none, in dots per inch.
constexpr std::uint32_t kDefaultResolution = 300;

// What all decoders may hold at once unless --max-memory says otherwise.
constexpr std::uint64_t kDefaultMaxMemoryBytes = std::uint64_t{2} << 30;

struct DecodeLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;  // width * height of a page, at most
    std::uint32_t resolution = 0;                 // dpi for every page; 0: from the file
    // The budget a page's record and scratch are reserved from, and the
    // page's turn in it; null: no budget. Not owned; it must outlive the
    // files opened with these limits.
    const BudgetTurn* memory = nullptr;
    // --max-memory, which also bounds what a PDF file's structure and a
    // page's content may inflate to: the budget's limit when a budget is
    // given, this otherwise (the listing of a run's pages reserves nothing).
    std::uint64_t maxMemoryBytes = kDefaultMaxMemoryBytes;
    // Keep a JPEG file's bytes with its page (PageResult::originalJpeg), for
    // a PDF output that stores them as they are.
    bool keepJpegBytes = false;
    // The time one page may take, in seconds (--page-timeout); 0: no limit.
    double pageSeconds = 0;
    // The deadline of the page being read now, which whoever reads the
    // pages starts from pageSeconds before each page (as it sets the turn
    // of memory), and the readers check between rows and move on by their
    // waits for memory; null: no limit. Not owned, like memory.
    PageDeadline* deadline = nullptr;
    // The program that draws rendered PDF pages in a process of its own
    // (the drawer, host/decode/pdf_drawer.h), this one in its hidden mode;
    // "": they are drawn in this process.
    std::string drawer;
    // The password of encrypted PDF inputs (--password-file): the user or
    // owner password; "" tries the empty user password only. Never told.
    std::string password;
    // The run writes a TIFF output: keep a TIFF page's stored data when the
    // output copies it (PageResult::storedTiff, CopiesStoredTiff), and count
    // the turned copy of a page shown turned that the output is written from.
    bool keepTiffData = false;
};

// The memory limit of limits: its budget's, else limits.maxMemoryBytes.
inline std::uint64_t MemoryLimitOf(const DecodeLimits& limits) {
    return limits.memory != nullptr && limits.memory->budget != nullptr ? limits.memory->budget->LimitBytes()
                                                                        : limits.maxMemoryBytes;
}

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

// One page read: a record, or the failure of why there is none (data: it
// travels to the books, which report it).
struct PageResult {
    PageRecord record;
    Status status;              // ok when record is set; else an Input failure (OutOfMemory, Cancelled)
    bool fileUnusable = false;  // the pages after this one cannot be reached either
    PixelSource source = PixelSource::Image;
    // The record's share of the memory budget (empty without one); keep it
    // as long as the record is in use.
    MemoryReservation reservation{};
    // With DecodeLimits::keepJpegBytes, a JPEG file's bytes, the very ones
    // decoded (counted in reservation); null otherwise.
    std::shared_ptr<const std::string> originalJpeg{};
    // A PDF page's annotations other than links, form widgets and pop-ups
    // (notes, attachments, stamps...): their subtypes ("FileAttachment"),
    // once each, in the order they come; empty for other pages.
    std::vector<std::string> annotations{};
    // With DecodeLimits::keepTiffData, a TIFF page's strips or tiles as
    // stored, with their tags (counted in reservation), when a TIFF output
    // copies them; null otherwise.
    std::shared_ptr<const StoredTiffPage> storedTiff{};
    // How the record is turned to show the page (page_turn.h): a PDF page's
    // /Rotate and its image's placement, a TIFF page's Orientation; the
    // identity for a rendering (drawn turned) and for PNG and JPEG files.
    PageTurn shown{};
};

// What one open of a multi-page file found out about where its pages are,
// so that other opens of the same file (one per decoding thread) go straight
// to a page instead of walking the file again. Made and read by the reader
// of the file's kind.
struct PageIndex {
    std::vector<std::uint64_t> offsets;  // where each page's description begins (TIFF: its directory)
    Status brokenChain;                  // why the page after the last cannot be read; ok when the file ends there
    std::uint64_t pixelBytes = 0;        // the pages' pixels at their depths, in bytes, summed (0: not counted)
};

// The name of a page record's format: "rgb", "gray", "black-white",
// "indexed", or "other".
const char* RecordFormatName(std::int32_t format);

// The name of a scan file's kind in messages: "TIFF", "PNG", "JPEG", "PDF",
// "PNM" (PBM, PGM, PPM and PAM), "JPEG 2000", or "unknown".
const char* ScanFileKindName(ScanFileKind kind);

}  // namespace blankpage::page
