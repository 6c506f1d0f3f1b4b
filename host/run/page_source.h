// The pages of a run in input order, decoded ahead on worker threads so
// that the engine's thread only judges: while it judges one page, the next
// ones are being decoded.
//
//   PageSource        opens every input once to count its pages (leaving out
//                     those a filter skips), then decodes ahead
//   PageSource::Next  the next page, or the error of a file or page, in order,
//                     with the file's kind and, once per file, its notice
//
// Memory: the workers draw every page's record and scratch from one budget
// (--max-memory). A page keeps its share until the item that carries it is
// overwritten or destroyed, i.e. until the batch asks for the next page.
// Pages are given memory in their order, so the page the batch waits for
// never waits for pages after it; a page larger than the whole budget is an
// error and the others go on.
//
// Each worker opens a file once and goes straight to each of its pages by
// the directory offsets the first open found (PageIndex).
#pragma once

#include "host/decode/scan_file.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PageSource {
public:
    struct Item {
        std::string file;
        std::size_t input = 0;     // the file's place among the inputs, from 0
        std::uint32_t number = 0;  // 1-based page number; 0: the file itself could not be read
        std::uint32_t pages = 0;   // pages in the file
        PageResult page;           // the record, or why there is none
        std::string fileError;     // with number 0
        double decodeMs = 0;
        ScanFileKind kind = ScanFileKind::Unknown;  // the file's kind, as its first open found it
        // What the file's first open had to say about it as a whole (a
        // damaged PDF repaired, ScanFile::FileNotice), on the file's first
        // item only; empty otherwise.
        std::string fileNotice;
    };

    // Whether a page (the file as given, its 1-based number) is left out
    // of the run: --resume's pages judged before.
    using PageFilter = std::function<bool(const std::string& file, std::uint32_t page)>;

    // workers: decoding threads (at least 1 is started). At most a few
    // pages per worker are decoded ahead of the consumer. maxMemoryBytes:
    // what all decoded pages not yet released may hold together. skip,
    // when set, is asked once for every page of every file that opens, in
    // input order, and leaves out the pages it returns true for.
    PageSource(const std::vector<std::string>& inputs, const DecodeLimits& limits, unsigned workers,
               std::uint64_t maxMemoryBytes, const PageFilter& skip = {});
    // Stops the workers; pages decoded but not taken are freed.
    ~PageSource();
    PageSource(const PageSource&) = delete;
    PageSource& operator=(const PageSource&) = delete;

    // Pages the inputs announce, counting a file that cannot be read as one.
    std::uint64_t TotalPages() const { return tasks_.size(); }
    // The next item; false when every item was given. What *item held is
    // released first (its memory goes back to the budget). After a page
    // whose error makes the rest of its file unreachable, the file's later
    // pages are left out.
    bool Next(Item* item);

    // Worker threads for this machine: one fewer than its cores, 1 to 4.
    static unsigned DefaultWorkers();

private:
    struct Task {
        std::size_t file;      // index into files_
        std::uint32_t index;   // 0-based page
    };
    struct FileFacts {
        std::string path;
        std::uint32_t pages = 0;
        std::string error;     // OpenScanFile's, when it could not be opened
        std::shared_ptr<const PageIndex> index;  // where the pages are, for the workers' opens
        ScanFileKind kind = ScanFileKind::Unknown;
        std::string notice;    // the first open's FileNotice
    };
    struct Slot {
        bool ready = false;
        Item item;
    };

    void Work();
    Item Decode(std::size_t taken, const DecodeLimits& limits, std::unique_ptr<ScanFile>* open,
                std::size_t* openFile) const;

    // First, so that it outlives the reservations of the slots.
    MemoryBudget budget_;
    DecodeLimits limits_;
    std::vector<FileFacts> files_;
    std::vector<Task> tasks_;
    std::vector<Slot> slots_;
    std::size_t window_;
    std::size_t nextTask_ = 0;   // the next task a worker takes (under mutex_)
    std::size_t cursor_ = 0;     // the next slot Next gives
    std::size_t unusableFile_ = static_cast<std::size_t>(-1);
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable taskFree_, slotReady_;
    std::vector<std::thread> workers_;
};
