// Worker processes on POSIX systems: posix_spawn of this executable with a
// socket pair, memfd (or an unlinked POSIX shared memory object) for the
// shared block, wait4 for the end and its resource usage; a helper's
// watcher thread polling its socket for the other end's hang-up, and
// setrlimit(RLIMIT_DATA).
#include "host/system/worker_processes.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts copies of an executable with one end of a socket pair, shares a memory block with them by
// descriptor, and signals, reaps and cleans up after them. The run creates a SharedBlock and
// passes its descriptor to StartWorkerProcess, which places socket and block at the fixed numbers
// where the worker looks and can Attach. Descriptors made here are close-on-exec, so a worker gets
// just the copies placed for it. The list of tracked pids is the only state shared between calls,
// and childrenMutex guards it.
extern char** environ;

namespace blankpage::system {

namespace {

std::mutex childrenMutex;
std::vector<int> trackedChildren;  // guarded by childrenMutex
std::vector<int> helpers;          // killed at the first request to stop; guarded by childrenMutex
std::atomic<bool> stopRequested{false};

// fd moved to a number of at least 10, close-on-exec; -1 on failure (fd is closed either way).
int Lifted(int fd) {
    // A negative fd passes through without a system call, so errno still tells why the call that
    // made it failed. Numbers from 10 up stay clear of the worker's 3 and 4: a source sitting at
    // one of those could be overwritten by one dup2 before the next had copied it.
    if (fd < 0) return -1;
    const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return lifted;
}

}  // namespace

bool WorkerProcessesAvailable() { return true; }

SharedBlock::~SharedBlock() {
    if (address_ != nullptr) munmap(address_, bytes_);
    if (fd_ >= 0) close(fd_);
}

page::Status SharedBlock::Create(std::size_t bytes) {
    // Shared memory counts as a file: beyond the file size limit (ulimit
    // -f) growing it would raise SIGXFSZ.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes)
        return page::Status(page::Failure::Setup,
                            "cannot make memory shared with the worker processes: the file size limit is too small");
    int fd = -1;
#if defined(__linux__)
    fd = memfd_create("blankpage-budget", MFD_CLOEXEC);
#endif
    if (fd < 0) {
        // A named object, unlinked at once: nothing outlives the processes.
        const std::string name = "/blankpage-budget-" + std::to_string(getpid());
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) shm_unlink(name.c_str());
    }
    fd = Lifted(fd);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        const int error = errno;
        page::Status failure(StartFailureOf(error),
                             std::string("cannot make memory shared with the worker processes: ") +
                                 std::strerror(error));
        if (fd >= 0) close(fd);
        return failure;
    }
    fd_ = fd;
    return Attach(fd, bytes);
}

page::Status SharedBlock::Attach(int fd, std::size_t bytes) {
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        const int error = errno;
        return page::Status(StartFailureOf(error),
                            std::string("cannot map the memory shared with the run: ") + std::strerror(error));
    }
    address_ = address;
    bytes_ = bytes;
    if (fd_ < 0) fd_ = fd;
    return {};
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminating null, so the returned length alone bounds the path. Where
    // /proc/self/exe cannot be read the result is empty.
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

