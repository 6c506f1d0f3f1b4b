// Folder and TemporaryFile on POSIX systems: a folder descriptor (O_DIRECTORY)
// and the *at calls relative to it (openat with O_CREAT | O_EXCL |
// O_NOFOLLOW, fstatat without following, renameat, renameat2's
// RENAME_NOREPLACE or linkat, unlinkat), fchmod/fchown/fsync on the file's
// own descriptor; the owner's marks from gethostname, Linux's boot_id and
// pid namespace, and kill(pid, 0) and /proc/PID/stat to tell a process
// that is gone.
#include "host/system/temporary_file.h"

#include "host/system/host_system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blankpage::system {

struct Folder::Handle {
    int fd = -1;
};

namespace {

page::Status SystemFailure() { return page::Status(page::Failure::Output, std::strerror(errno)); }

int OpenRetrying(const char* path, int flags) {
    int fd = -1;
    do fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The first line of a small file, or "".
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether no process of that number runs: none exists, or it is a zombie
// (it ended, and its parent has not reaped it yet; a container's first
// process may never do so).
bool ProcessGone(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return true;  // no process has that number
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
#if defined(__linux__)
    // "PID (COMMAND) STATE ...": the state follows the last parenthesis.
    const std::string stat = FirstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const std::size_t end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size()) return stat[end + 2] == 'Z' || stat[end + 2] == 'X';
#endif
    return false;
}

// The letters and digits of text, or "0" when it holds anything else or nothing.
std::string Alphanumerics(const std::string& text) {
    std::string kept;
    for (const char c : text) {
        if (c == '-') continue;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "0";
        kept += c;
    }
    return kept.empty() ? std::string("0") : kept;
}

// The marks of this process that do not change while it runs.
struct LastingMarks {
    std::string host, boot, pidSpace;
};

const LastingMarks& Marks() {
    static const LastingMarks marks = [] {
        LastingMarks made;
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        made.host = SanitizedHostName(host);
        made.boot = Alphanumerics(FirstLine("/proc/sys/kernel/random/boot_id"));
        // "pid:[4026531836]": the namespace's inode number.
        char link[64] = {};
        const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
        std::string digits;
        for (ssize_t i = 0; i < length; ++i)
            if (link[i] >= '0' && link[i] <= '9') digits += link[i];
        made.pidSpace = digits.empty() ? std::string("0") : digits;
        return made;
    }();
    return marks;
}

// A part of letters and digits that makes a name unique.
std::string RandomPart() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator = [] {
        std::seed_seq seed{static_cast<std::uint64_t>(getpid()),
                           static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&errno)),
                           static_cast<std::uint64_t>(clock()), static_cast<std::uint64_t>(time(nullptr))};
        return std::mt19937_64(seed);
    }();
    std::string part;
    for (int i = 0; i < 10; ++i) part += kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return part;
}

TemporaryFile::Identity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The folders whose leftovers this process removed already (device, inode).
std::mutex cleanedMutex;
std::set<std::pair<std::uint64_t, std::uint64_t>> cleanedFolders;  // guarded by cleanedMutex

}  // namespace

