// AppendFile on POSIX systems: open with O_APPEND, flock, pread, write,
// ftruncate, fsync, realpath and rename.
#include "host/system/append_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace blankpage::system {

struct AppendFile::Handle {
    int fd = -1;
};

namespace {

// The last system call's failure (errno) in the system's words.
page::Status SystemFailure(page::Failure kind) { return page::Status(kind, std::strerror(errno)); }

// Opens and locks path: its descriptor, or a Setup failure (Locked when
// another process holds the lock).
page::Result<int> OpenLocked(const std::string& path) {
    int fd = -1;
    do fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return SystemFailure(page::Failure::Setup);
    int locked = -1;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        page::Status failure = errno == EWOULDBLOCK
                                   ? page::Status(page::Failure::Locked, "another process holds its lock")
                                   : SystemFailure(page::Failure::Setup);
        close(fd);
        return failure;
    }
    return fd;
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
    if (handle_ != nullptr && handle_->fd >= 0) close(handle_->fd);
}

page::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path) {
    page::Result<int> opened = OpenLocked(path);
    if (!opened.ok()) return std::move(opened).status();
    auto handle = std::make_unique<Handle>();
    handle->fd = opened.value();
    // Replace moves a file onto the file itself, not onto a symbolic link to it.
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string target = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return std::unique_ptr<AppendFile>(new AppendFile(target, std::move(handle)));
}

page::Result<std::size_t> AppendFile::Read(std::uint64_t offset, char* buffer, std::size_t size) {
    ssize_t read = -1;
    do read = pread(handle_->fd, buffer, size, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    if (read < 0) return SystemFailure(page::Failure::Input);
    return static_cast<std::size_t>(read);
}

page::Status AppendFile::Truncate(std::uint64_t size) {
    int cut = -1;
    do cut = ftruncate(handle_->fd, static_cast<off_t>(size));
    while (cut != 0 && errno == EINTR);
    return cut == 0 ? page::Status() : SystemFailure(page::Failure::Output);
}

page::Status AppendFile::Append(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(handle_->fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return SystemFailure(page::Failure::Output);
        if (wrote == 0) return page::Status(page::Failure::Output, "nothing could be written");
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

page::Status AppendFile::Sync() {
    return fsync(handle_->fd) == 0 ? page::Status() : SystemFailure(page::Failure::Output);
}

page::Status AppendFile::Replace(const std::string& from) {
    if (std::rename(from.c_str(), path_.c_str()) != 0) return SystemFailure(page::Failure::Output);
    page::Result<int> opened = OpenLocked(path_);
    close(handle_->fd);
    handle_->fd = opened.ok() ? opened.value() : -1;
    return std::move(opened).status();
}

}  // namespace blankpage::system
