// The host's system services on POSIX systems: dlopen, /proc/self/exe,
// stat/lstat, mkstemp, link/rename, fchmod/fsync, and a sigwait thread for
// cancellation (SIGINT, SIGTERM, SIGHUP, SIGPIPE).
#include "host/system/host_system.h"

#include "host/system/cpu_quota.h"
#include "host/system/worker_processes.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blankpage::system {

namespace {

// The last system call's failure (errno) in the system's words, as an output's.
page::Status SystemFailure() { return page::Status(page::Failure::Output, std::strerror(errno)); }

}  // namespace

page::Result<LibraryHandle> LoadSharedLibrary(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    const char* reason = dlerror();
    return page::Status(page::Failure::Setup, reason != nullptr ? reason : "cannot be loaded");
}

void* FindSymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

void CloseSharedLibrary(LibraryHandle library) {
    if (library != nullptr) dlclose(library);
}

std::string ExecutableDirectory() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return FolderOf(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

page::Result<std::string> CreateUniqueFile(const std::string& folder, const std::string& prefix) {
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return SystemFailure();
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return std::string(name.data());
}

page::Status MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
    if (replace) return std::rename(from.c_str(), to.c_str()) == 0 ? page::Status() : SystemFailure();
    // A hard link fails when the target exists, so nothing is replaced even
    // when a file appeared there during the run.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return {};
    }
    // File systems without hard links: check, then rename.
    if (errno == EEXIST || EntryExists(to))
        return page::Status(page::Failure::OutputTaken, "the file exists (use --force to replace it)");
    return std::rename(from.c_str(), to.c_str()) == 0 ? page::Status() : SystemFailure();
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

namespace {

// open() that retries when a signal interrupts it.
int OpenRetrying(const char* path, int flags) {
    int fd = -1;
    do fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

page::Status CopyPermissions(const std::string& from, const std::string& to) {
    struct stat source {};
    if (stat(from.c_str(), &source) != 0) return SystemFailure();
    // Owner first: changing it may clear the set-id bits, which chmod then restores.
    if (chown(to.c_str(), source.st_uid, source.st_gid) != 0 &&
        chown(to.c_str(), static_cast<uid_t>(-1), source.st_gid) != 0) {
        // Not allowed to give the file away: it stays this process's, with the same bits.
    }
    if (chmod(to.c_str(), source.st_mode & 07777) != 0) return SystemFailure();
    return {};
}

page::Status SyncFile(const std::string& path) {
    const int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return SystemFailure();
    page::Status synced = fsync(fd) == 0 ? page::Status() : SystemFailure();
    close(fd);
    return synced;
}

page::Status SyncFolder(const std::string& folder) {
    const int fd = OpenRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return SystemFailure();
    page::Status synced;
    // Some file systems cannot sync a folder; the rename is as durable as they make it.
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) synced = SystemFailure();
    close(fd);
    return synced;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void GuardStandardStreams() {
    // open() takes the lowest free number, so going up from 0 fills each gap with its own number.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void KeepPageBuffersMapped() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);   // glibc's largest: blocks below 32 MiB come from the heap
    mallopt(M_TRIM_THRESHOLD, 256 << 20);  // and stay there when freed
#endif
}

unsigned UsableCores() {
    unsigned cores = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (cores == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cores = online > 0 ? static_cast<unsigned>(online) : 1;
    }
#if defined(__linux__)
    std::ifstream groups("/proc/self/cgroup");
    std::ostringstream text;
    text << groups.rdbuf();
    const unsigned quota = CgroupCpuQuotaCores(text.str(), "/sys/fs/cgroup");
    if (quota != 0 && quota < cores) cores = quota;
#endif
    return cores;
}

StdoutRedirect::StdoutRedirect(bool discard) {
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    if (savedStdout_ < 0) return;
    if (discard) {
        const int sink = open("/dev/null", O_WRONLY);
        if (sink >= 0) {
            dup2(sink, STDOUT_FILENO);
            close(sink);
        }
    } else {
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
}

StdoutRedirect::~StdoutRedirect() {
    std::fflush(stdout);
    if (savedStdout_ < 0) return;
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
}

// The watcher thread waits for the signals with sigwait, so no signal
// handler runs and everything may be done in plain code. sigwait takes only
// signals sent to the process (or to the watcher itself), never the
// SIGPIPE a write raises in another thread.
struct CancelWatch::Watcher {
    sigset_t signals{};
    std::atomic<bool> stopping{false};
    platform::EventHandle event = nullptr;
    char eventName[kCancelEventNameSize] = {};
    int abruptExitStatus = 0;
    std::thread thread;

    void Run(std::atomic<bool>* requested) {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (stopping.load()) return;
            if (requested->exchange(true)) EndNow();
            event = platform::CreateNamedEvent(eventName);
            if (event != nullptr) platform::SignalNamedEvent(event);
        }
    }

    // Asked twice: what the destructors would remove goes now (the outputs'
    // temporary files, the event), then the process ends.
    [[noreturn]] void EndNow() {
        KillTrackedChildren();
        RemoveTrackedFiles();
        platform::DestroyNamedEvent(event, eventName);
        _exit(abruptExitStatus);
    }
};

CancelWatch::CancelWatch(int abruptExitStatus) : watcher_(std::make_unique<Watcher>()) {
    watcher_->abruptExitStatus = abruptExitStatus;
    sigemptyset(&watcher_->signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&watcher_->signals, signal);
    pthread_sigmask(SIG_BLOCK, &watcher_->signals, nullptr);
    FormatCancelEventName(watcher_->eventName, platform::CurrentProcessId());
    // An event left by an earlier process of the same id would make every
    // probe wait; it cannot be ours, so it goes.
    platform::DestroyNamedEvent(nullptr, watcher_->eventName);
}

void CancelWatch::Begin() const {
    if (watcher_->thread.joinable()) return;
    watcher_->thread = std::thread(&Watcher::Run, watcher_.get(), &requested_);
}

CancelWatch::~CancelWatch() {
    if (watcher_->thread.joinable()) {
        watcher_->stopping.store(true);
        pthread_kill(watcher_->thread.native_handle(), SIGTERM);
        watcher_->thread.join();
    }
    if (watcher_->event != nullptr) platform::DestroyNamedEvent(watcher_->event, watcher_->eventName);
}

}  // namespace blankpage::system
