// blankpage against engine scripts that never return, end the process,
// forge handles or eat memory, and against the signals that end a run:
// each case checks the exit code, the messages, and that no temporary
// output file (.blankpage-*) and no cancellation event
// (/dev/shm/sem.PAGEPROC_CANCELED_EVENT_<pid>) is left behind. The unit
// cases of the same guards are in script_host_test.cpp.
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Generous: the goal is well under a second, but the machine may be busy.
constexpr auto kWait = 10s;

std::string EventName(pid_t pid) { return "/PAGEPROC_CANCELED_EVENT_" + std::to_string(pid); }
std::string EventFile(pid_t pid) { return "/dev/shm/sem" + EventName(pid).replace(0, 1, "."); }

// Checks that the run removed its event, and removes one it left, so that
// a later process with the same id does not find it.
void ExpectNoEvent(pid_t pid) {
    EXPECT_FALSE(std::filesystem::exists(EventFile(pid))) << "the event of " << pid << " is left";
    sem_unlink(EventName(pid).c_str());
}

// The names in folder that are temporary output files.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : FilesIn(folder))
        if (name.rfind(".blankpage-", 0) == 0) found.push_back(name);
    return found;
}

// A folder with a small gray page written twice (page.png, other.png), a
// script, and the two outputs' paths.
struct ScriptRun {
    TempFolder folder;
    std::string page = folder.Path("page.png");
    std::string other = folder.Path("other.png");
    std::string script = folder.Path("engine.lua");
    std::string kept = folder.Path("kept.tif");
    std::string blanks = folder.Path("blanks.tif");

    explicit ScriptRun(const std::string& scriptText) {
        const Variant& variant = FindVariant("png-gray8");
        std::string error;
        EXPECT_TRUE(WriteVariant(variant, {PaperPage(variant, 300, 400, 100, true)}, page, &error)) << error;
        EXPECT_TRUE(WriteVariant(variant, {PaperPage(variant, 300, 400, 100, false)}, other, &error)) << error;
        WriteWholeFile(script, scriptText);
    }

    // The arguments of a run with the script and both outputs, then extra,
    // then the two pages.
    std::vector<std::string> Arguments(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {"--script", script, "--remove-blank", kept, "--blank-pages", blanks};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(page);
        arguments.push_back(other);
        return arguments;
    }

    // Nothing the run wrote is left: no output, no temporary file.
    void ExpectNothingWritten() const {
        EXPECT_EQ(Temporaries(folder.Path()), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(kept));
        EXPECT_FALSE(std::filesystem::exists(blanks));
    }
};

// The script logs "looping" and then never returns: at load time, or in
// JudgePage.
std::string LoopingScript(bool atLoad) {
    const std::string loop = "blankpage.Log('looping') while true do pcall(function() while true do end end) end";
    return atLoad ? loop + "\nfunction JudgePage(page) return true end\n"
                  : "function JudgePage(page) " + loop + " end\n";
}

// Runs blankpage to its end, or kills it when expected has not appeared on
// its standard error within kWait (a run that would never end).
RunResult RunExpecting(const std::vector<std::string>& arguments, const std::string& expected) {
    Child child(arguments);
    if (!child.WaitForOutput(expected, true, kWait)) {
        ADD_FAILURE() << "no '" << expected << "' within the wait";
        child.Signal(SIGKILL);
    }
    return child.Finish();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return "another signal";
    }
}

}  // namespace

TEST(ScriptSafety, TheFirstSignalStopsALoopingScriptAndLeavesNothingBehind) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        for (const bool atLoad : {true, false}) {
            SCOPED_TRACE(std::string(SignalName(signal)) + (atLoad ? " at load time" : " in JudgePage"));
            ScriptRun run(LoopingScript(atLoad));
            Child child(run.Arguments());
            ASSERT_TRUE(child.WaitForOutput("looping", true, kWait));
            if (!atLoad) {
                // The outputs' temporary files exist while pages are judged.
                EXPECT_EQ(Temporaries(run.folder.Path()).size(), 2u);
            }
            child.Signal(signal);
            if (!child.WaitForOutput("blankpage: cancelled", true, kWait)) {
                ADD_FAILURE() << "one signal was not enough";
                child.Signal(SIGKILL);
            }
            const pid_t pid = child.Pid();
            const RunResult result = child.Finish();
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exitCode, 130) << result.err;
            EXPECT_EQ(result.out, "");
            run.ExpectNothingWritten();
            ExpectNoEvent(pid);
        }
    }
}

