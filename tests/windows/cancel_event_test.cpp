// The cancellation probe against real Windows events, created and signalled
// the way an engine does it (CreateEventA, SetEvent), without the platform
// layer in between.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "lua_engine/engine.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <windows.h>

#include <chrono>
#include <string>

namespace {

// Creates named events through the Windows API and checks what IsCanceled makes of them: its
// result, how long it takes and the state it leaves the event in. An event is tied to a process by
// the id at the end of its name, and is then probed directly or through a Lua script that calls
// IsBlankPage. Such names outlive a single test while a handle is open, so EngineEvent closes its
// handle at the end of its scope.
std::string CancelEventName(DWORD processId) { return "PAGEPROC_CANCELED_EVENT_" + std::to_string(processId); }

double ProbeMilliseconds(bool* canceled) {
    const auto start = std::chrono::steady_clock::now();
    *canceled = IsCanceled();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The zero timeout makes this a poll. On an auto-reset event a successful wait would itself clear
// the signal; on a manual-reset one it changes nothing.
bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// An event of the engine, closed when the test ends.
class EngineEvent {
public:
    // If an event of this name already exists, CreateEventA opens that one and ignores
    // manualReset. On failure the handle is null, which the tests assert against.
    EngineEvent(const std::string& name, BOOL manualReset)
        : handle_(CreateEventA(nullptr, manualReset, FALSE, name.c_str())) {}
    ~EngineEvent() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    EngineEvent(const EngineEvent&) = delete;
    EngineEvent& operator=(const EngineEvent&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

TEST(WindowsCancelEvent, WithoutTheEventTheProbeDoesNotWait) {
    bool canceled = true;
    EXPECT_LT(ProbeMilliseconds(&canceled), 20.0);
    EXPECT_FALSE(canceled);
}

TEST(WindowsCancelEvent, AnUnsignalledEventIsWaitedOnFor40Milliseconds) {
    EngineEvent event(CancelEventName(GetCurrentProcessId()), TRUE);
    ASSERT_NE(event.get(), nullptr);
    for (int probe = 0; probe < 2; ++probe) {
        SCOPED_TRACE(probe);
        bool canceled = true;
        EXPECT_GE(ProbeMilliseconds(&canceled), 35.0);
        EXPECT_FALSE(canceled);
        EXPECT_FALSE(IsSignalled(event.get()));
    }
}

TEST(WindowsCancelEvent, ASignalIsConsumedAndTheEventReset) {
    for (BOOL manualReset : {TRUE, FALSE}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        // Closed at the end of each round; were the manual-reset event still open, the second
        // round would get it back instead of an auto-reset one.
        EngineEvent event(CancelEventName(GetCurrentProcessId()), manualReset);
        ASSERT_NE(event.get(), nullptr);
        ASSERT_TRUE(SetEvent(event.get()));
        bool canceled = false;
        EXPECT_LT(ProbeMilliseconds(&canceled), 20.0);
        EXPECT_TRUE(canceled);
        EXPECT_FALSE(IsSignalled(event.get()));
        EXPECT_FALSE(IsCanceled());  // seen once only
    }
}

TEST(WindowsCancelEvent, TheEventOfAnotherProcessIsNotSeen) {
    EngineEvent other(CancelEventName(GetCurrentProcessId() + 4), TRUE);
    ASSERT_NE(other.get(), nullptr);
    ASSERT_TRUE(SetEvent(other.get()));
    bool canceled = true;
    EXPECT_LT(ProbeMilliseconds(&canceled), 20.0);
    EXPECT_FALSE(canceled);
    EXPECT_TRUE(IsSignalled(other.get()));
}

TEST(WindowsCancelEvent, IsBlankPageGivesUpOnASignalledEvent) {
    engine_channel::testing::ForgetLastPercent();
    Engine engine;
    ::testing::internal::CaptureStdout();
    engine.LoadModule(register_in_engine);
    ::testing::internal::GetCapturedStdout();
    EngineEvent event(CancelEventName(GetCurrentProcessId()), TRUE);
    ASSERT_NE(event.get(), nullptr);
    ASSERT_TRUE(SetEvent(event.get()));

    engine.SetHandle("bitmap", MakeFilledRecord(kFormatGray, 640, 480, 255));
    ASSERT_EQ(engine.Run("canceled = IsBlankPage(bitmap)\n"
                         "judged = IsBlankPage(bitmap)"),
              "");
    lua_getglobal(engine.State(), "canceled");
    lua_getglobal(engine.State(), "judged");
    // Nil also converts to false, so the type is checked as well: the canceled call must return a
    // real boolean.
    EXPECT_TRUE(lua_isboolean(engine.State(), -2) && !lua_toboolean(engine.State(), -2));
    EXPECT_TRUE(lua_toboolean(engine.State(), -1));
    // Two calls leave only one %20 and one %100, so just one of them went through the judging
    // steps.
    EXPECT_EQ(engine.Messages(),
              (std::vector<std::string>{"IsBlankPage:OK", "IsBlankPage:%20", "IsBlankPage:%100", "IsBlankPage:OK"}));
    EXPECT_FALSE(IsSignalled(event.get()));
}
