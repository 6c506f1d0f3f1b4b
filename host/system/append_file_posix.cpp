// AppendFile on POSIX systems: open with O_APPEND (O_NONBLOCK while it is
// checked to be a regular file), flock, pread, write, ftruncate, fsync,
// realpath, and a TemporaryFile renamed onto it for Replace.
#include "host/system/append_file.h"

#include "host/system/host_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blankpage::system {

// Holds the descriptor, which carries the lock as well; -1 means there is none to close.
struct AppendFile::Handle {
    int fd = -1;
};

namespace {

// The last system call's failure (errno) in the system's words.
page::Status SystemFailure(page::Failure kind) { return page::Status(kind, std::strerror(errno)); }

// Takes fd's lock without waiting: ok, Locked when another process holds
// it, or Setup (the system's words).
page::Status Lock(int fd) {
    int locked = -1;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) return {};
    if (errno == EWOULDBLOCK) return page::Status(page::Failure::Locked, "another process holds its lock");
    return SystemFailure(page::Failure::Setup);
}

// Opens, checks and locks path: its descriptor, or a Setup failure (Locked
// when another process holds the lock). O_NONBLOCK keeps the open from
// waiting on a device or pipe, which is refused then.
page::Result<int> OpenLocked(const std::string& path) {
    const auto openRetrying = [&path](int flags) {
        int fd = -1;
        do fd = open(path.c_str(), flags | O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
        while (fd < 0 && errno == EINTR);
        return fd;
    };
    // An existing log is opened where it is, through a link too; a missing
    // one is made as a new file of its own, never through a link (a dangling
    // link would make a file wherever it points).
    int fd = openRetrying(0);
    if (fd < 0 && errno == ENOENT) {
        fd = openRetrying(O_CREAT | O_EXCL | O_NOFOLLOW);
        if (fd < 0 && errno == EEXIST) {
            struct stat entry {};
            if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
                return page::Status(page::Failure::Setup, "a symbolic link to a missing file (a new log is made "
                                                          "only as a file of its own)");
            fd = openRetrying(0);  // made by another process meanwhile
        }
    }
    if (fd < 0) return SystemFailure(page::Failure::Setup);
    struct stat info {};
    page::Status checked;
    if (fstat(fd, &info) != 0)
        checked = SystemFailure(page::Failure::Setup);
    else if (!S_ISREG(info.st_mode))
        checked = page::Status(page::Failure::Setup, "not a regular file");
    else if (fcntl(fd, F_SETFL, O_APPEND) != 0)  // the reads and writes of a file may wait again
        checked = SystemFailure(page::Failure::Setup);
    else
        checked = Lock(fd);
    if (!checked.ok()) {
        close(fd);
        return checked;
    }
    return fd;
}

// fd's size in bytes; 0 when it cannot be told.
std::uint64_t SizeOf(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)), sizeAtOpen_(SizeOf(handle_->fd)) {}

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

page::Status AppendFile::Replace(std::unique_ptr<TemporaryFile> replacement) {
    const int fd = replacement->Descriptor();
    if (fd < 0) return page::Status(page::Failure::Output, "the new file is closed");
    // Locked before it has the name, so no other run can take it first.
    page::Status ready = Lock(fd);
    if (ready.ok()) ready = replacement->TakeAccessOf(NameOf(path_));
    if (ready.ok()) ready = replacement->Sync();
    if (ready.ok() && fcntl(fd, F_SETFL, O_APPEND) != 0) ready = SystemFailure(page::Failure::Output);
    if (ready.ok()) ready = replacement->MoveTo(NameOf(path_), true);
    if (!ready.ok()) return page::Status(page::Failure::Output, ready.message());
    close(handle_->fd);
    handle_->fd = replacement->ReleaseDescriptor();
    sizeAtOpen_ = SizeOf(handle_->fd);
    return replacement->folder().Sync();
}

}  // namespace blankpage::system