TEST(ScriptSafety, TheFirstSignalSignalsTheEventAndTheSecondEndsTheRunCleanly) {
    // The script waits in a system call (opening a FIFO that nobody writes),
    // where no Lua hook runs and the module never probes: the first signal
    // creates and signals the module's event, the second ends the run at
    // once, removing the temporary files and the event first.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(SignalName(signal));
        ScriptRun run("");
        const std::string fifo = run.folder.Path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        WriteWholeFile(run.script, "function JudgePage(page) blankpage.Log('waiting') io.open('" + fifo +
                                       "', 'r') return true end\n");
        Child child(run.Arguments());
        ASSERT_TRUE(child.WaitForOutput("waiting", true, kWait));
        EXPECT_EQ(Temporaries(run.folder.Path()).size(), 2u);
        const std::string event = EventFile(child.Pid());
        EXPECT_FALSE(std::filesystem::exists(event)) << "no event before a request to stop";
        child.Signal(signal);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!std::filesystem::exists(event) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (!std::filesystem::exists(event)) child.Signal(SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(event));
        // Signalled: a probe would find the count at 1.
        const pid_t pid = child.Pid();
        sem_t* semaphore = sem_open(EventName(pid).c_str(), 0);
        ASSERT_NE(semaphore, SEM_FAILED);
        int value = -1;
        EXPECT_EQ(sem_getvalue(semaphore, &value), 0);
        EXPECT_EQ(value, 1);
        sem_close(semaphore);
        child.Signal(signal);
        const RunResult result = child.Finish();
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 130);
        run.ExpectNothingWritten();
        ExpectNoEvent(pid);
    }
}

TEST(ScriptSafety, AScriptTimeoutTurnsAPageIntoAnErrorAndTheRunGoesOn) {
    const struct {
        const char* what;
        const char* loop;
    } cases[] = {
        {"a plain loop", "while true do end"},
        {"a loop that catches the stop", "while true do pcall(function() while true do end end) end"},
        {"xpcall whose handler never returns",
         "while true do xpcall(function() while true do end end, function() while true do end end) end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRun run(std::string("function JudgePage(page)\n"
                                  "  if page.file:find('page.png', 1, true) then ") +
                      c.loop + " end\n  return IsBlankPage(page.bitmap)\nend\n");
        const RunResult result = RunExpecting(run.Arguments({"--script-timeout", "0.3"}), "page 1: ");
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(Contains(result.err, "blankpage: " + run.page +
                                             ": page 1: the engine script ran longer than 0.3 seconds "
                                             "(--script-timeout)"))
            << result.err;
        EXPECT_EQ(result.out, run.other + ": page 1: blank\n") << "the next page is judged";
        EXPECT_EQ(Temporaries(run.folder.Path()), std::vector<std::string>{});
    }
    ScriptRun run("while true do end\nfunction JudgePage(page) return true end\n");
    const RunResult result = RunExpecting(run.Arguments({"--script-timeout", "0.3"}), "engine script");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "the engine script ran longer than 0.3 seconds")) << result.err;
    run.ExpectNothingWritten();
}

TEST(ScriptSafety, ScriptsThatTryToEndOrBreakTheProcessGetPageErrors) {
    const struct {
        const char* what;
        const char* call;   // runs in JudgePage of page.png
        const char* error;  // in the page's error line
    } cases[] = {
        {"os.exit", "os.exit(0)", "os.exit is not available to engine scripts"},
        {"os.exit through pcall", "pcall(os.exit, 0)", "os.exit is not available to engine scripts"},
        {"os.exit in a coroutine", "coroutine.wrap(function() os.exit(0) end)()",
         "os.exit is not available to engine scripts"},
        {"a forged handle", "local u = newproxy(false) debug.setmetatable(u, getmetatable(page.bitmap)) IsBlankPage(u)",
         "attempt to call global 'newproxy' (a nil value)"},
        {"io.stdout made a handle", "debug.setmetatable(io.stdout, getmetatable(page.bitmap)) io.stdout:Delete()",
         "attempt to index global 'debug' (a nil value)"},
        {"the debug library through require", "require('debug')", "module 'debug' not found"},
        {"the debug library through loadlib", "package.loadlib('liblua5.1.so.0', 'luaopen_debug')()",
         "attempt to call field 'loadlib' (a nil value)"},
        {"an error that is a table", "error({})", "(error object is a table value)"},
        {"endless recursion", "local function f() return 1 + f() end f()", "stack overflow"},
        {"a huge string", "local s = ('x'):rep(2^30) .. ('y'):rep(2^30)",
         "the engine script needs more than 64 MiB of memory (--script-memory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRun run(std::string("function JudgePage(page)\n"
                                  "  if page.file:find('page.png', 1, true) then ") +
                      c.call + " end\n  return IsBlankPage(page.bitmap)\nend\n");
        const RunResult result = RunBlankpage(run.Arguments({"--script-memory", "64M"}));
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(Contains(result.err, "blankpage: " + run.page + ": page 1: ")) << result.err;
        EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
        EXPECT_EQ(result.out, run.other + ": page 1: blank\n") << "the next page is judged";
        EXPECT_EQ(Temporaries(run.folder.Path()), std::vector<std::string>{});
    }
    ScriptRun run("os.exit(0)\n");
    const RunResult result = RunBlankpage(run.Arguments());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "the engine script failed: ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "os.exit is not available to engine scripts")) << result.err;
}

