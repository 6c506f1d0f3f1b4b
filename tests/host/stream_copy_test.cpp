// The copies of streams (host/system/stream_copy.h) against streams that
// are too long and a temporary folder that cannot hold them: a stream
// longer than the copy's limit is the input's error, a write the folder
// refuses a temporary failure; a named copy is a temporary of the host's
// kind, its owner's only, removed with the copy.
#include "host/system/stream_copy.h"
#include "host_test_support.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::system;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Writes bytes '#' into the named pipe fifo, then closes it; stops early
// when the reader went away.
void WriteIntoPipe(const std::string& fifo, std::uint64_t bytes) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string block(64 * 1024, '#');
    while (bytes > 0) {
        const std::size_t size = bytes < block.size() ? static_cast<std::size_t>(bytes) : block.size();
        const ssize_t wrote = write(fd, block.data(), size);
        if (wrote <= 0) break;
        bytes -= static_cast<std::uint64_t>(wrote);
    }
    close(fd);
}

// TMPDIR set to folder while alive.
class TemporaryFolderIs {
public:
    explicit TemporaryFolderIs(const std::string& folder) {
        const char* before = std::getenv("TMPDIR");
        had_ = before != nullptr;
        if (had_) before_ = before;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderIs() {
        if (had_)
            setenv("TMPDIR", before_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string before_;
};

// The largest file this process may write, soft limit, while alive (a full
// disk, as the writes see it: EFBIG once SIGXFSZ is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit before_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace

TEST(StreamCopy, AStreamBeyondItsLimitIsTheInputsErrorAFullFolderIsTemporary) {
    std::signal(SIGPIPE, SIG_IGN);  // the writer of a copy that gave up
    struct Case {
        const char* what;
        std::uint64_t bytes;     // written into the pipe
        std::uint64_t maxBytes;  // the copy's limit
        rlim_t fileLimit;        // the largest file the copy may write (RLIM_INFINITY: no limit)
        bool copied;
        Failure failure;  // when not copied
    };
    const Case cases[] = {
        {"an empty stream", 0, kMiB, RLIM_INFINITY, true, Failure::Input},
        {"a stream of the limit exactly", kMiB, kMiB, RLIM_INFINITY, true, Failure::Input},
        {"a stream one byte longer", kMiB + 1, kMiB, RLIM_INFINITY, false, Failure::Input},
        {"a stream three times as long", 3 * kMiB, kMiB, RLIM_INFINITY, false, Failure::Input},
        {"a folder that holds 64 KiB", 2 * kMiB, kLargestStreamCopyBytes, 64 * 1024, false, Failure::Output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        TemporaryFolderIs tmpdir(folder.Path());
        const std::string fifo = folder.Path("scanner.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] { WriteIntoPipe(fifo, c.bytes); });
        Result<std::unique_ptr<StreamCopy>> copy = [&] {
            StreamCopyRules rules;
            rules.maxBytes = c.maxBytes;
            if (c.fileLimit == RLIM_INFINITY) return StreamCopy::OfPath(fifo, rules);
            FileSizeLimit limit(c.fileLimit);
            return StreamCopy::OfPath(fifo, rules);
        }();
        writer.join();
        ASSERT_EQ(copy.ok(), c.copied) << copy.status().message();
        if (c.copied) {
            EXPECT_EQ(copy.value()->Size(), c.bytes);
            EXPECT_EQ(std::filesystem::file_size(copy.value()->Path()), c.bytes);
        } else {
            EXPECT_EQ(copy.status().kind(), c.failure) << copy.status().message();
            const char* told = c.failure == Failure::Input ? "longer than" : "(TMPDIR)";
            EXPECT_TRUE(Contains(copy.status().message(), told)) << copy.status().message();
        }
        EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"scanner.fifo"}) << "nothing left behind";
    }
}

TEST(StreamCopy, ANamedCopyIsAHostTemporaryOfItsOwnerOnly) {
    TempFolder folder;
    TemporaryFolderIs tmpdir(folder.Path());
    const std::string fifo = folder.Path("scanner.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteIntoPipe(fifo, 3 * kMiB + 5); });
    StreamCopyRules rules;
    rules.named = true;
    std::string error;
    std::unique_ptr<StreamCopy> copy = ValueOf(StreamCopy::OfPath(fifo, rules), &error);
    writer.join();
    ASSERT_NE(copy, nullptr) << error;
    const std::filesystem::path path = copy->Path();
    EXPECT_EQ(path.parent_path(), std::filesystem::path(folder.Path()));
    // The next run in the folder knows it for this process's, and removes
    // it should this process be killed outright.
    TemporaryOwner owner;
    ASSERT_TRUE(ReadTemporaryName(path.filename().string(), &owner)) << path;
    EXPECT_EQ(owner.pid, static_cast<std::uint64_t>(getpid()));
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::uint64_t>(facts.st_size), 3 * kMiB + 5);
    copy.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}
