// Console: plain stdio, one flush per line, every write to stdout checked.
#include "host/batch/console.h"

#include "host/judge/page_report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blankpage::batch {

namespace {

// Draws that come sooner than this after the last one are skipped unless forced, so a fast run
// does not spend its time on the terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr const char* kProgressPrefix = "IsBlankPage:%";

// Set once a failure to write stdout was reported, so that it is told once.
std::atomic<bool> resultsFailureReported{false};

// The failure of standard output, told unless it was told before.
page::Status ReportResultsFailure(int errorNumber) {
    // An errno of 0 means the C library gave no reason, and the message then says only "write
    // error".
    const page::Status failure(page::Failure::Results,
                               std::string("cannot write the results to standard output: ") +
                                   (errorNumber != 0 ? std::strerror(errorNumber) : "write error"));
    // exchange returns the old value, so only the first caller prints. The flag is outside Console
    // because CloseStandardOutput reports the same failure after the Console may be gone.
    if (!resultsFailureReported.exchange(true)) TellStandardError(failure.message());
    return failure;
}

// The results failed before, told then.
page::Status ResultsFailedBefore() { return page::Status(page::Failure::Results, ""); }

}  // namespace

page::Status Console::Result(const std::string& line) {
    if (resultsFailed_) return ResultsFailedBefore();
    ClearLine();
    // The copy comes before stdout: a line that reaches stdout was first accepted by the copy, and
    // one the copy refused is never printed.
    if (copy_) {
        page::Status copied = copy_(line);
        if (!copied.ok()) {
            resultsFailed_ = true;
            Tell(copied.message());
            return copied;
        }
    }
    if (resultsOnStandardError_) {
        Note(line);  // standard output carries a page output's file
        return {};
    }
    // Cleared so that a stale error from an earlier call is not reported. The && chain stops at
    // the first step that fails, which leaves errno as that step set it.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written) return ResultsFailure(errno);
    return {};
}

page::Status Console::ResultsFailure(int errorNumber) {
    resultsFailed_ = true;
    ClearLine();
    return ReportResultsFailure(errorNumber);
}

void Console::Tell(const std::string& text) { Note(judge::ProgramLine(text)); }

void Console::Note(const std::string& line) {
    // This also sets drawn_ to false, so the next Draw redraws at once instead of waiting out
    // kRedrawInterval.
    ClearLine();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Console::PageDone(bool blank) {
    ++done_;
    if (blank) ++blank_;
    judging_ = false;
    pagePercent_ = 0;
    // Forced on the last page so that the final counts show: with total_ 200, the 200th call draws
    // whatever the interval. An unknown total (0) never forces.
    Draw(total_ != 0 && done_ == total_);
}

void Console::ModuleProgress(const std::string& message) {
    if (message.compare(0, std::char_traits<char>::length(kProgressPrefix), kProgressPrefix) != 0) return;
    // The digits after the '%' are read: "IsBlankPage:%20" gives 20, and a message without digits
    // gives 0.
    pagePercent_ = std::atoi(message.c_str() + std::char_traits<char>::length(kProgressPrefix));
    judging_ = true;
    Draw(false);
}

void Console::Draw(bool force) {
    if (!progress_ || resultsFailed_) return;
    const Clock::time_point now = Clock::now();
    if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    char line[160];
    int length = 0;
    if (total_ != 0)
        length = std::snprintf(line, sizeof line, "%llu of %llu pages, %llu blank, %.1f pages/s",
                               static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                               static_cast<unsigned long long>(blank_), rate);
    else
        length = std::snprintf(line, sizeof line, "%llu pages, %llu blank, %.1f pages/s",
                               static_cast<unsigned long long>(done_), static_cast<unsigned long long>(blank_), rate);
    // The module's progress only while a page is being judged.
    if (judging_ && length > 0 && static_cast<std::size_t>(length) < sizeof line)
        std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), " (page %d%%)", pagePercent_);
    // \r goes back to the line's start and ESC[K erases to its end, so a shorter line leaves
    // nothing of a longer one. No newline, or the next draw could not overwrite it.
    std::fprintf(stderr, "\r\x1b[K%s", line);
    std::fflush(stderr);
    drawn_ = true;
}

void Console::ClearLine() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

page::Status Console::Finish() {
    ClearLine();
    // ResultsFailure sets this flag, so a second Finish, such as the destructor's, reports nothing
    // twice.
    if (resultsFailed_) return ResultsFailedBefore();
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return ResultsFailure(errno);
    return {};
}

page::Status CloseStandardOutput(page::Status outcome) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int errorNumber = errno;
    // fclose can still fail on its own. Its errno is taken only when the flush before it
    // succeeded, so the first cause is the one told.
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        errorNumber = errno;
    }
    if (!failed) return outcome;
    outcome.With(ReportResultsFailure(errorNumber));
    return outcome;
}

void TellStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", judge::ProgramLine(text).c_str());
    std::fflush(stderr);
}

}  // namespace blankpage::batch
