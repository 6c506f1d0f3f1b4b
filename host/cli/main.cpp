// blankpage: the reference host. Loads the blank-page module the way the
// scanning application's engine does, runs an engine script in a Lua 5.1
// state, and tells for every page of the files given whether it is blank.
//
//   Main   options, the run's plan, the pages, module, script, batch; the exit status of its outcome (main calls it)
//   RunJoin  --join: the shards' logs checked against the list and merged to stdout, the summary on stderr
#include "host/batch/batch.h"
#include "host/batch/console.h"
#include "host/batch/decisions.h"
#include "host/batch/input_list.h"
#include "host/batch/input_outputs.h"
#include "host/batch/input_sources.h"
#include "host/batch/log_join.h"
#include "host/batch/page_tasks.h"
#include "host/batch/resume_log.h"
#include "host/batch/run_books.h"
#include "host/batch/run_plan.h"
#include "host/cli/exit_status.h"
#include "host/cli/make_run_plan.h"
#include "host/cli/password_file.h"
#include "host/cli/options.h"
#include "host/decode/pdf_drawer_process.h"
#include "host/judge/module_loader.h"
#include "host/judge/page_judge.h"
#include "host/judge/script_host.h"
#include "host/system/host_system.h"
#include "host/system/worker_processes.h"
#include "host/workers/worker_main.h"
#include "host/workers/worker_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace blankpage::cli {
namespace {

constexpr const char* kHostVersion = KTO_HOST_VERSION;

// Tells failure (a usage or set-up error) with the pointer to --help, and
// gives it back as the run's outcome.
page::Status Refuse(page::Status failure) {
    batch::TellStandardError(failure.message());
    std::fprintf(stderr, "Try 'blankpage --help'.\n");
    return failure;
}

// The outcome of a run stopped by a request to cancel, told.
page::Status Cancelled() {
    batch::TellStandardError("cancelled");
    return page::Status(page::Failure::Cancelled, "cancelled");
}

// The text of the file at path, or a Setup failure (the system's words)
// when it cannot be opened or read.
page::Result<std::string> ReadScript(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return page::Status(page::Failure::Setup, std::strerror(errno));
    std::string contents;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) return page::Status(page::Failure::Setup, std::strerror(readError));
    return contents;
}

// The outcome of a run whose books are done, once the --resume log (null:
// none) is written through: a log that could not be is the outcome of a
// run that was otherwise judged.
page::Status FinishResume(batch::ResumeLog* resume, page::Status outcome) {
    if (resume == nullptr) return outcome;
    page::Status finished = resume->Finish();
    if (finished.ok()) return outcome;
    batch::TellStandardError(finished.message());
    outcome.With(finished);
    return outcome;
}

// seconds as a user reads them: "30 s", "1.5 s".
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// How often a --resume log that another run holds is tried again.
constexpr std::chrono::milliseconds kLockPoll(100);

// --resume's log, opened, locked and read (ResumeLog::Open, its notes
// appended to notes). A log that another run holds is tried again every
// kLockPoll until --lock-timeout has passed, then its Locked failure; a
// request to stop ends the wait as a cancelled run. The failure is told.
page::Result<std::unique_ptr<batch::ResumeLog>> OpenResumeLog(const batch::RunPlan& plan,
                                                              const system::CancelWatch& cancel,
                                                              std::vector<std::string>* notes) {
    const double timeoutSeconds = plan.inputs.lockTimeoutSeconds;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    bool toldWait = false;
    for (;;) {
        page::Result<std::unique_ptr<batch::ResumeLog>> opened =
            batch::ResumeLog::Open(plan.inputs.resume, plan.judge.prepare.showThrough, notes);
        if (opened.ok()) return opened;
        if (!opened.status().Is(page::Failure::Locked)) return Refuse(std::move(opened).status());
        if (cancel.Requested()) return Cancelled();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            page::Status held = std::move(opened).status();
            batch::TellStandardError(held.message() + (timeoutSeconds > 0
                                                           ? "; still held after " + SecondsText(timeoutSeconds) +
                                                                 " (--lock-timeout); try again later"
                                                           : "; try again later"));
            return held;
        }
        if (!toldWait) {
            batch::TellStandardError(opened.status().message() + "; waiting up to " + SecondsText(timeoutSeconds) +
                                     " for it (--lock-timeout)");
            toldWait = true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, deadline - now));
    }
}

