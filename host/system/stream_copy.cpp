// EntryKindOf, NamesOwnDescriptor and StreamCopy (POSIX; on Windows the
// kinds only, and a copy is refused).
#include "host/system/stream_copy.h"

#include "host/system/host_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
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

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::Copy(int, const std::string& what) {
    return page::Status(page::Failure::Input, "cannot read " + what + " as an input on Windows");
}
page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfStandardInput() { return Copy(0, "standard input"); }
page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfPath(const std::string& path) { return Copy(-1, path); }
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

// A new file for the copy in folder, open for reading and writing: without
// a name when it can be (*named stays empty), else named *named.
int NewCopyFile(const std::string& folder, bool anonymous, std::string* named) {
#if defined(O_TMPFILE)
    if (anonymous) {
        const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
#endif
    std::string pattern = folder + "/blankpage-input-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (anonymous) {
        unlink(name.data());
    } else {
        *named = name.data();
    }
    return fd;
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

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::Copy(int from, const std::string& what) {
    const std::string folder = TemporaryFolder();
    const bool anonymous = ProcessFilesReachable();
    std::unique_ptr<StreamCopy> copy(new StreamCopy);
    copy->fd_ = NewCopyFile(folder, anonymous, &copy->named_);
    if (copy->fd_ < 0)
        return page::Status(page::Failure::Input, "cannot copy " + what + " to a temporary file in " + folder +
                                                      " (TMPDIR): " + std::strerror(errno));
    if (!copy->named_.empty()) {
        // Removed at an abrupt end as the outputs' temporaries are.
        page::Result<std::shared_ptr<Folder>> opened = Folder::Open(folder);
        if (opened.ok()) {
            copy->namedIn_ = std::move(opened).value();
            TrackTemporaryFile(*copy->namedIn_, std::filesystem::path(copy->named_).filename().string());
        }
    }
    std::vector<char> block(1u << 20);
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return page::Status(page::Failure::Input, "cannot read " + what + ": " + std::strerror(errno));
        if (got == 0) break;
        if (!WriteAll(copy->fd_, block.data(), static_cast<std::size_t>(got)))
            return page::Status(page::Failure::Input, "cannot copy " + what + " to a temporary file in " + folder +
                                                          " (TMPDIR): " + std::strerror(errno != 0 ? errno : EIO));
        copy->size_ += static_cast<std::uint64_t>(got);
    }
    copy->path_ = copy->named_.empty() ? "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copy->fd_)
                                       : copy->named_;
    return copy;
}

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfStandardInput() { return Copy(0, "standard input"); }

page::Result<std::unique_ptr<StreamCopy>> StreamCopy::OfPath(const std::string& path) {
    const int from = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (from < 0) return page::Status(page::Failure::Input, std::string("cannot open: ") + std::strerror(errno));
    page::Result<std::unique_ptr<StreamCopy>> copy = Copy(from, path);
    close(from);
    return copy;
}

StreamCopy::~StreamCopy() {
    if (fd_ >= 0) close(fd_);
    if (!named_.empty()) {
        unlink(named_.c_str());
        if (namedIn_ != nullptr) ForgetTemporaryFile(*namedIn_, std::filesystem::path(named_).filename().string());
    }
}

#endif

}  // namespace blankpage::system
