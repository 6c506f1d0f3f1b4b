// What blankpage writes: result lines on standard output, error and summary
// lines on standard error, and on a terminal a progress line on standard
// error that the other lines never tear.
//
//   Console::Result     one line of results (stdout, flushed)
//   Console::Error      "blankpage: <text>" on stderr
//   Console::Note       a line on stderr (summaries, script logs)
//   Console::PageDone / ModuleProgress   drive the progress line
//   Console::Finish     remove the progress line
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Console {
public:
    // progress: whether to draw a progress line (stderr is a terminal and
    // --quiet was not given).
    explicit Console(bool progress) : progress_(progress), start_(Clock::now()) {}
    bool ShowsProgress() const { return progress_; }
    ~Console() { Finish(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Result(const std::string& line);
    void Error(const std::string& text);
    void Note(const std::string& line);

    // The pages expected in the whole run, 0 when unknown.
    void SetTotal(std::uint64_t pages) { total_ = pages; }
    // A page was judged (blank or not) or failed.
    void PageDone(bool blank);
    // A progress message of the module for the page being judged ("IsBlankPage:%20").
    void ModuleProgress(const std::string& message);
    void Finish();

private:
    using Clock = std::chrono::steady_clock;

    void Draw(bool force);
    void ClearLine();

    bool progress_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t blank_ = 0;
    int pagePercent_ = 0;
};