// The run in worker processes (--jobs): this process lists the pages and
// keeps the books, each worker runs the engine script and judges. resume:
// --resume's log, or null. The run's outcome; null when the workers cannot
// be started here (the run goes on in this process).
std::unique_ptr<page::Status> RunInWorkers(const batch::RunPlan& plan, const batch::PageTasks& tasks,
                                           batch::ResumeLog* resume, const system::CancelWatch& cancel) {
    const auto ended = [](page::Status outcome) { return std::make_unique<page::Status>(std::move(outcome)); };
    page::Result<std::unique_ptr<judge::LoadedModule>> found = judge::LoadedModule::Find(plan.script.module);
    if (!found.ok()) return ended(Refuse(std::move(found).status()));
    const std::unique_ptr<judge::LoadedModule> module = std::move(found).value();
    batch::Console console(plan.progress);
    if (plan.resultsOnStandardError) console.PutResultsOnStandardError();
    batch::RunBooks books(plan, cancel, console, nullptr);  // the workers draw the pictures
    workers::WorkerPool pool(tasks, plan, cancel);
    page::Result<workers::WorkerPool::Startup> started = pool.Start(plan.processes.workers);
    if (started.ok() && started.value().unavailable) {
        // The run goes on in this process; asked for by name, the user learns why.
        if (plan.processes.jobsAsked != 0)
            batch::TellStandardError("judging in this process alone (--jobs): " + started.value().why);
        return nullptr;
    }
    if (cancel.Requested()) return ended(Cancelled());
    if (!started.ok()) return ended(Refuse(std::move(started).status()));
    page::Status opened = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (!opened.ok()) return ended(std::move(opened));
    if (resume != nullptr) console.CopyResultsTo([resume](const std::string& line) { return resume->Append(line); });
    return ended(FinishResume(resume, pool.Run(books, console)));
}

// A run of --decisions: the decisions read, every input listed (with its
// SHA-256) and checked against them, then the outputs written from them in
// this process; the module is never loaded. Every failure of the check is
// told; nothing is read further or written after one.
page::Status RunDecisions(batch::RunPlan& plan, const batch::InputSources& sources, const system::CancelWatch& cancel) {
    page::Result<batch::Decisions> read = batch::Decisions::Read(plan.inputs.decisions);
    if (!read.ok()) return Refuse(std::move(read).status());
    const batch::Decisions decisions = std::move(read).value();
    page::Result<batch::PageTasks> listed =
        batch::PageTasks::List(plan.inputs.inputs, plan.decode.limits, &sources, true);
    if (!listed.ok()) {
        batch::TellStandardError(listed.status().message());
        return std::move(listed).status();
    }
    const batch::PageTasks tasks = std::move(listed).value();
    // --output-dir, --in-place: the names each input's pages go to, now that the inputs' kinds are known.
    if (page::Status checked = batch::CheckPerInputTargets(plan, tasks.Files()); !checked.ok())
        return Refuse(std::move(checked));
    page::Status refused;
    for (page::Status& failure : decisions.Check(tasks)) {
        batch::TellStandardError(failure.message());
        refused.With(failure);
    }
    if (!refused.ok()) {
        batch::TellStandardError("nothing was written (--decisions)");
        return refused;
    }
    if (cancel.Requested()) return Cancelled();
    PlanProcesses(&plan, system::UsableCores(), tasks.Size(), tasks.PixelBytesToJudge(), false);
    batch::PageSource source(tasks, plan.decode.limits, plan.processes.decodeThreads, plan.decode.maxMemoryBytes);
    batch::Console console(plan.progress);
    batch::RunBooks books(plan, cancel, console, nullptr);
    // The decisions say which pages are uncertain, as the module's analysis would.
    page::Status opened = books.Start(true, "");
    if (!opened.ok()) return opened;
    return batch::RunDecided(plan, decisions, source, books, cancel, console);
}

