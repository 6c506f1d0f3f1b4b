// blankpage: the reference host. Loads the blank-page module the way the
// scanning application's engine does, runs an engine script in a Lua 5.1
// state, and tells for every page of the files given whether it is blank.
//
//   main   options, module, script, batch; the exit code
#include "host/cli/options.h"
#include "host/engine/module_loader.h"
#include "host/engine/script_host.h"
#include "host/run/batch.h"
#include "host/run/console.h"
#include "host/run/input_list.h"
#include "host/run/resume_log.h"
#include "host/system/host_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr const char* kHostVersion = KTO_HOST_VERSION;

void Report(const std::string& text) { std::fprintf(stderr, "blankpage: %s\n", text.c_str()); }

int UsageError(const std::string& text) {
    Report(text);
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
    PageSource::PageFilter judgedBefore;
    if (!options.resume.empty()) {
        std::vector<std::string> notes;
        resume = ResumeLog::Open(options.resume, options.prepare.showThrough, &notes, &error);
        if (resume == nullptr) return UsageError(error);
        for (const std::string& note : notes) Report(note);
        resume->DropFinished(&options.inputs);
        judgedBefore = [&resume](const std::string& file, std::uint32_t page) { return resume->TakeJudged(file, page); };
    }
    // Decoding starts now, on worker threads, while the engine is set up.
    PageSource source(options.inputs, options.limits, PageSource::DefaultWorkers(), options.maxMemoryBytes,
                      judgedBefore);
    if (resume != nullptr && resume->Skipped() != 0)
        Report(options.resume + ": " + std::to_string(resume->Skipped()) + " page" +
               (resume->Skipped() == 1 ? "" : "s") + " judged before, skipped (--resume)");
    const std::unique_ptr<LoadedModule> module = LoadedModule::Find(options.module, &error);
    if (module == nullptr) return UsageError(error);
    Console console(host_system::StandardErrorIsTerminal() && !options.quiet);
    ScriptListener listener;
    listener.onModuleMessage = [&console](const std::string& message) { console.ModuleProgress(message); };
    listener.onLog = [&console](const std::string& line) { console.Note(line); };
    listener.cancelRequested = [&cancel]() { return cancel.Requested(); };
    ScriptHost host(*module, listener, kHostVersion, options.quiet);
    host.SetLimits(ScriptLimits{options.scriptTimeoutSeconds, options.scriptMemoryBytes});
    error = host.RunScript(script, chunkName);
    if (cancel.Requested()) {
        Report("cancelled");
        return kExitCancelled;
    }
    if (!error.empty()) return UsageError("the engine script failed: " + error);
    if (resume != nullptr)
        console.CopyResultsTo([&resume](const std::string& line, std::string* why) { return resume->Append(line, why); });
    int exitCode = RunBatch(options, source, host, *module, cancel, console);
    if (resume != nullptr && !resume->Finish(&error)) {
        Report(error);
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
        exitCode = Run(std::vector<std::string>(argv + 1, argv + argc), cancel);
    } catch (const std::bad_alloc&) {
        Report("out of memory");
    } catch (const std::exception& failure) {
        Report(failure.what());
    }
    // Results that never reached their reader are a failure too.
    return CloseStandardOutput(exitCode);
}
