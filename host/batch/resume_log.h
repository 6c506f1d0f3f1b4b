// --resume FILE.jsonl: the JSON Lines that earlier runs of the same job
// wrote, read back as the pages already done, and the log the lines of the
// pages judged now are appended to, so that a run killed at any moment
// starts again where it stopped.
//
//   CheckResumeLog              the log is none of the run's other files
//   ResumeLog::Open             read and lock the log (made when missing), mend it
//   ResumeLog::TakeJudged       whether a page of a file as it is now is judged in it (each record counts once)
//   ResumeLog::DropStaleRecords the records of files that changed since, dropped from the log
//   ResumeLog::Append           one result line, written whole at the end
//   ResumeLog::Finish           the last lines through to the disk, the lock released
//
// What counts as done: a judged page's record ("blank" true or false),
// matched to a task by the file exactly as given ("file_bytes" when the
// record has it, else "file"), the page number, and the file as it is now:
// the record's "pages" must be the file's page count, and its "file_size",
// when it has one (older logs have none), the file's size, and its
// "file_sha256", when it has one, the file's SHA-256. Records that
// disagree with the file (it was replaced, grew, or the record is wrong)
// count for nothing: they are dropped from the log and the file's pages
// judged again, with a note on standard error. Every input is opened to
// be checked so. A file named twice needs two records of a page. Records
// of pages that could not be judged ("error") are dropped when the log is
// opened and those pages tried again; so are the records of a page judged
// both blank and not blank (a contradiction, told on standard error); with
// --prepare=showthrough, so are front sides (odd pages that are not their
// file's last) whose back is not judged in the log, since the back is
// cleaned with its front. A torn last line (no newline at its end, or not
// valid JSON, where it begins as a record does or is NUL bytes) is cut off
// and its page judged again. Any other line that is not a record of
// blankpage makes the log refused, untouched; so does a log that is not a
// regular file (a device, a pipe), which is never read. The log is read up
// to the size it had when opened.
//
// Lines are appended with one write each; the file is written through to
// the disk (fsync) at most a second after a line and at the end.
#pragma once

#include "host/page/page_identity.h"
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

    // Whether a judged record of page (1-based) of file, as it is now (its
    // page count and size), is left; uses it up. The first time a file is
    // asked about, its records that disagree with it are put aside for
    // DropStaleRecords, and a line for standard error telling so goes to
    // Notes.
    bool TakeJudged(const page::FileFacts& file, std::uint32_t page);
    // Pages TakeJudged found done.
    std::uint64_t Skipped() const { return skipped_; }
    // Writes the log anew without the records put aside (when there are
    // any), as Open mends it. A failure in the user's words (Setup) when it
    // cannot.
    page::Status DropStaleRecords();
    // The lines for standard error gathered since the last call.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }

    // Appends line and a newline in one write. An Output failure ("cannot
    // write the results to FILE (--resume): why") once a write failed.
    page::Status Append(const std::string& line);
    // Writes the log through to the disk and closes it; an Output failure
    // when it cannot (ok after a failed Append, which told its failure).
    page::Status Finish();

    const std::string& Path() const { return path_; }

    // The judged records the log holds of one state of a file: its page
    // count and size as the records give them.
    struct PageRecords {
        std::uint32_t count = 0;     // records left to use
        bool blank = false;          // the verdict of the first
        bool contradictory = false;  // another record of the page gave the other verdict
    };
    struct FileState {
        std::uint32_t pages = 0;
        std::uint64_t sizeBytes = 0;                            // kSizeUnknown: the records do not say
        std::string sha256;                                     // "file_sha256"; "": the records do not say
        std::unordered_map<std::uint32_t, PageRecords> judged;  // page -> its records
        // --prepare=showthrough: how many records of a front page may stay, where fewer than all.
        std::unordered_map<std::uint32_t, std::uint32_t> frontsKept;
        bool stale = false;  // disagrees with the file as it is now (TakeJudged)
    };
    static constexpr std::uint64_t kSizeUnknown = UINT64_MAX;

private:
    using Clock = std::chrono::steady_clock;

    ResumeLog(std::string path, std::unique_ptr<system::AppendFile> file)
        : path_(std::move(path)), file_(std::move(file)) {}

    std::string path_;
    std::unique_ptr<system::AppendFile> file_;
    std::unordered_map<std::string, std::vector<FileState>> files_;  // by file as given
    const page::FileFacts* checked_ = nullptr;                       // the file TakeJudged last checked
    bool staleFound_ = false;
    std::vector<std::string> notes_;
    std::uint64_t skipped_ = 0;
    page::Status failed_;  // the write that failed; ok while none has
    Clock::time_point lastSync_ = Clock::now();
};

}  // namespace blankpage::batch
