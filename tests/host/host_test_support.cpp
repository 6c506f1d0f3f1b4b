// ExecArguments, Child, RunMeasured, DescendantsOf and the small text and
// folder helpers.
#include "host_test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs as child processes for the tests and gathers their exit status, signal and
// output. One path builds an argument list, forks with pipes or a pseudo-terminal, collects both
// streams through poll and reaps the child after they close. The other sends output to files, so
// it can poll for the child's end against a deadline and take its resource usage. Forked children
// reset signals and redirect their streams before execv. The /proc helpers rebuild the process
// tree, which the deadline path uses to kill a whole run.
const char* const kBlankpagePath = KTO_BLANKPAGE_PATH;
const char* const kModulePath = KTO_MODULE_PATH;
const char* const kExamplesFolder = KTO_EXAMPLES_FOLDER;

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no defined order, so sorting makes the result comparable between
    // runs. Subfolders are listed by name too, but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// The pointers are taken from words_ after the move, and words_ must not change afterwards: a
// resize could move the strings and leave pointers_ dangling. The closing nullptr is where execv
// stops reading.
ExecArguments::ExecArguments(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
}

ExecArguments ExecArguments::Blankpage(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {kBlankpagePath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return ExecArguments(std::move(words));
}

// The temporary ExecArguments lives until the delegated constructor returns, which is after the
// fork, and the forked process has its own copy of that memory.
Child::Child(const std::vector<std::string>& arguments, bool usePty, const std::string* input)
    : Child(ExecArguments::Blankpage(arguments), usePty, input) {}

Child::Child(const ExecArguments& argv, bool usePty, const std::string* input) {
    int outPipe[2], errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0) std::abort();
    if (input != nullptr && pipe(inPipe) != 0) std::abort();
    int ptyMaster = -1, ptySlave = -1;
    if (usePty) {
        if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0) std::abort();
    } else if (pipe(errPipe) != 0) {
        std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The signals the tests send act as they do from a terminal, even
        // when this process was started with them ignored.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(usePty ? ptySlave : errPipe[1], STDERR_FILENO);
        if (input != nullptr) {
            dup2(inPipe[0], STDIN_FILENO);
            // The child must drop its inherited copy of the write end, or its standard input would
            // never reach end of file.
            close(inPipe[1]);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        execv(argv.Program(), argv.Get());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (input != nullptr) {
        // With this copy closed, the pipe loses its last reader when the child's side closes, so
        // the writer gets an error instead of blocking on a full pipe.
        close(inPipe[0]);
        // A writer of its own, so that the child's output is read meanwhile;
        // SIGPIPE blocked in it, so that a child that stops reading makes
        // the write fail instead of ending the test.
        writer_ = std::thread([fd = inPipe[1], bytes = *input] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // A write may take only part of the bytes: of 100000, a first write of 65536 leaves
            // done at 65536 and 34464 for the next.
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            close(fd);
        });
    }
    // While the parent held a write end itself, reading would never reach end of stream and Finish
    // would wait forever. The same holds for the stderr pipe and the pty slave below.
    close(outPipe[1]);
    outFd_ = outPipe[0];
    if (usePty) {
        close(ptySlave);
        errFd_ = ptyMaster;
    } else {
        close(errPipe[1]);
        errFd_ = errPipe[0];
    }
}

// Killing first keeps Finish from waiting on a child that would run on. Finish also joins writer_,
// since destroying a joinable std::thread terminates the program.
Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Finish();
    }
}

// Does one poll and at most one read of up to 4096 bytes per stream, appending to result_. Returns
// false once both streams are closed; a timeout or an interrupted poll returns true, as nothing
// has ended.
bool Child::ReadSome(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready <= 0) return ready == 0 || errno == EINTR;
    bool open = false;
    std::string* targets[2] = {&result_.out, &result_.err};
    int* fdsOwned[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; ++i) {
        if (*fdsOwned[i] < 0) continue;
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t got = read(*fdsOwned[i], buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(*fdsOwned[i]);  // end of stream (a pty reports EIO)
                *fdsOwned[i] = -1;
            }
        }
        open = open || *fdsOwned[i] >= 0;
    }
    return open;
}