page::Result<WorkerProcess> StartWorkerProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                               int sharedFd) {
    int sockets[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        const int error = errno;
        return page::Status(StartFailureOf(error),
                            std::string("cannot make a socket for a worker process: ") + std::strerror(error));
    }
    const int ours = Lifted(sockets[0]);
    const int theirs = Lifted(sockets[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kWorkerChannelDescriptor);
    if (sharedFd >= 0) posix_spawn_file_actions_adddup2(&actions, sharedFd, kWorkerSharedDescriptor);
    // Results travel through the socket; the worker's standard output is its standard error.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSharedDescriptor + 1);
#endif
    std::vector<std::string> argv = arguments;
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ours < 0 || theirs < 0
                           ? EMFILE
                           : posix_spawn(&pid, executable.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (theirs >= 0) close(theirs);
    if (failed != 0) {
        if (ours >= 0) close(ours);
        return page::Status(StartFailureOf(failed),
                            "cannot start a worker process (" + executable + "): " + std::strerror(failed));
    }
    WorkerProcess worker;
    worker.pid = pid;
    worker.channel = ours;
    return worker;
}

void StopProcess(int pid) {
    // kill takes 0 as the caller's whole process group and -1 as every process it may signal, so
    // the default pid of an unstarted WorkerProcess must not get through.
    if (pid > 0) kill(pid, SIGTERM);
}

void KillProcess(int pid) {
    if (pid > 0) kill(pid, SIGKILL);
}

std::string ProcessEnd::Describe() const {
    if (signal != 0) {
        const char* name = strsignal(signal);
        return "killed by signal " + std::to_string(signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    return "exit code " + std::to_string(exitCode);
}

ProcessEnd ReapProcess(int pid, bool wait) {
    ProcessEnd end;
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    // A signal handler can interrupt the wait, which is then simply repeated. Zero comes back only
    // with WNOHANG, for a child that still runs.
    do done = wait4(pid, &status, wait ? 0 : WNOHANG, &usage);
    while (done < 0 && errno == EINTR);
    if (done == 0) return end;  // still running
    end.ended = true;
    // Counts as ended so that a caller waiting for the end does not wait forever; exitCode stays
    // -1 and signal 0.
    if (done < 0) return end;  // not ours, or reaped already
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.peakKilobytes = usage.ru_maxrss;
    return end;
}

void RemoveCancelEventOf(int pid) {
    char name[kCancelEventNameSize] = {};
    FormatCancelEventName(name, static_cast<std::uint32_t>(pid));
    platform::DestroyNamedEvent(nullptr, name);
}

void TrackChildProcess(int pid) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    trackedChildren.push_back(pid);
}

// Takes out every entry equal to pid, as TrackChildProcess does not look for duplicates. The
// system may give a reaped pid to another process, so one left in the list could get that process
// killed.
void ForgetChildProcess(int pid) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    trackedChildren.erase(std::remove(trackedChildren.begin(), trackedChildren.end(), pid), trackedChildren.end());
}

void KillAtStopRequest(int pid) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    helpers.push_back(pid);
    // A request that came as it started: it ends as the others did.
    if (stopRequested.load()) KillProcess(pid);
}

void ForgetAtStopRequest(int pid) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    helpers.erase(std::remove(helpers.begin(), helpers.end(), pid), helpers.end());
}

void KillHelpersAtStopRequest() {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    stopRequested.store(true);
    for (const int pid : helpers) KillProcess(pid);
}

bool StopRequested() { return stopRequested.load(); }

bool BecomeHelperProcess(int channel) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    for (const int ignored : {SIGINT, SIGHUP, SIGPIPE}) std::signal(ignored, SIG_IGN);
    // The starter's end closes when it ends, however it ends: then this
    // process goes too, whatever its main thread is doing.
    try {
        std::thread([channel] {
#if defined(POLLRDHUP)
            constexpr short kHangUp = POLLRDHUP;
#else
            constexpr short kHangUp = 0;  // POLLHUP comes unasked
#endif
            pollfd watched{channel, kHangUp, 0};
            for (;;) {
                const int ready = poll(&watched, 1, -1);
                if (ready > 0 && (watched.revents & (kHangUp | POLLHUP | POLLERR | POLLNVAL)) != 0) _exit(0);
                if (ready < 0 && errno != EINTR) _exit(0);
            }
        }).detach();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool LimitDataMemory(std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    (void)bytes;
    return true;
#endif
#endif
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bytes) return true;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

namespace {

std::uint64_t abortLimitBytes = 0;  // the data limit in place when ExitOnAbortAtTheLimit was called
std::uint64_t pageBytes = 4096;
int abortExitStatus = 0;

// The process's data memory (heap, private mappings, stack) in bytes, from
// /proc/self/statm, with async-signal-safe calls only; 0 when unknown.
std::uint64_t DataBytesNow() {
    char text[256];
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    // size resident shared text lib data dt, in pages: the sixth.
    std::uint64_t field = 0, value = 0;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        } else {
            if (++field == 6) return value * pageBytes;
            value = 0;
        }
    }
    return 0;
}

void OnAbort(int) {
    const std::uint64_t margin = std::max<std::uint64_t>(abortLimitBytes / 8, std::uint64_t{64} << 20);
    if (DataBytesNow() + margin >= abortLimitBytes) _exit(abortExitStatus);
    // A crash after all (or a SIGABRT sent): it ends the process as it
    // would have, once this handler returns.
    std::signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

}  // namespace

void ExitOnAbortAtTheLimit(int exitStatus) {
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    abortLimitBytes = static_cast<std::uint64_t>(limit.rlim_cur);
    abortExitStatus = exitStatus;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageBytes = static_cast<std::uint64_t>(page);
    struct sigaction action {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

void KillTrackedChildren() {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    // All are killed before the first wait, so they die side by side. Each is reaped before its
    // event is removed, when it can no longer create one. The lock is held throughout, so a
    // concurrent track or forget waits.
    for (const int pid : trackedChildren) KillProcess(pid);
    for (const int pid : trackedChildren) {
        ReapProcess(pid, true);
        RemoveCancelEventOf(pid);
    }
    trackedChildren.clear();
}

}  // namespace blankpage::system