// --join: nothing judged; the logs checked and merged as the list orders
// them, each problem and then the summary told on stderr.
page::Status RunJoin(const Options& options, const system::CancelWatch& cancel) {
    batch::JoinPlan plan;
    plan.logs = options.inputs;
    plan.lists = options.filesFrom;
    plan.shards = options.shards;
    plan.cancelled = [&cancel]() { return cancel.Requested(); };
    batch::Console console(false);
    batch::JoinCounts counts;
    page::Status outcome = batch::JoinLogs(
        plan, stdin, [&console](const std::string& line) { return console.Result(line); },
        [](const std::string& line) { batch::TellStandardError(line); }, &counts);
    if (outcome.Is(page::Failure::Usage) || outcome.Is(page::Failure::ListUnreadable)) return Refuse(outcome);
    if (outcome.Is(page::Failure::Results)) return outcome;  // told by the console
    if (outcome.Is(page::Failure::Cancelled)) return Cancelled();
    if (!outcome.message().empty()) batch::TellStandardError(outcome.message());
    for (const std::string& line : batch::JoinSummary(counts, plan.logs.size())) batch::TellStandardError(line);
    return outcome;
}

page::Status Run(const std::vector<std::string>& arguments, const system::CancelWatch& cancel) {
    ParseResult parsed = ParseOptions(arguments);
    if (!parsed.ok()) return Refuse(std::move(parsed).status());
    const Options& options = parsed.value();
    // Ctrl-C is taken from here on, by a thread that printing the version
    // does without.
    if (!options.version) cancel.Begin();
    if (options.help) {
        // Written and checked as results are: the text is longer than
        // stdout's buffer, so a failure comes inside the write.
        std::string text = UsageText();
        text.pop_back();  // Result ends the line itself
        batch::Console console(false);
        return console.Result(text);
    }
    if (options.version) {
        std::printf("blankpage %s\n", kHostVersion);
        page::Result<std::unique_ptr<judge::LoadedModule>> found = judge::LoadedModule::Find(options.module);
        if (!found.ok()) return Refuse(std::move(found).status());
        std::printf("module %s %s\n", found.value()->Version(), found.value()->Path().c_str());
        return {};
    }
    if (options.join) return RunJoin(options, cancel);
    // From here on the run reads its plan, made once.
    batch::RunPlan plan = MakeRunPlan(options);
    // The password of encrypted PDF inputs, from a file only.
    const std::string passwordFile = PasswordFileOf(options.passwordFile, std::getenv(kPasswordFileVariable));
    if (!passwordFile.empty()) {
        page::Result<std::string> password = ReadPasswordFile(passwordFile);
        if (!password.ok()) return Refuse(std::move(password).status());
        plan.decode.limits.password = std::move(password).value();
    }
    // --files-from, folders, --shard and standard input: the inputs of this
    // run, and where each is read from; then what cannot go together. Every
    // check is made, each failure told, so that the exit status is the one
    // that comes first (a usage error before an unreadable list, before an
    // output that exists).
    page::Status refused;
    const auto check = [&refused](page::Status checked) {
        if (checked.ok()) return;
        batch::TellStandardError(checked.message());
        refused.With(checked);
    };
    batch::InputSources sources;
    check(batch::CompleteInputs(&plan.inputs, stdin, &sources));
    if (refused.ok())
        for (const std::string& note : sources.notes) batch::TellStandardError(note);
    check(PrepareListMistaken(options, system::EntryExists(options.inputLikeSteps)));
    check(batch::CheckOutputs(plan));
    check(batch::CheckResumeLog(plan));
    if (!refused.ok()) {
        if (refused.AlsoIs(page::Failure::Usage)) std::fprintf(stderr, "Try 'blankpage --help'.\n");
        return refused;
    }

    if (!plan.inputs.decisions.empty()) return RunDecisions(plan, sources, cancel);

    plan.script.text = judge::kBuiltinScript;
    plan.script.chunkName = "=builtin_script.lua";
    if (!plan.script.path.empty()) {
        page::Result<std::string> script = ReadScript(plan.script.path);
        if (!script.ok())
            return Refuse(
                std::move(script).status().Prefixed("cannot read the engine script " + plan.script.path + ": "));
        plan.script.text = std::move(script).value();
        plan.script.chunkName = "@" + plan.script.path;
    }
    // --resume: the pages judged before are left out.
    std::unique_ptr<batch::ResumeLog> resume;
    const std::string& resumeLog = plan.inputs.resume;
    if (!resumeLog.empty()) {
        std::vector<std::string> notes;
        page::Result<std::unique_ptr<batch::ResumeLog>> opened = OpenResumeLog(plan, cancel, &notes);
        if (!opened.ok()) return std::move(opened).status();
        resume = std::move(opened).value();
        for (const std::string& note : notes) batch::TellStandardError(note);
    }
    // The pages of the run: every input opened once.
    page::Result<batch::PageTasks> listed =
        batch::PageTasks::List(plan.inputs.inputs, plan.decode.limits, &sources, plan.inputs.hashContents);
    if (!listed.ok()) {
        batch::TellStandardError(listed.status().message());
        return std::move(listed).status();
    }
    batch::PageTasks tasks = std::move(listed).value();
    // --output-dir, --in-place: the names each input's pages go to, now that the inputs' kinds are known.
    if (page::Status checked = batch::CheckPerInputTargets(plan, tasks.Files()); !checked.ok())
        return Refuse(std::move(checked));
    if (resume != nullptr) {
        // Asked once for every page of every file that opens, in input order,
        // against the file as it is now (its page count and size).
        tasks.Keep([&resume](const batch::PageTask& task, const page::FileFacts& file) {
            return !file.status.ok() || !resume->TakeJudged(file, task.index + 1);
        });
        for (const std::string& note : resume->TakeNotes()) batch::TellStandardError(note);
        if (page::Status dropped = resume->DropStaleRecords(); !dropped.ok()) return Refuse(std::move(dropped));
        if (resume->Skipped() != 0)
            batch::TellStandardError(resumeLog + ": " + std::to_string(resume->Skipped()) + " page" +
                                     (resume->Skipped() == 1 ? "" : "s") + " judged before, skipped (--resume)");
    }
    // --jobs: the worker processes and decode threads, now that the pages are known.
    PlanProcesses(&plan, system::UsableCores(), tasks.Size(), tasks.PixelBytesToJudge(),
                  system::WorkerProcessesAvailable());
    if (plan.processes.workers > 1) {
        std::unique_ptr<page::Status> outcome = RunInWorkers(plan, tasks, resume.get(), cancel);
        if (outcome != nullptr) return std::move(*outcome);
    }
    // Decoding starts now, on decode threads, while the engine is set up.
    batch::PageSource source(tasks, plan.decode.limits, plan.processes.decodeThreads, plan.decode.maxMemoryBytes);
    page::Result<std::unique_ptr<judge::LoadedModule>> found = judge::LoadedModule::Find(plan.script.module);
    if (!found.ok()) return Refuse(std::move(found).status());
    const std::unique_ptr<judge::LoadedModule> module = std::move(found).value();
    batch::Console console(plan.progress);
    if (plan.resultsOnStandardError) console.PutResultsOnStandardError();
    batch::RunBooks books(plan, cancel, console, module->AnalyzePageTiles());
    judge::PageJudge* judging = nullptr;  // set once the script is loaded: its log lines go with their pages
    judge::ScriptListener listener;
    listener.onModuleMessage = [&console](const std::string& message) { console.ModuleProgress(message); };
    listener.onLog = [&console, &judging](const std::string& line) {
        if (judging == nullptr || !judging->Note(line)) console.Note(line);
    };
    listener.cancelRequested = [&cancel]() { return cancel.Requested(); };
    judge::ScriptHost host(*module, listener, kHostVersion, !plan.announceModule);
    host.SetLimits(plan.script.limits);
    page::Status ran = host.RunScript(plan.script.text, plan.script.chunkName);
    if (cancel.Requested()) return Cancelled();
    if (!ran.ok()) return Refuse(std::move(ran).Prefixed("the engine script failed: "));
    page::Status opened = books.Start(module->AnalyzePageTiles() != nullptr, module->Path());
    if (!opened.ok()) return opened;
    judge::PageJudge judge(
        plan.judge, host, *module, cancel, [&books](const page::PageId& page) { return books.PicturePath(page); },
        false);
    judge.SetNoteSink([&console](std::uint64_t, const std::string& line) { console.Note(line); });
    judging = &judge;
    if (resume != nullptr) console.CopyResultsTo([&resume](const std::string& line) { return resume->Append(line); });
    return FinishResume(resume.get(),
                        batch::RunBatch(plan, module->AnalyzePageTiles(), source, judge, books, cancel, console));
}

