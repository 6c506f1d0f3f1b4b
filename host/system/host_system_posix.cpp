// The host's system services on POSIX systems: dlopen, /proc/self/exe,
// stat/lstat, realpath, and a sigwait thread for cancellation (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE).
#include "host/system/host_system.h"

#include "host/system/cpu_quota.h"
#include "host/system/worker_processes.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blankpage::system {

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

page::Result<int> CreateOwnFile(const std::string& path) {
    int fd = -1;
    do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return page::Status(page::Failure::Output, std::strerror(errno));
    return fd;
}

void CloseDescriptor(int fd) { close(fd); }

std::FILE* StreamOfDescriptor(int fd, const char* mode) { return fdopen(fd, mode); }

namespace {

void FillIdentity(const struct stat& info, FileIdentity* identity) {
    identity->device = static_cast<std::uint64_t>(info.st_dev);
    identity->inode = static_cast<std::uint64_t>(info.st_ino);
    identity->sizeBytes = static_cast<std::uint64_t>(info.st_size);
    identity->modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

page::Result<int> OpenForReading(const std::string& path, FileIdentity* identity) {
    int fd = -1;
    do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return page::Status(page::Failure::Input, std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        return page::Status(page::Failure::Input, std::strerror(error));
    }
    FillIdentity(info, identity);
    return fd;
}

page::Result<std::size_t> ReadDescriptorAt(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
    ssize_t got = -1;
    do got = pread(fd, buffer, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) return page::Status(page::Failure::Input, std::strerror(errno));
    return static_cast<std::size_t>(got);
}

std::uint64_t OpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
    return static_cast<std::uint64_t>(limit.rlim_cur);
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

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    FillIdentity(info, identity);
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return IdentityOf(a, &first) && IdentityOf(b, &second) && first.SameFileAs(second);
}

std::string ResolvedPath(const std::string& path) {
    const std::string folder = FolderOf(path);
    std::string name = NameOf(path);
    char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string resolved = real;
    std::free(real);
    // A last component of "." or ".." names a folder, resolved as one.
    if (name == "." || name == ".." || name.empty()) {
        char* whole = realpath(path.c_str(), nullptr);
        if (whole == nullptr) return {};
        resolved = whole;
        std::free(whole);
        return resolved;
    }
    return resolved == "/" ? resolved + name : resolved + "/" + name;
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
            // A helper busy in a library call (the PDF drawer) ends now;
            // the rest of the run stops at its next probe.
            KillHelpersAtStopRequest();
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
    // std::thread tells of a thread it cannot start (no memory for its
    // stack, a limit of threads) by an exception only. Without the watcher
    // Ctrl-C, SIGTERM and SIGHUP get their own actions back: a request to
    // stop then ends the process at once, and the next run in the output
    // folders removes its temporary files. SIGPIPE stays blocked, so a
    // write to a closed pipe still fails with EPIPE.
    try {
        watcher_->thread = std::thread(&Watcher::Run, watcher_.get(), &requested_);
    } catch (const std::system_error&) {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
}

CancelWatch::~CancelWatch() {
    if (!watcher_->thread.joinable()) return;
    watcher_->stopping.store(true);
    pthread_kill(watcher_->thread.native_handle(), SIGTERM);
    watcher_->thread.join();
    if (watcher_->event != nullptr) platform::DestroyNamedEvent(watcher_->event, watcher_->eventName);
}

}  // namespace blankpage::system
