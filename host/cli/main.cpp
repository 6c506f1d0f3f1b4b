// blankpage: the reference host. Loads the blank-page module the way the
// scanning application's engine does, runs an engine script in a Lua 5.1
// state, and tells for every page of the files given whether it is blank.
//
//   Main   options, the run's plan, the pages, module, script, batch; the exit code (main calls it)
#include "host/batch/batch.h"
#include "host/batch/console.h"
#include "host/batch/input_list.h"
#include "host/batch/page_tasks.h"
#include "host/batch/resume_log.h"
#include "host/batch/run_books.h"
#include "host/batch/run_plan.h"
#include "host/cli/make_run_plan.h"
#include "host/cli/password_file.h"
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
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

namespace blankpage::cli {
namespace {

constexpr const char* kHostVersion = KTO_HOST_VERSION;

int UsageError(const std::string& text) {
    batch::TellStandardError(text);
    std::fprintf(stderr, "Try 'blankpage --help'.\n");
    return batch::kExitUsage;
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
int RunInWorkers(const batch::RunPlan& plan, const batch::PageTasks& tasks, batch::ResumeLog* resume,
                 const system::CancelWatch& cancel) {
    std::string error;
    const std::unique_ptr<judge::LoadedModule> module = judge::LoadedModule::Find(plan.script.module, &error);
    if (module == nullptr) return UsageError(error);
    batch::Console console(plan.progress);
    batch::RunBooks books(plan, cancel, console, nullptr);  // the workers draw the pictures
    workers::WorkerPool pool(tasks, plan, cancel);
    const workers::WorkerPool::Started started = pool.Start(plan.processes.workers, &error);
    if (started == workers::WorkerPool::Started::Unavailable) {
        // The run goes on in this process; asked for by name, the user learns why.
        if (plan.processes.jobsAsked != 0) batch::TellStandardError("judging in this process alone (--jobs): " + error);
        return kRunHere;
    }
    if (cancel.Requested()) {
        batch::TellStandardError("cancelled");
        return batch::kExitCancelled;
    }
    if (started == workers::WorkerPool::Started::Failed) return UsageError(error);
    const int opened = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (opened != 0) return opened;
    if (resume != nullptr) console.CopyResultsTo([resume](const std::string& line) { return resume->Append(line); });
    int exitCode = pool.Run(books, console);
    if (resume != nullptr) {
        const page::Status finished = resume->Finish();
        if (!finished.ok()) {
            batch::TellStandardError(finished.message());
            if (exitCode == batch::kExitJudged) exitCode = batch::kExitReadFailure;
        }
    }
    return exitCode;
}

int Run(const std::vector<std::string>& arguments, const system::CancelWatch& cancel) {
    ParseResult parsed = ParseOptions(arguments);
    if (!parsed.error.empty()) return UsageError(parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        // Written and checked as results are: the text is longer than
        // stdout's buffer, so a failure comes inside the write.
        std::string text = UsageText();
        text.pop_back();  // Result ends the line itself
        batch::Console console(false);
        return console.Result(text) ? batch::kExitJudged : batch::kExitReadFailure;
    }
    std::string error;
    if (options.version) {
        std::printf("blankpage %s\n", kHostVersion);
        const std::unique_ptr<judge::LoadedModule> module = judge::LoadedModule::Find(options.module, &error);
        if (module == nullptr) return UsageError(error);
        std::printf("module %s %s\n", module->Version(), module->Path().c_str());
        return batch::kExitJudged;
    }
    // From here on the run reads its plan, made once.
    batch::RunPlan plan = MakeRunPlan(options);
    // The password of encrypted PDF inputs, from a file only.
    const std::string passwordFile = PasswordFileOf(options.passwordFile, std::getenv(kPasswordFileVariable));
    if (!passwordFile.empty()) {
        page::Result<std::string> password = ReadPasswordFile(passwordFile);
        if (!password.ok()) return UsageError(password.status().message());
        plan.decode.limits.password = std::move(password).value();
    }
    // --files-from and --shard: the inputs of this run.
    error = batch::CompleteInputs(&plan.inputs, stdin);
    if (!error.empty()) return UsageError(error);
    error = PrepareListMistaken(options, system::EntryExists(options.inputLikeSteps));
    if (!error.empty()) return UsageError(error);
    error = batch::CheckOutputs(plan);
    if (!error.empty()) return UsageError(error);
    const page::Status logChecked = batch::CheckResumeLog(plan);
    if (!logChecked.ok()) return UsageError(logChecked.message());

    plan.script.text = judge::kBuiltinScript;
    plan.script.chunkName = "=builtin_script.lua";
    if (!plan.script.path.empty()) {
        std::string reason;
        if (!ReadScript(plan.script.path, &plan.script.text, &reason))
            return UsageError("cannot read the engine script " + plan.script.path + ": " + reason);
        plan.script.chunkName = "@" + plan.script.path;
    }
    // --resume: the pages judged before are left out.
    std::unique_ptr<batch::ResumeLog> resume;
    const std::string& resumeLog = plan.inputs.resume;
    if (!resumeLog.empty()) {
        std::vector<std::string> notes;
        page::Result<std::unique_ptr<batch::ResumeLog>> opened =
            batch::ResumeLog::Open(resumeLog, plan.judge.prepare.showThrough, &notes);
        if (!opened.ok()) return UsageError(opened.status().message());
        resume = std::move(opened).value();
        for (const std::string& note : notes) batch::TellStandardError(note);
        resume->DropFinished(&plan.inputs.inputs);
    }
    // The pages of the run: every input opened once.
    batch::PageTasks tasks = batch::PageTasks::List(plan.inputs.inputs, plan.decode.limits);
    if (resume != nullptr) {
        // Asked once for every page of every file that opens, in input order.
        tasks.Keep([&resume](const batch::PageTask& task, const page::FileFacts& file) {
            return !file.status.ok() || !resume->TakeJudged(file.path, task.index + 1);
        });
        if (resume->Skipped() != 0)
            batch::TellStandardError(resumeLog + ": " + std::to_string(resume->Skipped()) + " page" +
                                     (resume->Skipped() == 1 ? "" : "s") + " judged before, skipped (--resume)");
    }
    // --jobs: the worker processes and decode threads, now that the pages are known.
    PlanProcesses(&plan, system::UsableCores(), tasks.Size(), system::WorkerProcessesAvailable());
    if (plan.processes.workers > 1) {
        const int exitCode = RunInWorkers(plan, tasks, resume.get(), cancel);
        if (exitCode != kRunHere) return exitCode;
    }
    // Decoding starts now, on decode threads, while the engine is set up.
    batch::PageSource source(tasks, plan.decode.limits, plan.processes.decodeThreads, plan.decode.maxMemoryBytes);
    const std::unique_ptr<judge::LoadedModule> module = judge::LoadedModule::Find(plan.script.module, &error);
    if (module == nullptr) return UsageError(error);
    batch::Console console(plan.progress);
    batch::RunBooks books(plan, cancel, console, module->AnalyzePageTiles());
    judge::PageJudge* judging = nullptr;  // set once the script is loaded: its log lines go with their pages
    judge::ScriptListener listener;
    listener.onModuleMessage = [&console](const std::string& message) { console.ModuleProgress(message); };
    listener.onLog = [&console, &judging](const std::string& line) {
        if (judging == nullptr || !judging->Note(line)) console.Note(line);
    };
    listener.cancelRequested = [&cancel]() { return cancel.Requested(); };
    judge::ScriptHost host(*module, listener, kHostVersion, plan.quiet);
    host.SetLimits(plan.script.limits);
    error = host.RunScript(plan.script.text, plan.script.chunkName);
    if (cancel.Requested()) {
        batch::TellStandardError("cancelled");
        return batch::kExitCancelled;
    }
    if (!error.empty()) return UsageError("the engine script failed: " + error);
    const int started = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (started != 0) return started;
    judge::PageJudge judge(
        plan.judge, host, *module, cancel, [&books](const page::PageId& page) { return books.PicturePath(page); },
        false);
    judge.SetNoteSink([&console](std::uint64_t, const std::string& line) { console.Note(line); });
    judging = &judge;
    if (resume != nullptr) console.CopyResultsTo([&resume](const std::string& line) { return resume->Append(line); });
    int exitCode = batch::RunBatch(plan, module->AnalyzePageTiles(), source, judge, books, cancel, console);
    if (resume != nullptr) {
        const page::Status finished = resume->Finish();
        if (!finished.ok()) {
            batch::TellStandardError(finished.message());
            if (exitCode == batch::kExitJudged) exitCode = batch::kExitReadFailure;
        }
    }
    return exitCode;
}

// The program: its streams guarded, Ctrl-C watched, then a worker's loop or
// a run; the exit code.
int Main(int argc, char** argv) {
    system::GuardStandardStreams();
    // First, before any other thread exists: Ctrl-C and SIGTERM become the
    // engine's cancellation event.
    system::CancelWatch cancel;
    system::KeepPageBuffersMapped();
    int exitCode = batch::kExitReadFailure;
    try {
        if (argc > 1 && std::strcmp(argv[1], workers::kWorkerModeArgument) == 0)
            return workers::RunWorker(std::vector<std::string>(argv + 2, argv + argc), kHostVersion, cancel);
        exitCode = Run(std::vector<std::string>(argv + 1, argv + argc), cancel);
    } catch (const std::bad_alloc&) {
        batch::TellStandardError("out of memory");
    } catch (const std::exception& failure) {
        batch::TellStandardError(failure.what());
    }
    // Results that never reached their reader are a failure too.
    return batch::CloseStandardOutput(exitCode);
}

}  // namespace
}  // namespace blankpage::cli

int main(int argc, char** argv) { return blankpage::cli::Main(argc, argv); }
