// What the readers share: new page records with their checks, the memory
// budget, scratch buffers, the end of a decode step, single-page files.
//
//   PageError            the failure of a page that cannot be read, in the user's words
//   PageBytes            the bytes of a record of a format and size, within the limits
//   NewPageRecord        a zero-filled record of a format and size, within the limits
//   ReservePageMemory    a page's bytes from the budget of the limits, if any
//   OutOfTime            whether the page being read is past its time (--page-timeout), and its failure
//   ScratchBuffer        zero-filled decoding scratch whose untouched pages cost nothing
//   DotsPerInch          the record resolution from a file's value and unit
//   RunDecode            a decode step as a page result, running out of memory included
//   OpenSinglePageFile   a file of one page, decoded each time it is read
#pragma once

#include "bitmap/record_owner.h"
#include "host/decode/scan_file.h"

#include <functional>
#include <string>

namespace blankpage::decode {

// An Input failure: the page (or file) cannot be read, for message.
inline page::Status PageError(std::string message) { return page::Status(page::Failure::Input, std::move(message)); }

// A record of format (3, 5, 6 or 8) and the sizes, rows without padding, its
// buffer zero-filled, resolution limits.resolution when set, else
// fileResolution (0: none, then kDefaultResolution). An Input failure when
// a side is 0, the page has more than limits.maxPixels pixels or it does
// not fit a record (a row or the buffer beyond 2^31 - 1 bytes, the most a
// 32-bit engine can address); OutOfMemory when memory is short.
page::Result<page::PageRecord> NewPageRecord(std::int32_t format, std::uint64_t width, std::uint64_t height,
                                             std::uint32_t fileResolution, const page::DecodeLimits& limits);

// The checks of NewPageRecord without allocating: the record's pixel bytes,
// or the Input failure.
page::Result<std::uint64_t> PageBytes(std::int32_t format, std::uint64_t width, std::uint64_t height,
                                      const page::DecodeLimits& limits);

// Reserves bytes (a page's record and scratch together) from the budget of
// limits.memory for its current turn, waiting for other pages to give
// memory back when needed (the page's deadline, limits.deadline, moves on
// by the wait). Without a budget, ok and *reservation stays empty. A
// failure (MemoryBudget::Reserve) when the page can never fit.
page::Status ReservePageMemory(const page::DecodeLimits& limits, std::uint64_t bytes,
                               page::MemoryReservation* reservation);

// The page being read under limits is past its time (limits.deadline):
// true with *failure set ("the page took longer than 2 seconds to be
// decoded (--page-timeout)"); false while it has time left, or has no
// limit. The readers ask between rows or strips.
inline bool OutOfTime(const page::DecodeLimits& limits, page::Status* failure) {
    if (limits.deadline == nullptr || !limits.deadline->Passed()) return false;
    *failure = limits.deadline->Exceeded("decoded");
    return true;
}

// Decoding scratch from AllocBuffer (zero-filled; pages never written cost
// no resident memory).
using ScratchBuffer = std::unique_ptr<std::uint8_t[], BufferDeleter>;
// bytes of scratch, or null when memory is short or bytes do not fit a size_t.
ScratchBuffer NewScratch(std::uint64_t bytes);

// Dots per inch for a resolution given per inch (perCentimetre false) or
// per centimetre, rounded; 0 when the value is not a usable resolution
// (not positive, not finite, or beyond 1,000,000 dpi).
std::uint32_t DotsPerInch(double value, bool perCentimetre);

// Runs decode, which returns ok when the page is in record, else its
// failure (whose message, when it knows none, becomes fallback), and gives
// the page or its failure. Running out of memory (std::bad_alloc from an
// allocation inside) is a failure of its own, OutOfMemory.
page::PageResult RunDecode(const std::function<page::Status()>& decode, page::PageRecord& record, const char* fallback);

// A file of one page, which read decodes; pixels, when given, tells the
// page's pixels from the file's header (ScanFile::ListedPixelBytes), read only
// when they are asked for.
using ReadSinglePage = page::PageResult (*)(const std::string& path, const page::DecodeLimits& limits);
using SinglePageBytes = std::uint64_t (*)(const std::string& path);
OpenResult OpenSinglePageFile(const std::string& path, const page::DecodeLimits& limits, ReadSinglePage read,
                              SinglePageBytes pixels = nullptr);

}  // namespace blankpage::decode
