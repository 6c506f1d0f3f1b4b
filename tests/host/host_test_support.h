// Helpers of the host tests: running the built blankpage as a child
// process, and reading what it wrote. (The folder the tests write into,
// TempFolder, and the whole-file helpers come with the fixtures.)
//
//   ExecArguments    a command line as execv takes it (blankpage's, or any program's)
//   Child            a running blankpage: its output, signals, exit
//   RunBlankpage     run to the end and collect exit code, stdout, stderr
//   RunBlankpageUnder   the same, started by sh under a limit (ulimit)
//   RunBlankpageWithInput   the same with bytes piped into its standard input
//   RunMeasured      the same with its output in files, its wall time and peak resident size, and a deadline
//   DescendantsOf    the processes a process started (its workers, drawers), with their command lines
//   ProcFile         a file of /proc, "" once its process is gone
//   FilesIn          the names in a folder
//   Contains / Lines whether a text holds a part; a text's lines
//   kSanitized       whether the build runs under AddressSanitizer
#pragma once

#include "fixtures/fixture_files.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Whether this build runs under AddressSanitizer, whose shadow memory and
// quarantine make address-space limits and peak sizes mean other things.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The built blankpage, the module and the examples folder.
extern const char* const kBlankpagePath;
extern const char* const kModulePath;
extern const char* const kExamplesFolder;

std::vector<std::string> FilesIn(const std::string& folder);

// Whether text holds part anywhere.
bool Contains(const std::string& text, const std::string& part);
// The lines of text, without their newlines (a last line without one counts).
std::vector<std::string> Lines(const std::string& text);

// The words of a command line as execv takes them: words[0] the program,
// then its arguments, null-terminated. The strings live with the object.
class ExecArguments {
public:
    explicit ExecArguments(std::vector<std::string> words);
    // The built blankpage (kBlankpagePath) with arguments.
    static ExecArguments Blankpage(const std::vector<std::string>& arguments);
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    const char* Program() const { return words_.front().c_str(); }
    char* const* Get() const { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

struct RunResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    std::string out, err;
};

// blankpage started with arguments, stdout and stderr read through pipes.
// usePty: stderr goes to a pseudo-terminal instead of a pipe. input: bytes
// written to its standard input, a pipe, which then closes (null: stdin is
// /dev/null).
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments, bool usePty = false, const std::string* input = nullptr);
    // Any program: argv's words (a shell that starts blankpage under a limit).
    explicit Child(const ExecArguments& argv, bool usePty = false, const std::string* input = nullptr);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // Reads output until stderr (or stdout) holds text or the time runs out;
    // true when found.
    bool WaitForOutput(const std::string& text, bool onStderr, std::chrono::milliseconds timeout);
    void Signal(int signal);
    // Reads everything until both streams close, then reaps the child.
    RunResult Finish();

private:
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    RunResult result_;
    std::thread writer_;  // writes the input, when there is one
};

RunResult RunBlankpage(const std::vector<std::string>& arguments);
// blankpage with arguments started by sh after the shell command limit
// ("ulimit -f 64"), run to the end.
RunResult RunBlankpageUnder(const std::string& limit, const std::vector<std::string>& arguments);
RunResult RunBlankpageWithInput(const std::vector<std::string>& arguments, const std::string& input);

struct Measured {
    int exitCode = -1;  // -1 when ended by a signal or killed after the deadline
    int signal = 0;
    bool timedOut = false;
    std::string out, err;
    // The largest resident size of the child and of each process it reaped
    // (its worker processes, their PDF drawers), in KiB.
    long peakKilobytes = 0;
    double seconds = 0;                             // from its start to its end
    std::chrono::steady_clock::time_point ended{};  // when it ended
};

// Runs blankpage with arguments, its output into files of folder (run.out,
// run.err), and reaps it with wait4 for its resource usage. whileRunning
// (when set) is called with its pid as soon as it started, on this thread,
// before the wait. A run longer than the deadline is killed with its
// descendants (a deadlock is a failure, not a hang of the suite).
Measured RunMeasured(const std::vector<std::string>& arguments, const TempFolder& folder,
                     std::chrono::seconds deadline = std::chrono::seconds(120),
                     const std::function<void(pid_t)>& whileRunning = nullptr);

// A file of /proc (/proc/PID/stat, cmdline), or "" once its process is
// gone: a read of a process that ends meanwhile fails (ESRCH), which
// std::ifstream would throw for.
std::string ProcFile(const std::string& path);

struct ProcessInfo {
    pid_t pid = -1;
    std::string commandLine;  // its arguments joined by spaces
};
// The living descendants of pid (children, their children...), from /proc.
std::vector<ProcessInfo> DescendantsOf(pid_t pid);
