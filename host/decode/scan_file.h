// Reading scanned pages from TIFF, PNG, JPEG, PNM (PBM, PGM, PPM, PAM),
// JPEG 2000 and PDF files into bitmap records.
//
//   OpenScanFile   open a file; its kind comes from its first bytes, not its name
//   KindOfFile     a file's kind from its first bytes alone (what a folder's listing asks)
//   ScanFile       an open file: PageCount, ReadPage, Index, FileNotice
//   OpenResult     the open file, or the failure of why there is none, and its kind
//
// The pages, their limits and their kinds are the page vocabulary of
// host/page/scan_page.h.
//
// Each page becomes a record of the matching format: 1-bit pages format 6
// (a set bit is white), 8-bit gray format 5, palette images format 8 with
// their palette, everything else 24-bit RGB (format 3). Deeper samples are
// reduced to 8 bits, alpha is composited over white, CMYK is converted to
// RGB. The record and its pixel buffer come from AllocBuffer, so the module
// can free them. The resolution comes from the file (TIFF resolution tags,
// PNG pHYs, JPEG density, a PDF image's placement on its page), 300 when it
// has none. Several PNM images one after another are the pages of their file.
//
// A page whose data is damaged or cut short is an error, never a page with
// missing or invented pixels: the decoders' warnings that mean lost data end
// the page with the reason.
#pragma once

#include "host/page/scan_page.h"

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::decode {

class ScanFile {
public:
    virtual ~ScanFile() = default;
    // Pages in the file, at least 1.
    virtual std::uint32_t PageCount() const = 0;
    // Reads page index (0-based, below PageCount()).
    virtual page::PageResult ReadPage(std::uint32_t index) = 0;
    // What a run's summary should say about the file as a whole, e.g. that a
    // damaged PDF was repaired to be read; empty when there is nothing.
    virtual std::string FileNotice() const { return {}; }
    // What this open learnt about where the pages are, for opening the same
    // file again with OpenScanFile; null for files of one page.
    virtual std::shared_ptr<const page::PageIndex> Index() const { return nullptr; }
    // The bytes of the file's pages' pixels at their depths (width x height
    // x bits per pixel / 8, summed: a 1-bit page an eighth of its pixels, a
    // colour one three times them) when the open learnt them on its way (a
    // TIFF file's directories), or can learn them from the file's header
    // (PNG, JPEG); 0 when not known.
    virtual std::uint64_t ListedPixelBytes() const { return 0; }
};

struct OpenResult {
    std::unique_ptr<ScanFile> file;
    page::Status status;                                    // ok when file is set; else an Input failure
    page::ScanFileKind kind = page::ScanFileKind::Unknown;  // from the first bytes; Unknown when they were not read
};

// Opens path. The failure (Input; OutOfMemory) says why it is no readable
// scan file: missing, unreadable, empty, a folder, of another kind (a kind
// the first bytes tell surely is named, with a command that converts it:
// unsupported_kinds.h), damaged at its start, or a PDF that needs a password.
// known: the Index() of an earlier open of the same file, whose pages are
// then taken as they were (null: the file is walked to find them).
// shownName: the file's name in messages when path is where its bytes are
// read from (a copy of standard input: "-"); empty: path.
OpenResult OpenScanFile(const std::string& path, const page::DecodeLimits& limits,
                        std::shared_ptr<const page::PageIndex> known = nullptr, const std::string& shownName = {});

// The kind of the regular file at path, as its first bytes say; Unknown
// when they say none of the kinds read, or the file cannot be read or is
// empty.
page::ScanFileKind KindOfFile(const std::string& path);

}  // namespace blankpage::decode
