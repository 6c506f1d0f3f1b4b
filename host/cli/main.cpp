// blankpage: the reference host. Loads the blank-page module the way the
// scanning application's engine does, runs an engine script in a Lua 5.1
// state, and tells for every page of the files given whether it is blank.
//
//   main   options, the pages, module, script, batch; the exit code
#include "host/batch/batch.h"
#include "host/batch/console.h"
#include "host/batch/input_list.h"
#include "host/batch/page_tasks.h"
#include "host/batch/resume_log.h"
#include "host/batch/run_books.h"
#include "host/cli/options.h"
#include "host/judge/module_loader.h"
#include "host/judge/page_judge.h"
#include "host/judge/script_host.h"
#include "host/system/host_system.h"
#include "host/system/worker_processes.h"
#include "host/workers/worker_main.h"
#include "host/workers/worker_pool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

namespace {

constexpr const char* kHostVersion = KTO_HOST_VERSION;

int UsageError(const std::string& text) {
    TellStandardError(text);
    std::fprintf(stderr, "Try 'blankpage --help'.\n");
    return kExitUsage;
}

// Reads the file at path into text; false with reason set (the system's
// words) when it cannot be opened or read.
bool ReadScript(const std::string& path, std::string* text, std::string* reason) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    std::string contents;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        *reason = std::strerror(readError);
        return false;
    }
    *text = std::move(contents);
    return true;
}

// What RunInWorkers returns when the workers cannot be started here.
constexpr int kRunHere = -1;

// The run in worker processes (--jobs): this process lists the pages and
// keeps the books, each worker runs the engine script and judges. resume:
// --resume's log, or null. The exit code, or kRunHere.
int RunInWorkers(const std::vector<std::string>& arguments, const Options& options, const PageTasks& tasks,
                 unsigned workers, ResumeLog* resume, const host_system::CancelWatch& cancel) {
    std::string error;
    const std::unique_ptr<LoadedModule> module = LoadedModule::Find(options.module, &error);
    if (module == nullptr) return UsageError(error);
    Console console(host_system::StandardErrorIsTerminal() && !options.quiet);
    RunBooks books(options, cancel, console, nullptr);  // the workers draw the pictures
    WorkerPool pool(tasks, options, arguments, cancel);
    const WorkerPool::Started started = pool.Start(workers, &error);
    if (started == WorkerPool::Started::Unavailable) {
        // The run goes on in this process; asked for by name, the user learns why.
        if (options.jobs != 0) TellStandardError("judging in this process alone (--jobs): " + error);
        return kRunHere;
    }
    if (cancel.Requested()) {
        TellStandardError("cancelled");
        return kExitCancelled;
    }
    if (started == WorkerPool::Started::Failed) return UsageError(error);
    const int opened = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (opened != 0) return opened;
    if (resume != nullptr)
        console.CopyResultsTo(
            [resume](const std::string& line, std::string* why) { return resume->Append(line, why); });
    int exitCode = pool.Run(books, console);
    if (resume != nullptr && !resume->Finish(&error)) {
        TellStandardError(error);
        if (exitCode == kExitJudged) exitCode = kExitReadFailure;
    }
    return exitCode;
}

