// This process's drawer (pdf_drawer_process.h), seen from the PDF renderer:
// started with the first page drawn through it, kept while it answers,
// ended when a page's time runs out, when it breaks (a crash, memory
// exhausted in Poppler) or when the run is asked to stop, and started
// anew for the next page. Whatever happens in it is that page's error.
//
//   DrawerSetup                    the program to start, the memory the drawer may allocate
//   DrawerSetupOf                  the setup a reader's limits ask for (none: draw in this process)
//   PdfDrawer::Shared              this process's drawer
//   PdfDrawer::Ready               whether there is one, starting it if need be
//   PdfDrawer::Measure / Draw      a page's size; a page drawn straight into a new record
//
// One request at a time: a page waits while the drawer draws another, and
// that wait is none of its time (its deadline moves on). The pixels go
// straight from Poppler's image in the drawer into the record, copied once
// by the system (system::CopyFromProcess), or, where that is refused,
// through the drawer's socket, with no buffer on either side. Failures, in the user's words (the page's, not the
// run's): Input "the page took longer than 2 seconds to be drawn (--page-timeout)", "the PDF renderer's process ended
// while it drew the page (killed by signal 6 (Aborted)) ..."; OutOfMemory when Poppler ran out of the drawer's memory;
// Cancelled when the run was asked to stop (the first request kills the drawer: system::KillAtStopRequest); and the
// renderer's own (poppler_pages.h).
#pragma once

#include "host/decode/poppler_pages.h"
#include "host/page/scan_page.h"
#include "host/system/worker_processes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace blankpage::decode {

struct DrawerRequest;  // pdf_drawer_protocol.h
struct DrawerReply;

struct DrawerSetup {
    std::string executable;            // blankpage, started in its drawer mode; "": no drawer
    std::uint64_t dataLimitBytes = 0;  // what the drawer may allocate; 0: no limit
};

// What Poppler may take in the drawer beyond the pages' own memory, which
// the budget holds: its document state, fonts and caches.
constexpr std::uint64_t kDrawerAllowanceBytes = std::uint64_t{256} << 20;

// The drawer limits asks for: limits.drawer, allowed the whole memory
// limit (page::MemoryLimitOf: --max-memory) and kDrawerAllowanceBytes.
// executable "" when limits.drawer is, or this system starts no processes.
DrawerSetup DrawerSetupOf(const page::DecodeLimits& limits);

class PdfDrawer {
public:
    // Test-only: the pixels of the pages drawn from now on come through the
    // socket, as where the system refuses to copy them (true), or are
    // copied again where it allows (false).
    static void SendPixelsThroughTheSocketForTesting(bool socket);

    // This process's drawer, none started yet.
    static PdfDrawer& Shared();
    // Ends the drawer, if one runs, and reaps it.
    ~PdfDrawer();
    PdfDrawer(const PdfDrawer&) = delete;
    PdfDrawer& operator=(const PdfDrawer&) = delete;

    // Whether a drawer of setup runs now or could be started; false when
    // setup names none or it cannot be started (the page is drawn in this
    // process). deadline (null: none) moves on by the wait for the drawer.
    bool Ready(const DrawerSetup& setup, page::PageDeadline* deadline);
    // The size of page index of the PDF file at path (opened with
    // password: DecodeLimits::password), measured in the drawer by deadline
    // (null: none).
    page::Result<PagePoints> Measure(const DrawerSetup& setup, const std::string& path, const std::string& password,
                                     std::uint32_t index, page::PageDeadline* deadline);
    // Page index drawn at dpi in the drawer by deadline; its pixels read
    // straight into the record newRecord(width, height) gives (a format 5
    // record of that size, rows without padding), or its failure, which
    // ends the drawer. The record, or the failure.
    using NewRecord = std::function<page::Result<page::PageRecord>(std::uint32_t width, std::uint32_t height)>;
    page::Result<page::PageRecord> Draw(const DrawerSetup& setup, const std::string& path, const std::string& password,
                                        std::uint32_t index, std::uint32_t dpi, page::PageDeadline* deadline,
                                        const NewRecord& newRecord);

private:
    PdfDrawer() = default;
    // Starts the drawer when none runs; false with *why when it cannot.
    bool StartLocked(const DrawerSetup& setup, std::string* why);
    // Ends the drawer (killed first when kill), reaped: how it ended.
    system::ProcessEnd EndLocked(bool kill);
    // The failure of a drawer that stopped answering: the run's stop, the
    // page's time, or its end.
    page::Status LostLocked(bool timedOut, const page::PageDeadline* deadline);
    // The failure of a drawer that ran out of memory, reaped as it ends itself.
    page::Status ReplacedLocked();
    // Measure's and Draw's start: waits its turn (none of the page's time:
    // deadline moves on by the wait), starts the drawer when none runs,
    // sends it request and reads its reply into *reply by the deadline.
    // *lock holds the drawer on return, whatever the outcome. The failure
    // when the drawer cannot start, stopped answering (then ended) or
    // refused the request; ok with any other answer, for the caller to judge.
    page::Status Ask(const DrawerSetup& setup, const DrawerRequest& request, page::PageDeadline* deadline,
                     std::unique_lock<std::mutex>* lock, DrawerReply* reply);

    std::mutex mutex_;  // one request at a time
    int pid_ = -1;
    int channel_ = -1;
    std::uint64_t limitBytes_ = 0;  // the running drawer's
    bool copyAllowed_ = true;       // system::CopyFromProcess works here (until it is refused)
};

}  // namespace blankpage::decode
