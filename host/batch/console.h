// What blankpage writes: result lines on standard output, error and summary
// lines on standard error, and on a terminal a progress line on standard
// error that the other lines never tear. Standard output is checked at
// every write: results that cannot be written stop the run.
//
//   Console::Result     one line of results (stdout, flushed and checked)
//   Console::CopyResultsTo   a second home for every result line (--resume's log)
//   Console::PutResultsOnStandardError   result lines on stderr (stdout carries a page output)
//   Console::Tell       "blankpage: <text>" on stderr (errors, summaries)
//   Console::Note       a line on stderr (summaries, script logs)
//   Console::PageDone / ModuleProgress   drive the progress line
//   Console::Finish     remove the progress line
//   CloseStandardOutput the last check of stdout, at the end of main: the outcome it leaves
//   TellStandardError   a message of the program on stderr, its name first (judge::ProgramLine)
#pragma once

#include "host/page/status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace blankpage::batch {

class Console {
public:
    // progress: whether to draw a progress line (stderr is a terminal and
    // --quiet was not given).
    explicit Console(bool progress) : progress_(progress), start_(Clock::now()) {}
    bool ShowsProgress() const { return progress_; }
    ~Console() { [[maybe_unused]] const page::Status finished = Finish(); }  // Finish tells a failure itself
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Writes line and a newline to stdout and flushes it, after clearing the
    // progress line (stdout and stderr may be one terminal). A Results
    // failure when stdout cannot be written (a full disk, a closed pipe):
    // the first failure is reported on stderr, and nothing more goes to
    // stdout.
    page::Status Result(const std::string& line);
    // Whether a result could not be written.
    bool ResultsFailed() const { return resultsFailed_; }
    // Every later result line goes to copy first, then to stdout. A copy
    // that fails stops the results as a failed stdout does: its message is
    // reported on stderr, and nothing more is written.
    using ResultCopy = std::function<page::Status(const std::string& line)>;
    void CopyResultsTo(ResultCopy copy) { copy_ = std::move(copy); }
    // Result lines go to stderr instead (a page output is written to stdout).
    void PutResultsOnStandardError() { resultsOnStandardError_ = true; }
    // "blankpage: <text>" on stderr, as Note writes it.
    void Tell(const std::string& text);
    void Note(const std::string& line);

    // The pages expected in the whole run, 0 when unknown.
    void SetTotal(std::uint64_t pages) { total_ = pages; }
    // A page was judged (blank or not) or failed.
    void PageDone(bool blank);
    // A progress message of the module for the page being judged ("IsBlankPage:%20").
    void ModuleProgress(const std::string& message);
    // Clears the progress line and flushes stdout; a Results failure
    // (reported) when the results could not all be written.
    page::Status Finish();

private:
    using Clock = std::chrono::steady_clock;

    void Draw(bool force);
    void ClearLine();
    // Stops the results after a failed write: reported once, its Results failure.
    page::Status ResultsFailure(int errorNumber);

    bool progress_;
    bool resultsOnStandardError_ = false;
    ResultCopy copy_;
    bool drawn_ = false;
    bool resultsFailed_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t blank_ = 0;
    bool judging_ = false;  // the module reported progress on a page not yet done
    int pagePercent_ = 0;
};

// Flushes and closes stdout at the very end of the program. When that
// fails and no Console reported it before, reports it on stderr. Returns
// outcome (the run's), or a Results failure when stdout failed and outcome
// was ok.
page::Status CloseStandardOutput(page::Status outcome);

// judge::ProgramLine(text) and a newline on stderr, flushed: for messages written
// where no Console is at hand (usage errors, a worker process).
void TellStandardError(const std::string& text);

}  // namespace blankpage::batch