int Run(const std::vector<std::string>& arguments, const host_system::CancelWatch& cancel) {
    ParseResult parsed = ParseOptions(arguments);
    if (!parsed.error.empty()) return UsageError(parsed.error);
    Options& options = parsed.options;
    if (options.help) {
        // Written and checked as results are: the text is longer than
        // stdout's buffer, so a failure comes inside the write.
        std::string text = UsageText();
        text.pop_back();  // Result ends the line itself
        Console console(false);
        return console.Result(text) ? kExitJudged : kExitReadFailure;
    }
    std::string error;
    if (options.version) {
        std::printf("blankpage %s\n", kHostVersion);
        const std::unique_ptr<LoadedModule> module = LoadedModule::Find(options.module, &error);
        if (module == nullptr) return UsageError(error);
        std::printf("module %s %s\n", module->Version(), module->Path().c_str());
        return kExitJudged;
    }
    // --files-from and --shard: the inputs of this run.
    error = CompleteInputs(&options, stdin);
    if (!error.empty()) return UsageError(error);
    error = PrepareListMistaken(options, host_system::EntryExists(options.inputLikeSteps));
    if (!error.empty()) return UsageError(error);
    error = CheckOutputs(options);
    if (!error.empty()) return UsageError(error);
    error = CheckResumeLog(options);
    if (!error.empty()) return UsageError(error);

    std::string script = kBuiltinScript;
    std::string chunkName = "=builtin_script.lua";
    if (!options.script.empty()) {
        std::string reason;
        if (!ReadScript(options.script, &script, &reason))
            return UsageError("cannot read the engine script " + options.script + ": " + reason);
        chunkName = "@" + options.script;
    }
    // --resume: the pages judged before are left out.
    std::unique_ptr<ResumeLog> resume;
    if (!options.resume.empty()) {
        std::vector<std::string> notes;
        resume = ResumeLog::Open(options.resume, options.prepare.showThrough, &notes, &error);
        if (resume == nullptr) return UsageError(error);
        for (const std::string& note : notes) TellStandardError(note);
        resume->DropFinished(&options.inputs);
    }
    // The pages of the run: every input opened once.
    PageTasks tasks = PageTasks::List(options.inputs, options.limits);
    if (resume != nullptr) {
        // Asked once for every page of every file that opens, in input order.
        tasks.Keep([&resume](const PageTask& task, const FileFacts& file) {
            return !file.error.empty() || !resume->TakeJudged(file.path, task.index + 1);
        });
        if (resume->Skipped() != 0)
            TellStandardError(options.resume + ": " + std::to_string(resume->Skipped()) + " page" +
                              (resume->Skipped() == 1 ? "" : "s") + " judged before, skipped (--resume)");
    }
    const unsigned cores = host_system::UsableCores();
    // --jobs: one worker process per job, never more than there are pages;
    // a run of one page (or one job) is judged in this process.
    const unsigned jobs = host_system::WorkerProcessesAvailable() ? JobsFor(options, cores, tasks.Size()) : 1;
    const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(jobs, tasks.Size()));
    if (workers > 1) {
        const int exitCode = RunInWorkers(arguments, options, tasks, workers, resume.get(), cancel);
        if (exitCode != kRunHere) return exitCode;
    }
    // Decoding starts now, on decode threads, while the engine is set up.
    PageSource source(tasks, options.limits, DecodeThreadsFor(cores, tasks.Size(), 1), options.maxMemoryBytes);
    const std::unique_ptr<LoadedModule> module = LoadedModule::Find(options.module, &error);
    if (module == nullptr) return UsageError(error);
    Console console(host_system::StandardErrorIsTerminal() && !options.quiet);
    RunBooks books(options, cancel, console, module->AnalyzePageTiles());
    PageJudge* judging = nullptr;  // set once the script is loaded: its log lines go with their pages
    ScriptListener listener;
    listener.onModuleMessage = [&console](const std::string& message) { console.ModuleProgress(message); };
    listener.onLog = [&console, &judging](const std::string& line) {
        if (judging == nullptr || !judging->Note(line)) console.Note(line);
    };
    listener.cancelRequested = [&cancel]() { return cancel.Requested(); };
    ScriptHost host(*module, listener, kHostVersion, options.quiet);
    host.SetLimits(ScriptLimits{options.scriptTimeoutSeconds, options.scriptMemoryBytes});
    error = host.RunScript(script, chunkName);
    if (cancel.Requested()) {
        TellStandardError("cancelled");
        return kExitCancelled;
    }
    if (!error.empty()) return UsageError("the engine script failed: " + error);
    const int started = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (started != 0) return started;
    PageJudge judge(
        options, host, *module, cancel,
        [&books](std::size_t input, std::uint32_t page) { return books.PicturePath(input, page); }, false);
    judge.SetNoteSink([&console](std::uint64_t, const std::string& line) { console.Note(line); });
    judging = &judge;
    if (resume != nullptr)
        console.CopyResultsTo(
            [&resume](const std::string& line, std::string* why) { return resume->Append(line, why); });
    int exitCode = RunBatch(source, judge, books, cancel, console);
    if (resume != nullptr && !resume->Finish(&error)) {
        TellStandardError(error);
        if (exitCode == kExitJudged) exitCode = kExitReadFailure;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    host_system::GuardStandardStreams();
    // First, before any other thread exists: Ctrl-C and SIGTERM become the
    // engine's cancellation event.
    host_system::CancelWatch cancel;
    host_system::KeepPageBuffersMapped();
    int exitCode = kExitReadFailure;
    try {
        if (argc > 1 && std::strcmp(argv[1], kWorkerModeArgument) == 0)
            return RunWorker(std::vector<std::string>(argv + 2, argv + argc), kHostVersion, cancel);
        exitCode = Run(std::vector<std::string>(argv + 1, argv + argc), cancel);
    } catch (const std::bad_alloc&) {
        TellStandardError("out of memory");
    } catch (const std::exception& failure) {
        TellStandardError(failure.what());
    }
    // Results that never reached their reader are a failure too.
    return CloseStandardOutput(exitCode);
}