// The program: its streams guarded, Ctrl-C watched, then a worker's loop or
// a run; the exit status of its outcome (ExitStatusOf).
int Main(int argc, char** argv) {
    system::GuardStandardStreams();
#if defined(SIGXFSZ)
    // A file grown past the size limit (ulimit -f) is a write that fails
    // with EFBIG, which its writer reports ("File too large") and whose
    // temporary file goes, rather than the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The PDF drawer of a run (or of a worker) takes no request to stop
    // itself: its starter ends it.
    if (argc > 1 && std::strcmp(argv[1], decode::kPdfDrawerModeArgument) == 0) {
        system::KeepPageBuffersMapped();  // Poppler's bitmaps, one or two a page
        return decode::RunPdfDrawer(std::vector<std::string>(argv + 2, argv + argc));
    }
    // First, before any other thread exists: Ctrl-C and SIGTERM become the
    // engine's cancellation event; asked twice, the process ends at once as
    // a cancelled run.
    system::CancelWatch cancel(ExitStatusOf(page::Status(page::Failure::Cancelled, "cancelled")));
    system::KeepPageBuffersMapped();
    page::Status outcome;
    // The last guard: what the standard library throws when memory (or a
    // thread, the system's) runs out ends the run in the user's words.
    try {
        if (argc > 1 && std::strcmp(argv[1], workers::kWorkerModeArgument) == 0) {
            cancel.Begin();
            return ExitStatusOf(
                workers::RunWorker(std::vector<std::string>(argv + 2, argv + argc), kHostVersion, cancel));
        }
        outcome = Run(std::vector<std::string>(argv + 1, argv + argc), cancel);
    } catch (const std::bad_alloc&) {
        batch::TellStandardError("out of memory");
        outcome = page::Status(page::Failure::OutOfMemory, "out of memory");
    } catch (const std::exception& failure) {
        batch::TellStandardError(failure.what());
        outcome = page::Status(page::Failure::OutOfMemory, failure.what());
    }
    // Results that never reached their reader are a failure too.
    return ExitStatusOf(batch::CloseStandardOutput(std::move(outcome)));
}

}  // namespace
}  // namespace blankpage::cli

int main(int argc, char** argv) { return blankpage::cli::Main(argc, argv); }