// Searches all output gathered since the start, so text read by an earlier call counts at once.
// The search comes before the deadline check, so text arriving in the last read is still found.
bool Child::WaitForOutput(const std::string& text, bool onStderr, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string& stream = onStderr ? result_.err : result_.out;
    while (stream.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || (outFd_ < 0 && errFd_ < 0)) return false;
        // poll ignores closed descriptors (-1).
        ReadSome(50);
    }
    return true;
}

void Child::Signal(int signal) { kill(pid_, signal); }

// Drains before waiting, because a child blocked on a full pipe would never exit. Any descendant
// that inherited a stream keeps it open and so prolongs the reading. Setting pid_ to -1 makes a
// second call, or the destructor, leave the reaped pid alone.
RunResult Child::Finish() {
    while (outFd_ >= 0 || errFd_ >= 0) ReadSome(1000);
    if (writer_.joinable()) writer_.join();
    int status = 0;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    }
    return result_;
}

RunResult RunBlankpage(const std::vector<std::string>& arguments) { return Child(arguments).Finish(); }

// exec replaces the shell, so the pid, signals and exit status seen by Child are blankpage's own,
// and the limit set before it stays in force.
RunResult RunBlankpageUnder(const std::string& limit, const std::vector<std::string>& arguments) {
    // sh gives the words after the command as $0 and $@, untouched.
    std::vector<std::string> words = {"/bin/sh", "-c", limit + "; exec \"$0\" \"$@\"", kBlankpagePath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Child(ExecArguments(std::move(words))).Finish();
}

RunResult RunBlankpageWithInput(const std::vector<std::string>& arguments, const std::string& input) {
    return Child(arguments, false, &input).Finish();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

Measured RunMeasured(const std::vector<std::string>& arguments, const TempFolder& folder, std::chrono::seconds deadline,
                     const std::function<void(pid_t)>& whileRunning) {
    const std::string outPath = folder.Path("run.out"), errPath = folder.Path("run.err");
    const ExecArguments argv = ExecArguments::Blankpage(arguments);
    Measured run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The signals the tests send act as they do from a terminal.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        execv(kBlankpagePath, argv.Get());
        _exit(127);
    }
    // The time spent in the callback counts towards the deadline, but the deadline is first
    // checked after it returns.
    if (whileRunning) whileRunning(pid);
    int status = 0;
    rusage usage{};
    const auto end = start + deadline;
    for (;;) {
        // Asking for the child before looking at the clock means a run that has already ended is
        // not counted as timed out. The 5 ms sleep limits how finely the end time is known.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            run.timedOut = true;
            // Descendants are listed while the parent still lives: once it dies, its children get
            // another parent and can't be traced from pid.
            for (const ProcessInfo& descendant : DescendantsOf(pid)) kill(descendant.pid, SIGKILL);
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.ended = std::chrono::steady_clock::now();
    run.seconds = std::chrono::duration<double>(run.ended - start).count();
    // A child may exit by itself between the last poll and the kill; exitCode stays -1 for a
    // timed-out run even then.
    if (WIFEXITED(status) && !run.timedOut) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peakKilobytes = usage.ru_maxrss;
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

std::string ProcFile(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char block[4096];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(got));
    close(fd);
    return bytes;
}

std::vector<ProcessInfo> DescendantsOf(pid_t pid) {
    // Every process's parent, from /proc/N/stat (the fields after the name,
    // which ends with the last ')').
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = ProcFile((entry.path() / "stat").string());
        // A process name may itself hold spaces or ')'. From "42 (a) b) S 7", the text after the
        // last ')' is " S 7", giving state S and parent 7. Empty text, from a process already
        // gone, has no ')' and is skipped.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        // Zombies have ended and only await reaping, so they are left out.
        if (state != "Z") parents.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    std::vector<ProcessInfo> found;
    std::vector<pid_t> frontier = {pid};
    // Walks the snapshot from pid down. If 10 started 11 and 12, and 11 started 13, the result is
    // 11, 12, 13: a parent comes before its children, and pid itself is not included.
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [child, itsParent] : parents) {
            if (itsParent != parent) continue;
            std::string words = ProcFile("/proc/" + std::to_string(child) + "/cmdline");
            // The kernel separates arguments with NUL bytes and normally ends the last with one
            // too, so the joined text usually ends in a space.
            std::replace(words.begin(), words.end(), '\0', ' ');
            found.push_back(ProcessInfo{child, words});
            frontier.push_back(child);
        }
    }
    return found;
}
