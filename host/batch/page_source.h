// The pages of a run (or of a worker process's share of it) in order,
// decoded ahead on decode threads so that the engine's thread only judges:
// while it judges one page, the next ones are being decoded.
//
//   PageSource        decodes the pages given to it (their identities), in the order given
//   PageSource::Add   more pages (a worker's next chunk); Finish: no more will come
//   PageSource::Next  the next page, or the error of a file or page, in order
//   DecodeThreadsFor  how many decode threads a process judging with the engine wants
//
// Memory: the decode threads draw every page's record and scratch from one
// budget (--max-memory; in a worker process, shared with the other
// workers). A page keeps its share until the item that carries it is
// overwritten or destroyed, i.e. until the batch asks for the next page.
// Pages are given memory in their order, so the page the batch waits for
// never waits for pages after it; a page larger than the whole budget is an
// error and the others go on.
//
// Each decode thread opens a file once and goes straight to each of its
// pages by the directory offsets the first open found (PageIndex). With no
// decode thread (a run of one page), Next decodes on the caller's thread.
//
// Time: each page's (--page-timeout, DecodeLimits::pageSeconds) starts as
// its decoding does; a page decoded past it is an error, and what is left
// of it goes with the page to its judging (DecodedPage::secondsLeft).
#pragma once

#include "host/batch/page_tasks.h"
#include "host/decode/scan_file.h"
#include "host/page/page_identity.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace blankpage::batch {

class PageSource {
public:
    // A page, or the error of a file or page, in the order of the run.
    using Item = page::DecodedPage;

    // An empty source: tasks come with Add. decodeThreads: 0 decodes in
    // Next. At most a few pages per thread are decoded ahead of the
    // consumer. maxMemoryBytes: what all decoded pages not yet released may
    // hold together; shared, when not null, is the run's budget across
    // worker processes (not owned; it must outlive the source).
    PageSource(const page::DecodeLimits& limits, unsigned decodeThreads, std::uint64_t maxMemoryBytes,
               page::SharedBudget* shared = nullptr);
    // Every task of tasks (PageTasks::IdOf), then Finish.
    PageSource(const PageTasks& tasks, const page::DecodeLimits& limits, unsigned decodeThreads,
               std::uint64_t maxMemoryBytes);
    // The pages of inputs, listed with PageTasks::List (none beyond the
    // inputs it can list).
    PageSource(const std::vector<std::string>& inputs, const page::DecodeLimits& limits, unsigned decodeThreads,
               std::uint64_t maxMemoryBytes);
    // Stops the decode threads; pages decoded but not taken are freed.
    ~PageSource();
    PageSource(const PageSource&) = delete;
    PageSource& operator=(const PageSource&) = delete;

    // Every task gives its item, also the pages of a file after a page that
    // cut it off (a worker process, whose run's books leave them out).
    // Before the first Next.
    void KeepPagesAfterCuts() { keepAfterCuts_ = true; }
    // Appends pages after those given before; safe from any thread.
    void Add(std::vector<page::PageId> pages);
    // No task will be added any more: Next returns false once all are given.
    void Finish();
    // Tasks given so far, counting a file that cannot be read as one.
    std::uint64_t TotalPages();
    // Tasks added and not yet given by Next.
    std::size_t Pending();
    // The next item; false when every item was given and Finish was
    // called. What *item held is released first (its memory goes back to
    // the budget). After a page whose error makes the rest of its file
    // unreachable, the file's later pages among the tasks are left out.
    bool Next(Item* item);

private:
    struct Slot {
        page::PageId task;
        bool ready = false;
        Item item;
    };

    void Start(unsigned decodeThreads);
    void Work();
    Item Decode(const page::PageId& task, const page::DecodeLimits& limits, std::unique_ptr<decode::ScanFile>* open,
                std::shared_ptr<const page::FileFacts>* openFile) const;
    // Decodes the slot at position under turn, on this thread, its time
    // (--page-timeout) kept in *deadline, which the thread's files read.
    Item DecodeTurn(const page::PageId& task, std::uint64_t turn, page::BudgetTurn* budgetTurn,
                    page::PageDeadline* deadline, std::unique_ptr<decode::ScanFile>* open,
                    std::shared_ptr<const page::FileFacts>* openFile);

    // First, so that it outlives the reservations of the slots.
    page::MemoryBudget budget_;
    page::DecodeLimits limits_;
    std::deque<Slot> slots_;   // from position base_ on
    std::uint64_t base_ = 0;   // the position of slots_.front()
    std::uint64_t added_ = 0;  // positions given to tasks so far
    std::size_t window_;
    std::uint64_t nextTask_ = 0;                           // the next position a decode thread takes (under mutex_)
    std::uint64_t cursor_ = 0;                             // the next position Next gives
    std::shared_ptr<const page::FileFacts> unusableFile_;  // held, so that no later file takes its address
    bool finished_ = false;
    bool keepAfterCuts_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable taskFree_, slotReady_;
    std::vector<std::thread> threads_;
    // The caller's own open file, without decode threads.
    std::unique_ptr<decode::ScanFile> callerOpen_;
    std::shared_ptr<const page::FileFacts> callerOpenFile_;
    page::BudgetTurn callerTurn_{};
    page::PageDeadline callerDeadline_;
};

// Decode threads for each process that judges with one engine: cores is
// what the run may use (system::UsableCores), pages what the process
// will judge, processes how many judge side by side (1, or --jobs). The
// cores beside the processes' engine threads, shared out, 1 to 4 per
// process; none for a single page (Next decodes it).
unsigned DecodeThreadsFor(unsigned cores, std::uint64_t pages, unsigned processes);

}  // namespace blankpage::batch
