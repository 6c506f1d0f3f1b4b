// The pages of a run as a list of tasks: every input opened once to count
// its pages, then one task for each (file, page) in input order. The one
// place that says which pages a run judges: the in-process page source,
// the worker processes' chunks and the run's books all read it, and a
// filter (an earlier run's pages to skip, a shard of the inputs) edits it
// before the run starts. Each file's facts are made here, once, and every
// page's identity (page::PageId) shares them.
//
//   PageTask           one page of one file (or the error of a file that cannot be read)
//   PageTasks::List    open every input and list its pages
//   PageTasks::Keep    drop the tasks a filter rejects (before the run starts)
//   PageTasks::IdOf    the identity of a task's page
//   PageTasks::PixelBytesToJudge  the bytes of the tasks' pages' pixels, as far as the listing learnt
#pragma once

#include "host/batch/input_sources.h"
#include "host/decode/scan_file.h"
#include "host/page/page_identity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::batch {

// The pixel bytes taken for a page whose size the listing did not learn (a
// PDF page, a file that cannot be read): a 1-bit A4 page at 300 dpi, 2480 x
// 3508 bits, the cheapest page to judge, so that such pages take no more
// workers than pages of a known size would.
constexpr std::uint64_t kAssumedPageBytes = std::uint64_t{2480} * 3508 / 8;

struct PageTask {
    std::uint32_t file = 0;   // index into PageTasks::Files()
    std::uint32_t index = 0;  // 0-based page in the file
};

class PageTasks {
public:
    PageTasks() = default;
    // Opens every input once (OpenScanFile with limits, without a memory
    // budget) and lists one task for each of its pages; a file that cannot
    // be opened, or that runs out of memory while it is listed, is one task,
    // its failure. sources (may be null): where inputs are read from when
    // not from their names, and the failures of those known not to open.
    // Beyond 2^32 - 1 inputs, more than the run can number, an OutOfMemory
    // failure ("too many input files"). hashContents: each file that opens
    // is also read whole for its SHA-256, in input order on a thread of the
    // list's own while the run goes on (FileFacts::Sha256 waits for it).
    static page::Result<PageTasks> List(const std::vector<std::string>& inputs, const page::DecodeLimits& limits,
                                        const InputSources* sources = nullptr, bool hashContents = false);

    const std::vector<std::shared_ptr<const page::FileFacts>>& Files() const { return files_; }
    const std::vector<PageTask>& Tasks() const { return tasks_; }
    const page::FileFacts& FileOf(const PageTask& task) const { return *files_[task.file]; }
    std::size_t Size() const { return tasks_.size(); }
    // The page of the task at position (below Size()): its file's facts,
    // its number (0 for a file that cannot be read), position as its task.
    page::PageId IdOf(std::uint64_t position) const;

    // The bytes of the tasks' pages' pixels (ScanFile::ListedPixelBytes):
    // each file's own average where the listing counted them
    // (FileFacts::pixelBytes), kAssumedPageBytes a page elsewhere (a file
    // that cannot be read too).
    std::uint64_t PixelBytesToJudge() const;

    // Keeps only the tasks for which keep(task, file) is true, in their order.
    void Keep(const std::function<bool(const PageTask&, const page::FileFacts&)>& keep);

private:
    class ContentHasher;

    std::vector<std::shared_ptr<const page::FileFacts>> files_;
    std::vector<PageTask> tasks_;
    std::shared_ptr<ContentHasher> hasher_;  // with hashContents; its end stops it
};

}  // namespace blankpage::batch