std::size_t RemoveAbandonedTemporaries(const Folder& folder) {
    const int folderFd = folder.handle_->fd;
    const int listing = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return 0;
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return 0;
    }
    const TemporaryOwner me = ThisProcessOwner();
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    std::size_t removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) continue;
        TemporaryOwner owner;
        if (!ReadTemporaryName(name, &owner) || !AbandonedBy(owner, me, ProcessGone)) continue;
        struct stat info {};
        if (fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        if (unlinkat(folderFd, name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

const TemporaryOwner& ThisProcessOwner() {
    // The pid is asked each time: a forked child is another owner.
    thread_local TemporaryOwner owner;
    const LastingMarks& marks = Marks();
    owner.host = marks.host;
    owner.boot = marks.boot;
    owner.pidSpace = marks.pidSpace;
    owner.pid = static_cast<std::uint64_t>(getpid());
    return owner;
}

Folder::Folder(std::string path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}

Folder::~Folder() {
    if (handle_->fd >= 0) close(handle_->fd);
}

page::Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
    const int fd = OpenRetrying(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return SystemFailure();
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    std::shared_ptr<Folder> folder(new Folder(path, std::move(handle)));
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        const TemporaryFile::Identity identity = IdentityOf(info);
        bool first = false;
        {
            const std::lock_guard<std::mutex> lock(cleanedMutex);
            first = cleanedFolders.insert({identity.device, identity.inode}).second;
        }
        if (first) RemoveAbandonedTemporaries(*folder);
    }
    return folder;
}

std::string Folder::PathOf(const std::string& name) const {
    if (path_.empty()) return name;
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

EntryFacts Folder::Inspect(const std::string& name) const {
    EntryFacts facts;
    struct stat info {};
    if (fstatat(handle_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return facts;
    facts.exists = true;
    facts.regularFile = S_ISREG(info.st_mode);
    facts.link = S_ISLNK(info.st_mode);
    facts.linkResolves = facts.link && fstatat(handle_->fd, name.c_str(), &info, 0) == 0;
    return facts;
}

page::Status Folder::Sync() const {
    // Some file systems cannot sync a folder; the rename is as durable as they make it.
    if (fsync(handle_->fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) return SystemFailure();
    return {};
}

void Folder::Remove(const std::string& name) const { unlinkat(handle_->fd, name.c_str(), 0); }

TemporaryFile::TemporaryFile(std::shared_ptr<Folder> folder, std::string name, int fd, Identity identity)
    : folder_(std::move(folder)), name_(std::move(name)), fd_(fd), identity_(identity) {}

page::Result<std::unique_ptr<TemporaryFile>> TemporaryFile::Create(std::shared_ptr<Folder> folder) {
    const int folderFd = folder->handle_->fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = MakeTemporaryName(ThisProcessOwner(), RandomPart());
        int fd = -1;
        do fd = openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return SystemFailure();
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            page::Status failure = SystemFailure();
            close(fd);
            unlinkat(folderFd, name.c_str(), 0);
            return failure;
        }
        std::unique_ptr<TemporaryFile> file(new TemporaryFile(std::move(folder), name, fd, IdentityOf(info)));
        TrackTemporaryFile(*file->folder_, file->name_);  // removed even by an abrupt end
        return file;
    }
    return page::Status(page::Failure::Output, "cannot find a free name for a temporary file");
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!moved_) folder_->Remove(name_);
    ForgetTemporaryFile(*folder_, name_);
}

page::Result<int> TemporaryFile::DuplicateDescriptor() const {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return SystemFailure();
    return copy;
}

page::Status TemporaryFile::Write(const char* bytes, std::size_t size) {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd_, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return SystemFailure();
        if (wrote == 0) return page::Status(page::Failure::Output, "nothing could be written");
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

page::Status TemporaryFile::Restart() {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return SystemFailure();
    return {};
}

page::Status TemporaryFile::TakeAccessOf(const std::string& target) {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    struct stat replaced {};
    if (fstatat(folder_->handle_->fd, target.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(replaced.st_mode))
        return {};
    // Owner first: changing it may clear the set-id bits, which fchmod then restores.
    if (fchown(fd_, replaced.st_uid, replaced.st_gid) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
        // Not allowed to give the file away: it stays this process's, with the same bits.
    }
    if (fchmod(fd_, replaced.st_mode & 07777) != 0) return SystemFailure();
    return {};
}

page::Status TemporaryFile::Sync() {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    return fsync(fd_) == 0 ? page::Status() : SystemFailure();
}

page::Status TemporaryFile::Close() {
    if (fd_ < 0) return {};
    const int closed = close(fd_);
    fd_ = -1;
    // Linux closes the descriptor even when interrupted; that is no failure of the data.
    if (closed != 0 && errno != EINTR) return SystemFailure();
    return {};
}

bool TemporaryFile::Holds(const std::string& name) const {
    struct stat info {};
    if (fstatat(folder_->handle_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const Identity found = IdentityOf(info);
    return found.device == identity_.device && found.inode == identity_.inode;
}

page::Status TemporaryFile::MoveTo(const std::string& target, bool replace) {
    const int folderFd = folder_->handle_->fd;
    static const char kSwapped[] =
        "another process put a different file in the place of the temporary file (someone else writes to this "
        "folder); nothing was written through it";
    if (!Holds(name_)) return page::Status(page::Failure::Output, kSwapped);
    const page::Status taken(page::Failure::OutputTaken, "the file exists (use --force to replace it)");
    bool moved = false;
    if (replace) {
        if (renameat(folderFd, name_.c_str(), folderFd, target.c_str()) != 0) return SystemFailure();
        moved = true;
    }
#if defined(__GLIBC__) && defined(RENAME_NOREPLACE)
    // One call that never replaces; file systems without it answer EINVAL.
    if (!moved) {
        if (renameat2(folderFd, name_.c_str(), folderFd, target.c_str(), RENAME_NOREPLACE) == 0)
            moved = true;
        else if (errno == EEXIST)
            return taken;
        else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return SystemFailure();
    }
#endif
    if (!moved) {
        // A hard link fails when the target exists, so nothing is replaced
        // even when a file appeared there meanwhile.
        if (linkat(folderFd, name_.c_str(), folderFd, target.c_str(), 0) == 0) {
            unlinkat(folderFd, name_.c_str(), 0);
        } else {
            if (errno == EEXIST || folder_->Inspect(target).exists) return taken;
            // File systems without hard links: checked, then renamed.
            if (renameat(folderFd, name_.c_str(), folderFd, target.c_str()) != 0) return SystemFailure();
        }
    }
    moved_ = true;
    ForgetTemporaryFile(*folder_, name_);
    if (!Holds(target))
        return page::Status(page::Failure::Output,
                            "another process replaced the file as it was moved into place (someone else writes to "
                            "this folder)");
    return {};
}

int TemporaryFile::ReleaseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace blankpage::system
