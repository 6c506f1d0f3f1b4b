// ScriptWatchdog.
#include "host/judge/script_watchdog.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace blankpage::judge {

ScriptWatchdog::ScriptWatchdog(Engine& engine, std::function<bool()> cancelRequested)
    : engine_(engine), cancelRequested_(std::move(cancelRequested)) {}

ScriptWatchdog::~ScriptWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ScriptWatchdog::Start(bool timed, Clock::time_point deadline) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = true;
        timed_ = timed;
        deadline_ = deadline;
        cancelSeen_ = false;
        // The thread is woken only when it would sleep past the time it must
        // next look: a run of many short pages costs no wake-up each.
        Clock::time_point needed = timed ? deadline : Clock::time_point::max();
        if (cancelRequested_) needed = std::min(needed, Clock::now() + kCancelPoll);
        wake = wakeAt_ > needed;
        if (!threadTried_) {
            threadTried_ = true;
            try {
                thread_ = std::thread([this]() { Watch(); });
            } catch (const std::system_error&) {
                // No thread to spare: the count hook still stops the script,
                // only later.
            }
        }
    }
    if (wake) wake_.notify_one();
}

void ScriptWatchdog::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = false;
}

void ScriptWatchdog::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!watching_ || (!timed_ && !cancelRequested_)) {
            wakeAt_ = Clock::time_point::max();
            wake_.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!cancelSeen_ && cancelRequested_ && cancelRequested_()) {
            cancelSeen_ = true;
            cancelForcedAt_ = now + kCancelGrace;
        }
        const bool late = timed_ && now >= deadline_;
        if (late || (cancelSeen_ && now >= cancelForcedAt_)) {
            // Again and again until the run ends: an arming can be lost to
            // the count the running thread keeps.
            engine_.InterruptSoon();
            wakeAt_ = now + kRearm;
            wake_.wait_until(lock, wakeAt_);
            continue;
        }
        Clock::time_point next = cancelSeen_ ? cancelForcedAt_ : now + kCancelPoll;
        if (timed_ && deadline_ < next) next = deadline_;
        wakeAt_ = next;
        wake_.wait_until(lock, next);
    }
}

}  // namespace blankpage::judge
