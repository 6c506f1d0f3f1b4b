// A thread that watches a script's run from outside: once the run's time
// is up, or kCancelGrace after cancellation was asked for, it has the
// engine stop the script at its next instruction (Engine::InterruptSoon),
// again every few milliseconds until the run ends. The grace leaves a
// cancelled run to the usual ways first: the count hook for Lua code, and
// the module's own probe of the cancellation event inside IsBlankPage,
// which then gives up cleanly.
//
// The count hook alone asks the check every Engine::kInterruptInstructions
// instructions, and one instruction can take long: a C function called in
// a loop (string.upper of a 100 MB string is ~50 ms, so the interval is
// minutes), or a comparison of two long strings. With the watchdog the
// script is stopped within one instruction of its deadline.
//
//   ScriptWatchdog::Start   a run begins, with or without a deadline
//   ScriptWatchdog::Stop    it ended
#pragma once

#include "lua_engine/engine.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace blankpage::judge {

class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // engine must outlive the watchdog. cancelRequested (may be empty) is
    // asked from the watchdog's thread, every kCancelPoll while a run goes
    // on. The thread starts with the first run; when it cannot be made,
    // runs are watched by the count hook alone.
    ScriptWatchdog(Engine& engine, std::function<bool()> cancelRequested);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // A run starts; timed: it must end by deadline.
    void Start(bool timed, Clock::time_point deadline);
    // The run ended: nothing is interrupted until the next Start.
    void Stop();

    static constexpr std::chrono::milliseconds kCancelPoll{50};
    static constexpr std::chrono::milliseconds kCancelGrace{250};
    static constexpr std::chrono::milliseconds kRearm{10};

private:
    void Watch();

    Engine& engine_;
    std::function<bool()> cancelRequested_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool watching_ = false;  // a run is on
    bool timed_ = false;
    Clock::time_point deadline_{};
    bool cancelSeen_ = false;  // cancellation was asked for during this run
    Clock::time_point cancelForcedAt_{};
    bool quit_ = false;
    bool threadTried_ = false;
    // When the thread wakes next by itself (max: it waits to be woken); the
    // thread starts waiting to be woken.
    Clock::time_point wakeAt_ = Clock::time_point::max();
    std::thread thread_;
};

}  // namespace blankpage::judge