TEST(ScriptSafety, ARemovedGcDoesNotMakeTheRunHoldEveryPage) {
    // 60 pages of 1 MiB each against 5: a page held per page would add
    // 55 MiB to the run's peak memory.
    const Variant& variant = FindVariant("png-gray8");
    TempFolder folder;
    const std::string page = folder.Path("page.png");
    std::string error;
    ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 1024, 1024, 100, false)}, page, &error)) << error;
    const std::string script = folder.Path("engine.lua");
    WriteWholeFile(script, "function JudgePage(page)\n"
                           "  getmetatable(page.bitmap).__gc = nil\n"
                           "  return IsBlankPage(page.bitmap)\n"
                           "end\n");
    // Under ASan freed blocks wait in a quarantine, which would count as
    // held; the child runs without one (its leak check stays on).
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string childAsanOptions = (asanOptions != nullptr ? std::string(asanOptions) + ":" : std::string()) +
                                         "quarantine_size_mb=0";
    auto peakKilobytes = [&](int pages) {
        std::vector<std::string> arguments = {"--quiet", "--script", script};
        for (int i = 0; i < pages; ++i) arguments.push_back(page);
        const ExecArguments argv = ExecArguments::Blankpage(arguments);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("ASAN_OPTIONS", childAsanOptions.c_str(), 1);
            execv(kBlankpagePath, argv.Get());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return static_cast<long>(usage.ru_maxrss);
    };
    const long few = peakKilobytes(5);
    const long many = peakKilobytes(60);
    EXPECT_LT(many - few, 24 * 1024) << "peak " << few << " KiB for 5 pages, " << many << " KiB for 60";
}

TEST(ScriptSafety, ABrokenStandardOutputNeverKillsTheRunSilently) {
    // Standard output is a pipe whose reader is gone: writes fail with EPIPE
    // (the signal stays blocked), the run ends by itself and removes its
    // temporary files.
    ScriptRun run("function JudgePage(page) return IsBlankPage(page.bitmap) end\n");
    const ExecArguments argv = ExecArguments::Blankpage(run.Arguments());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execv(kBlankpagePath, argv.Get());
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    // 7: the results could not be written (0 when the run ended before its first write).
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 7) << WEXITSTATUS(status);
    EXPECT_EQ(Temporaries(run.folder.Path()), std::vector<std::string>{});
    ExpectNoEvent(pid);
}

TEST(ScriptSafety, AScriptThatCannotBeReadIsNamedWithTheReason) {
    TempFolder folder;
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder.Path("nope.lua"), "No such file or directory"},
        {folder.Path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult result = RunBlankpage({"--script", c.path, folder.Path("page.png")});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(Contains(result.err, "blankpage: cannot read the engine script " + c.path + ": " + c.reason))
            << result.err;
    }
}

TEST(ScriptSafety, TheScriptLimitsNeedUsableValues) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--script-memory", "lots"}, "--script-memory needs a size in bytes"},
        {{"--script-memory", "0"}, "--script-memory needs a size in bytes"},
        {{"--script-memory"}, "--script-memory needs a value"},
        {{"--script-timeout", "0"}, "--script-timeout needs a number of seconds above 0"},
        {{"--script-timeout", "-1"}, "--script-timeout needs a number of seconds above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::vector<std::string> arguments = c.arguments;
        if (arguments.size() > 1) arguments.push_back("page.png");
        const RunResult result = RunBlankpage(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
    }
    const RunResult help = RunBlankpage({"--help"});
    EXPECT_TRUE(Contains(help.out, "--script-memory SIZE")) << help.out;
}
