// EntryKindOf, NamesOwnDescriptor and StreamCopy (POSIX; on Windows the
// kinds only, and a copy is refused).
#include "host/system/stream_copy.h"

#include "host/system/host_system.h"
#include "host/system/worker_processes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blankpage::system {

namespace {

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

bool NamesOwnDescriptor(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    if (path == "/dev/stdin" || StartsWith(path, "/dev/fd/") || StartsWith(path, "/proc/self/fd/") ||
        StartsWith(path, "/proc/thread-self/fd/"))
        return true;
    return StartsWith(path, "/proc/" + std::to_string(getpid()) + "/fd/");
#endif
}

#if defined(_WIN32)

EntryKind EntryKindOf(const std::string& path) {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure || !std::filesystem::exists(status)) return EntryKind::Missing;
    if (std::filesystem::is_regular_file(status)) return EntryKind::RegularFile;
    if (std::filesystem::is_directory(status)) return EntryKind::Folder;
    return EntryKind::Other;
}

EntryKind StandardInputKind() { return EntryKind::Other; }

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::Copy(int, const std::string& what, const StreamCopyRules&) {
    return page::Status(page::Failure::Input, "cannot read " + what + " as an input on Windows");
}
page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfStandardInput(const StreamCopyRules& rules) {
    return Copy(0, "standard input", rules);
}
page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfPath(const std::string& path, const StreamCopyRules& rules) {
    return Copy(-1, path, rules);
}
StreamCopy::~StreamCopy() = default;

#else

namespace {

EntryKind KindOfStatus(const struct stat& status, int fd) {
    if (S_ISREG(status.st_mode)) return EntryKind::RegularFile;
    if (S_ISDIR(status.st_mode)) return EntryKind::Folder;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return EntryKind::Stream;
    if (S_ISCHR(status.st_mode)) return fd >= 0 && isatty(fd) ? EntryKind::Terminal : EntryKind::Stream;
    return EntryKind::Other;
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

bool ProcessFilesReachable() {
    std::error_code failure;
    return std::filesystem::is_directory("/proc/self/fd", failure);
}

// An anonymous file for the copy in folder (O_TMPFILE, Linux), open for
// reading and writing; -1 where the system or the file system makes none.
int NewAnonymousFile(const std::string& folder) {
#if defined(O_TMPFILE)
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

// Waits up to kPollMs for from to have bytes (or its end) to read: false
// when it has none yet. A failed wait counts as ready, so that the read
// that follows tells why.
constexpr int kPollMs = 100;
bool ReadyToRead(int from) {
    pollfd wait{};
    wait.fd = from;
    wait.events = POLLIN;
    const int ready = poll(&wait, 1, kPollMs);
    return ready != 0 && !(ready < 0 && errno == EINTR);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

EntryKind EntryKindOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return EntryKind::Missing;
    if (!S_ISCHR(status.st_mode)) return KindOfStatus(status, -1);
    // A character device: a terminal, or a stream to copy.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const EntryKind kind = KindOfStatus(status, fd);
    if (fd >= 0) close(fd);
    return fd >= 0 ? kind : EntryKind::Stream;
}

EntryKind StandardInputKind() {
    struct stat status {};
    if (fstat(0, &status) != 0) return EntryKind::Missing;
    return KindOfStatus(status, 0);
}

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::Copy(int from, const std::string& what,
                                                           const StreamCopyRules& rules) {
    const std::string folder = TemporaryFolder();
    const auto tmpdirFailure = [&](int error) {
        return page::Status(page::Failure::Output, "cannot copy " + what + " to a temporary file in " + folder +
                                                       " (TMPDIR): " + std::strerror(error != 0 ? error : EIO));
    };
    std::unique_ptr<StreamCopy> copy(new StreamCopy);
    const bool anonymous = !rules.named && ProcessFilesReachable();
    if (anonymous) copy->fd_ = NewAnonymousFile(folder);
    if (copy->fd_ < 0) {
        // A temporary of the host's kind: removed at the end, at an abrupt
        // end, and by the next run in the folder after a kill -9.
        page::Result<std::shared_ptr<Folder>> opened = Folder::Open(folder);
        if (!opened.ok()) return std::move(opened).status().Prefixed("cannot copy " + what + " to " + folder + ": ");
        page::Result<std::unique_ptr<TemporaryFile>> made = TemporaryFile::Create(std::move(opened).value());
        if (!made.ok()) return std::move(made).status().Prefixed("cannot copy " + what + " to " + folder + ": ");
        copy->named_ = std::move(made).value();
        copy->fd_ = copy->named_->Descriptor();
        // The scan's bytes are no one else's, as an O_TMPFILE file's are not.
        if (fchmod(copy->fd_, 0600) != 0) return tmpdirFailure(errno);
    }
    std::vector<char> block(1u << 20);
    for (;;) {
        // The first request to stop ends the copy between waits and blocks.
        if (StopRequested()) return page::Status(page::Failure::Cancelled, "cancelled");
        if (!ReadyToRead(from)) continue;
        // One byte more than the room left tells a stream too long.
        const std::uint64_t room = rules.maxBytes - copy->size_;
        const std::size_t asked = room >= block.size() ? block.size() : static_cast<std::size_t>(room) + 1;
        const ssize_t got = read(from, block.data(), asked);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got < 0) return page::Status(page::Failure::Input, "cannot read " + what + ": " + std::strerror(errno));
        if (got == 0) break;
        if (copy->size_ + static_cast<std::uint64_t>(got) > rules.maxBytes)
            return page::Status(page::Failure::Input, "longer than " + std::to_string(rules.maxBytes) +
                                                          " bytes, the most a stream's copy may hold");
        errno = 0;
        if (!WriteAll(copy->fd_, block.data(), static_cast<std::size_t>(got))) return tmpdirFailure(errno);
        copy->size_ += static_cast<std::uint64_t>(got);
    }
    copy->path_ = anonymous ? "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copy->fd_)
                            : copy->named_->Path();
    return copy;
}

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfStandardInput(const StreamCopyRules& rules) {
    return Copy(0, "standard input", rules);
}

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfPath(const std::string& path, const StreamCopyRules& rules) {
    // Without blocking: a named pipe opens at once, whether or not a writer
    // has come, and the copy waits for its bytes in poll().
    const int from = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return page::Status(page::Failure::Input, std::string("cannot open: ") + std::strerror(errno));
    page::Result<std::unique_ptr<StreamCopy>> copy = Copy(from, path, rules);
    close(from);
    return copy;
}

StreamCopy::~StreamCopy() {
    if (named_ == nullptr && fd_ >= 0) close(fd_);  // a named copy closes and removes itself
}

#endif
}  // namespace blankpage::system
