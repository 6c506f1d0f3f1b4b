// Which page of a run a record, a result or an error is about: one
// identity, made when the run lists its pages and carried by reference from
// the decoding to the books, the outputs and the report. The file's facts
// are shared, never copied: every page of a file points at the same ones.
//
//   FileFacts     what the first open of an input found: its path (and where it is read), place, pages, kind, index,
//                 its content hash (Sha256),
//   notice, failure PageId        one page of a run: its file's facts, its number, its task DecodedPage   a page of a
//   run as decoded for judging, or the error of its file or page
#pragma once

#include "host/page/scan_page.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>

namespace blankpage::page {

struct FileFacts {
    std::string path;  // as given, the file's name in results and messages ("-": standard input)
    // Where the file's bytes are read from when that is not path: the copy
    // of standard input or of a pipe (a path this process and its workers
    // open); empty: path itself.
    std::string source;
    std::size_t input = 0;        // the file's place among the run's inputs, from 0
    std::uint32_t pages = 0;      // pages in the file; 1 for a file that cannot be read (its failure is its one item)
    std::uint64_t sizeBytes = 0;  // the file's size when its pages were counted (0 when it could not be told)
    // The place of the file's page 1 among the pages of all the run's
    // inputs in input order, from 0 (a file that cannot be read counts its
    // one item): --duplex counts the sheets from it.
    std::uint64_t firstRunPage = 0;
    // The SHA-256 of its bytes as 64 hex digits, when the run asked for it
    // (records in JSON, --report, --decisions) and the file could be read;
    // else "". Known at once (sha256), or made on a background thread while
    // the run goes on (pendingSha256): read it through Sha256().
    std::string sha256;
    std::shared_future<std::string> pendingSha256;
    Status status;                           // why the file could not be opened; ok when it was
    std::shared_ptr<const PageIndex> index;  // where the pages are, for later opens (null for one-page files)
    ScanFileKind kind = ScanFileKind::Unknown;
    std::string notice;  // what the first open had to say about the file as a whole (ScanFile::FileNotice)
    // Its pages' pixels as bytes at their depths, summed, when the listing
    // learnt them (ScanFile::ListedPixelBytes); 0: not known.
    std::uint64_t pixelBytes = 0;

    // The path the file's bytes are opened at: source, else path.
    const std::string& ReadPath() const { return source.empty() ? path : source; }
    // The SHA-256, waiting for it while it is being made; "" when none.
    const std::string& Sha256() const {
        if (!pendingSha256.valid()) return sha256;
        const std::shared_future<std::string> own = pendingSha256;  // a copy per thread that waits
        return own.get();
    }
};

struct PageId {
    std::shared_ptr<const FileFacts> file;
    std::uint32_t number = 0;  // 1-based page number in the file; 0: the file itself could not be read
    std::uint64_t task = 0;    // the page's place among the run's tasks

    const std::string& Path() const { return file->path; }
    // The page's place among the pages of all the run's inputs, from 0.
    std::uint64_t RunPage() const { return file->firstRunPage + (number == 0 ? 0 : number - 1); }
    // The file's notice on its first item (page 1, or the file's error);
    // "" on the others, so that it is told once.
    const std::string& Notice() const {
        static const std::string kNone;
        return number <= 1 ? file->notice : kNone;
    }
};

// A page of a run (or of a worker process's share of it) as decoded for
// judging: its record, or the failure of the page or of its whole file
// (id.number 0: id.file->status).
struct DecodedPage {
    PageId id;
    PageResult page;  // the record, or why there is none
    double decodeMs = 0;
    // What is left of the page's time (--page-timeout) for judging, in
    // seconds: the limit less what decoding used; infinity without a limit.
    double secondsLeft = std::numeric_limits<double>::infinity();
    // Memory ran out while the page was decoded, and again while its
    // failure was told: the thread that takes the page tells it.
    bool outOfMemoryUntold = false;
};

}  // namespace blankpage::page
