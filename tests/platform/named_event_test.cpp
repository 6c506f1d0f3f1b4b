// Named events: the engine's side creates and signals, the module's side
// opens, waits, resets and closes.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>
#endif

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
    platform::ResetNamedEvent(moduleSide);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::WaitForNamedEvent(moduleSide, 40), platform::WaitResult::TimedOut);
    EXPECT_GE(MillisecondsSince(start), 35.0);  // the wait really waited
    platform::CloseNamedEvent(moduleSide);

    platform::DestroyNamedEvent(engineSide, name.c_str());
    EXPECT_EQ(platform::OpenNamedEvent(name.c_str()), nullptr);
}

#if defined(__linux__)
// Another local user may plant a semaphore under the name an engine is about
// to use (the cancellation event's name follows the process id). Neither side
// may use it: the module's probe would wait on it at every page, and its
// owner could signal it.
TEST(NamedEvent, AnEventOfAnotherUserIsNeitherOpenedNorTakenOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the semaphore to another user";
    const std::string name = UniqueEventName("planted");
    sem_t* planted = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0666, 0);
    ASSERT_NE(planted, SEM_FAILED);
    const std::string file = "/dev/shm/sem." + name;
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);  // nobody's now

    EXPECT_EQ(platform::OpenNamedEvent(name.c_str()), nullptr);
    EXPECT_EQ(platform::CreateNamedEvent(name.c_str()), nullptr);

    // Once it is ours again, both sides use it.
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    platform::EventHandle engineSide = platform::CreateNamedEvent(name.c_str());
    ASSERT_NE(engineSide, nullptr);
    platform::EventHandle moduleSide = platform::OpenNamedEvent(name.c_str());
    EXPECT_NE(moduleSide, nullptr);
    if (moduleSide != nullptr) platform::CloseNamedEvent(moduleSide);
    platform::DestroyNamedEvent(engineSide, name.c_str());
    sem_close(planted);
}
#endif
