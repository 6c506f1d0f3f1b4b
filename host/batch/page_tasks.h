// The pages of a run as a list of tasks: every input opened once to count
// its pages, then one task for each (file, page) in input order. The one
// place that says which pages a run judges: the in-process page source,
// the worker processes' chunks and the run's books all read it, and a
// filter (an earlier run's pages to skip, a shard of the inputs) edits it
// before the run starts.
//
//   FileFacts          what the first open of an input found: pages, kind, index, notice, error
//   PageTask           one page of one file (or the error of a file that cannot be read)
//   PageTasks::List    open every input and list its pages
//   PageTasks::Keep    drop the tasks a filter rejects (before the run starts)
#pragma once

#include "host/decode/scan_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::batch {

struct FileFacts {
    std::string path;
    std::size_t input = 0;    // the file's place among the inputs, from 0
    std::uint32_t pages = 0;  // pages in the file; 1 for a file that cannot be read (its error is its one item)
    std::string error;        // OpenScanFile's, when the file could not be opened
    std::shared_ptr<const page::PageIndex> index;  // where the pages are, for later opens (null for one-page files)
    page::ScanFileKind kind = page::ScanFileKind::Unknown;
    std::string notice;  // the first open's FileNotice, given with the file's first page
};

struct PageTask {
    std::uint32_t file = 0;   // index into PageTasks::Files()
    std::uint32_t index = 0;  // 0-based page in the file
};

class PageTasks {
public:
    PageTasks() = default;
    // Opens every input once (OpenScanFile with limits, without a memory
    // budget) and lists one task for each of its pages; a file that cannot
    // be opened is one task, its error. Throws std::length_error beyond
    // 2^32 - 1 inputs.
    static PageTasks List(const std::vector<std::string>& inputs, const page::DecodeLimits& limits);

    const std::vector<FileFacts>& Files() const { return files_; }
    const std::vector<PageTask>& Tasks() const { return tasks_; }
    const FileFacts& FileOf(const PageTask& task) const { return files_[task.file]; }
    std::size_t Size() const { return tasks_.size(); }

    // Keeps only the tasks for which keep(task, file) is true, in their order.
    void Keep(const std::function<bool(const PageTask&, const FileFacts&)>& keep);

private:
    std::vector<FileFacts> files_;
    std::vector<PageTask> tasks_;
};

}  // namespace blankpage::batch
