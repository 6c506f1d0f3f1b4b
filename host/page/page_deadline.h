// The time one page may take (--page-timeout), counted while the page is
// worked on: decoded or drawn, then judged. Waits that are none of the
// page's own work (for memory that other pages hold, for the renderer
// while it draws another page) move the deadline on, so a page never runs
// out of time because of the pages around it.
//
//   PageDeadline                when a page's time is up: Passed, SecondsLeft, End, Postpone
//   PageDeadline::Exceeded      the page error of a page over its time, naming the limit
//   SecondsText                 "2 seconds", "1 second", "0.5 seconds"
//
// A deadline belongs to the thread that works on its page; it is no
// synchronised object.
#pragma once

#include "host/page/status.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

namespace blankpage::page {

// seconds as messages say it: "%g" and the unit, singular for exactly 1.
inline std::string SecondsText(double seconds) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", seconds);
    return std::string(number) + (seconds == 1 ? " second" : " seconds");
}

class PageDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // No limit: never passed.
    PageDeadline() = default;
    // limitSeconds from now; 0 or below (or not a number): no limit.
    explicit PageDeadline(double limitSeconds) : PageDeadline(limitSeconds, limitSeconds) {}
    // What is left of a page's time: leftSeconds from now (passed already
    // when 0 or below) of its whole limitSeconds, which Exceeded names;
    // limitSeconds 0 or below: no limit.
    PageDeadline(double leftSeconds, double limitSeconds) {
        if (!(limitSeconds > 0)) return;
        limitSeconds_ = limitSeconds;
        // Beyond a year is no limit a page meets: the end stays representable.
        const double left = leftSeconds > 0 ? (leftSeconds < 3.2e7 ? leftSeconds : 3.2e7) : 0;
        end_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left));
    }

    bool Limited() const { return limitSeconds_ > 0; }
    // The page's whole limit (--page-timeout), in seconds; 0 without one.
    double LimitSeconds() const { return limitSeconds_; }
    bool Passed() const { return Limited() && Clock::now() >= end_; }
    // Seconds left, 0 once passed; infinity without a limit.
    double SecondsLeft() const {
        if (!Limited()) return std::numeric_limits<double>::infinity();
        const double left = std::chrono::duration<double>(end_ - Clock::now()).count();
        return left > 0 ? left : 0;
    }
    // When the time is up; Clock::time_point::max() without a limit.
    Clock::time_point End() const { return Limited() ? end_ : Clock::time_point::max(); }
    // waited (a wait that was none of the page's work) moves the end later.
    void Postpone(Clock::duration waited) {
        if (Limited() && waited > Clock::duration::zero()) end_ += waited;
    }

    // The Input failure of a page whose time ran out while it was worked on
    // (stage: "decoded", "drawn", "judged"): "the page took longer than 2
    // seconds to be drawn (--page-timeout)".
    Status Exceeded(const char* stage) const {
        return Status(Failure::Input, "the page took longer than " + SecondsText(limitSeconds_) + " to be " + stage +
                                          " (--page-timeout)");
    }

private:
    double limitSeconds_ = 0;
    Clock::time_point end_{};
};

// Measures a wait that is none of the page's work and moves deadline (null:
// none) on by it when the scope ends.
class PageWait {
public:
    explicit PageWait(PageDeadline* deadline) : deadline_(deadline), start_(PageDeadline::Clock::now()) {}
    ~PageWait() {
        if (deadline_ != nullptr) deadline_->Postpone(PageDeadline::Clock::now() - start_);
    }
    PageWait(const PageWait&) = delete;
    PageWait& operator=(const PageWait&) = delete;

private:
    PageDeadline* deadline_;
    PageDeadline::Clock::time_point start_;
};

}  // namespace blankpage::page
