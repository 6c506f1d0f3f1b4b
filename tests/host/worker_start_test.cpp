// Starting worker processes when the system is short of descriptors: a
// temporary failure (Shortage, exit status 7: a scheduler retries), never a
// failure to set up (2), which a missing program still is.
#include "host/system/worker_processes.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::system;

namespace {

// While alive, no descriptor is left to this process: the soft limit at
// the highest open now, the free numbers below it taken by /dev/null.
class NoMoreDescriptors {
public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &before_);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        rlimit limited = before_;
        limited.rlim_cur = static_cast<rlim_t>(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &limited);
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
            taken_.push_back(fd);
    }
    ~NoMoreDescriptors() {
        for (const int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &before_);
    }

private:
    rlimit before_{};
    std::vector<int> taken_;
};

}  // namespace

TEST(WorkerStart, ShortOfDescriptorsIsATemporaryFailureAMissingProgramASetupOne) {
    const struct {
        const char* what;
        bool descriptorsLeft;
        std::string executable;
        Failure kind;
    } cases[] = {
        {"no descriptor left for its socket", false, kBlankpagePath, Failure::Shortage},
        {"no such program", true, "/nonexistent/blankpage", Failure::Setup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result<WorkerProcess> started = [&] {
            if (c.descriptorsLeft) return StartWorkerProcess(c.executable, {c.executable}, -1);
            NoMoreDescriptors limit;
            return StartWorkerProcess(c.executable, {c.executable}, -1);
        }();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.status().kind(), c.kind) << started.status().message();
    }
    // The block shared with the workers, likewise.
    SharedBlock block;
    const Status made = [&] {
        NoMoreDescriptors limit;
        return block.Create(4096);
    }();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.kind(), Failure::Shortage) << made.message();
}

TEST(WorkerStart, EachErrorOfTheSystemHasItsKind) {
    const struct {
        int error;
        Failure kind;
    } cases[] = {
        {EAGAIN, Failure::Shortage}, {ENOMEM, Failure::Shortage}, {EMFILE, Failure::Shortage},
        {ENFILE, Failure::Shortage}, {ENOSPC, Failure::Shortage}, {ENOENT, Failure::Setup},
        {EACCES, Failure::Setup},    {ENOEXEC, Failure::Setup},
    };
    for (const auto& c : cases) EXPECT_EQ(StartFailureOf(c.error), c.kind) << c.error;
}
