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

// Opens and locks path; -1 with error (and *inUse) set on failure.
int OpenLocked(const std::string& path, bool* inUse, std::string* error) {
    int fd = -1;
    do fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    int locked = -1;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        *inUse = errno == EWOULDBLOCK;
        *error = *inUse ? std::string("another process holds its lock") : std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
    if (handle_ != nullptr && handle_->fd >= 0) close(handle_->fd);
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, bool* inUse, std::string* error) {
    *inUse = false;
    auto handle = std::make_unique<Handle>();
    handle->fd = OpenLocked(path, inUse, error);
    if (handle->fd < 0) return nullptr;
    // Replace moves a file onto the file itself, not onto a symbolic link to it.
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string target = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return std::unique_ptr<AppendFile>(new AppendFile(target, std::move(handle)));
}

bool AppendFile::Read(std::uint64_t offset, char* buffer, std::size_t size, std::size_t* got, std::string* error) {
    ssize_t read = -1;
    do read = pread(handle_->fd, buffer, size, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    if (read < 0) {
        *error = std::strerror(errno);
        return false;
    }
    *got = static_cast<std::size_t>(read);
    return true;
}

bool AppendFile::Truncate(std::uint64_t size, std::string* error) {
    int cut = -1;
    do cut = ftruncate(handle_->fd, static_cast<off_t>(size));
    while (cut != 0 && errno == EINTR);
    if (cut != 0) *error = std::strerror(errno);
    return cut == 0;
}

bool AppendFile::Append(const std::string& bytes, std::string* error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(handle_->fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *error = wrote < 0 ? std::strerror(errno) : "nothing could be written";
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool AppendFile::Sync(std::string* error) {
    if (fsync(handle_->fd) == 0) return true;
    *error = std::strerror(errno);
    return false;
}

bool AppendFile::Replace(const std::string& from, bool* inUse, std::string* error) {
    *inUse = false;
    if (std::rename(from.c_str(), path_.c_str()) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    const int fd = OpenLocked(path_, inUse, error);
    close(handle_->fd);
    handle_->fd = fd;
    return fd >= 0;
}

}  // namespace blankpage::system
