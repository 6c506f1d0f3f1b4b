// Console: plain stdio, one flush per line.
#include "host/run/console.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Caps unforced redraws at about ten a second, however often the module reports progress.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr const char* kProgressPrefix = "IsBlankPage:%";

}  // namespace

void Console::Result(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::Error(const std::string& text) { Note("blankpage: " + text); }

// The progress line has no newline of its own, so it is erased first; otherwise the text would be
// appended to it. The next Draw puts it back at once, because ClearLine resets drawn_ and so lifts
// the interval check.
void Console::Note(const std::string& line) {
    ClearLine();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Console::PageDone(bool blank) {
    ++done_;
    if (blank) ++blank_;
    pagePercent_ = 0;
    // The last expected page forces a draw, so the final count is not lost to the interval. With
    // an unknown total (0) nothing is forced.
    Draw(total_ != 0 && done_ == total_);
}

void Console::ModuleProgress(const std::string& message) {
    if (message.compare(0, std::char_traits<char>::length(kProgressPrefix), kProgressPrefix) != 0) return;
    // "IsBlankPage:%20" gives 20; text without digits after the prefix gives 0.
    pagePercent_ = std::atoi(message.c_str() + std::char_traits<char>::length(kProgressPrefix));
    Draw(false);
}

void Console::Draw(bool force) {
    if (!progress_) return;
    const Clock::time_point now = Clock::now();
    if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    char line[160];
    if (total_ != 0)
        std::snprintf(line, sizeof line, "%llu of %llu pages, %llu blank, %.1f pages/s (page %d%%)",
                      static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                      static_cast<unsigned long long>(blank_), rate, pagePercent_);
    else
        std::snprintf(line, sizeof line, "%llu pages, %llu blank, %.1f pages/s (page %d%%)",
                      static_cast<unsigned long long>(done_), static_cast<unsigned long long>(blank_), rate,
                      pagePercent_);
    // The carriage return and erase sequence clear the old text, so a shorter line leaves no
    // remains.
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

void Console::Finish() { ClearLine(); }
