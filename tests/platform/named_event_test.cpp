// Named events: the engine's side creates and signals, the module's side
// opens, waits, resets and closes.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The process id keeps test processes running at the same time off each other's events, and the
// role separates the tests within one process.
std::string UniqueEventName(const char* role) {
    return std::string("KTO_TEST_EVENT_") + role + "_" + std::to_string(platform::CurrentProcessId());
}

// Uses the steady clock, so a change of the system time cannot distort a measured wait.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(NamedEvent, AbsentEventDoesNotOpen) {
    EXPECT_EQ(platform::OpenNamedEvent(UniqueEventName("absent").c_str()), nullptr);
}

TEST(NamedEvent, SignalIsSeenOnceAndResetByTheWaiter) {
    const std::string name = UniqueEventName("signal");
    platform::EventHandle engineSide = platform::CreateNamedEvent(name.c_str());
    ASSERT_NE(engineSide, nullptr);
    ASSERT_TRUE(platform::SignalNamedEvent(engineSide));
    ASSERT_TRUE(platform::SignalNamedEvent(engineSide));  // twice: one reset still clears it

    platform::EventHandle moduleSide = platform::OpenNamedEvent(name.c_str());
    ASSERT_NE(moduleSide, nullptr);
    EXPECT_EQ(platform::WaitForNamedEvent(moduleSide, 40), platform::WaitResult::Signalled);
    // The module's side resets the event explicitly after its wait. The next wait must then time
    // out, although the engine signalled twice: signals do not add up.
    platform::ResetNamedEvent(moduleSide);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::WaitForNamedEvent(moduleSide, 40), platform::WaitResult::TimedOut);
    // The limit is 35 ms for a 40 ms wait, which leaves room for timer granularity.
    EXPECT_GE(MillisecondsSince(start), 35.0);  // the wait really waited
    platform::CloseNamedEvent(moduleSide);

    // Once both sides have let go, the name must no longer open.
    platform::DestroyNamedEvent(engineSide, name.c_str());
    EXPECT_EQ(platform::OpenNamedEvent(name.c_str()), nullptr);
}
