// --resume FILE.jsonl: the JSON Lines that earlier runs of the same job
// wrote, read back as the pages already done, and the log the lines of the
// pages judged now are appended to, so that a run killed at any moment
// starts again where it stopped.
//
//   CheckResumeLog           the log is none of the run's other files
//   ResumeLog::Open          read and lock the log (made when missing), mend it
//   ResumeLog::DropFinished  leave out the inputs whose every page it holds judged
//   ResumeLog::TakeJudged    whether a page is judged in it (each record counts once)
//   ResumeLog::Append        one result line, written whole at the end
//   ResumeLog::Finish        the last lines through to the disk, the lock released
//
// What counts as done: a judged page's record ("blank" true or false),
// matched to a task by the file exactly as given ("file_bytes" when the
// record has it, else "file") and the page number. A file named twice
// needs two records of a page. Records of pages that could not be judged
// ("error") are dropped when the log is opened and those pages tried
// again; with --prepare=showthrough, so are front sides (odd pages that are
// not their file's last) whose back is not judged in the log, since the
// back is cleaned with its front. A torn last line (no newline at its end,
// or not valid JSON, where it begins as a record does or is NUL bytes) is
// cut off and its page judged again. Any other line that is not a record of
// blankpage makes the log refused, untouched.
//
// Lines are appended with one write each; the file is written through to
// the disk (fsync) at most a second after a line and at the end.
#pragma once

#include "host/page/status.h"
#include "host/system/append_file.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace blankpage::batch {

struct RunPlan;  // host/batch/run_plan.h

// A Usage failure when plan's --resume log is an input file, a list of
// --files-from or the engine script.
page::Status CheckResumeLog(const RunPlan& plan);

class ResumeLog {
public:
    // Opens and locks the log at path, creating it when missing, reads it,
    // and mends it as the index above says (a torn last line cut off; when
    // records are dropped, the others written to a new file that replaces
    // it). pairsSheets: --prepare=showthrough. Lines for standard error
    // telling what was dropped are appended to notes. A failure in the
    // user's words when the log cannot be opened, read or mended, or holds
    // a line that is no record of blankpage (Setup), or is locked by
    // another run (Locked).
    static page::Result<std::unique_ptr<ResumeLog>> Open(const std::string& path, bool pairsSheets,
                                                         std::vector<std::string>* notes);

    // Removes from inputs (in order) every file the log holds a judged
    // record of each page of (its "pages" from its records), using up
    // those records, so the file is not even opened.
    void DropFinished(std::vector<std::string>* inputs);
    // Whether a judged record of page (1-based) of file is left; uses it up.
    bool TakeJudged(const std::string& file, std::uint32_t page);
    // Pages DropFinished and TakeJudged found done.
    std::uint64_t Skipped() const { return skipped_; }

    // Appends line and a newline in one write. An Output failure ("cannot
    // write the results to FILE (--resume): why") once a write failed.
    page::Status Append(const std::string& line);
    // Writes the log through to the disk and closes it; an Output failure
    // when it cannot (ok after a failed Append, which told its failure).
    page::Status Finish();

    const std::string& Path() const { return path_; }

    // The records the log holds of one file.
    struct FileRecords {
        std::uint32_t pages = 0;                                  // the file's page count in its first record
        bool pagesAgree = true;                                   // every record gave the same count
        std::unordered_map<std::uint32_t, std::uint32_t> judged;  // page -> records
    };

private:
    using Clock = std::chrono::steady_clock;

    ResumeLog(std::string path, std::unique_ptr<system::AppendFile> file)
        : path_(std::move(path)), file_(std::move(file)) {}

    std::string path_;
    std::unique_ptr<system::AppendFile> file_;
    std::unordered_map<std::string, FileRecords> files_;
    std::uint64_t skipped_ = 0;
    page::Status failed_;  // the write that failed; ok while none has
    Clock::time_point lastSync_ = Clock::now();
};

}  // namespace blankpage::batch
