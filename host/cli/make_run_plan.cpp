// MakeRunPlan: each option to its part of the plan; the kind of --explain's
// name; the run's processes.
#include "host/cli/make_run_plan.h"

#include "host/batch/page_source.h"
#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/system/host_system.h"
#include "host/system/worker_processes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace blankpage::cli {

namespace {

// The format of outputs whose name does not say it (--output-format; PDF by default).
encode::OutputFormat UnnamedFormat(const Options& options) {
    return options.outputFormat == encode::OutputFormat::Unknown ? encode::OutputFormat::Pdf : options.outputFormat;
}

judge::PageOutputPlan PageOutputOf(const std::string& target, const Options& options) {
    judge::PageOutputPlan output;
    output.target = target;
    output.format = target == encode::kStandardOutput ? UnnamedFormat(options)
                                                      : encode::OutputFormatFromName(target, encode::OutputRole::Pages);
    return output;
}

judge::ExplainKind ExplainKindOf(const std::string& name) {
    if (name.empty()) return judge::ExplainKind::None;
    if (encode::OutputFormatFromName(name, encode::OutputRole::Picture) == encode::OutputFormat::Png)
        return judge::ExplainKind::OnePicture;
    std::error_code failure;
    if (name.back() == '/' || std::filesystem::is_directory(name, failure)) return judge::ExplainKind::Folder;
    return system::NameOf(name).find('.') == std::string::npos ? judge::ExplainKind::Folder
                                                               : judge::ExplainKind::Unusable;
}

}  // namespace

batch::RunPlan MakeRunPlan(const Options& options) {
    batch::RunPlan plan;
    plan.inputs.inputs = options.inputs;
    plan.inputs.filesFrom = options.filesFrom;
    plan.inputs.shard = options.shard;
    plan.inputs.resume = options.resume;
    plan.inputs.lockTimeoutSeconds = options.lockTimeoutSeconds;
    plan.inputs.recursive = options.recursive;
    plan.inputs.decisions = options.decisions;
    // The content hash goes into every JSON record, the report's saved
    // decisions, and is what --decisions checks.
    plan.inputs.hashContents = options.json || !options.resume.empty() || !options.report.empty() ||
                               !options.decisions.empty();

    judge::JudgePlan& judging = plan.judge;
    judging.json = options.json;
    judging.outputs.kept = PageOutputOf(options.removeBlank, options);
    judging.outputs.blanks = PageOutputOf(options.blankPages, options);
    judging.outputs.review = PageOutputOf(options.review, options);
    judge::PerInputPlan& perInput = judging.outputs.perInput;
    perInput.kind = options.inPlace              ? judge::PerInputKind::InPlace
                    : !options.outputDir.empty() ? judge::PerInputKind::Folder
                                                 : judge::PerInputKind::None;
    perInput.folder = options.outputDir;
    perInput.otherInputs = UnnamedFormat(options);
    perInput.backupSuffix = options.backupSuffix;
    judging.outputs.split = PageOutputOf(options.splitAtBlank, options);
    judging.outputs.keepUncertain = options.keepUncertain;
    judging.outputs.removeBlankBacks = options.removeBlankBacks;
    judging.duplex = options.duplex;
    judging.outputs.linearize = options.linearize;
    judging.explain.kind = ExplainKindOf(options.explain);
    judging.explain.target = options.explain;
    for (const PageRange& range : options.explainPages) judging.explain.pages.emplace_back(range.first, range.last);
    judging.thumbnails = !options.report.empty();
    // --sensitive adds faint to the steps of --prepare (the default ones
    // unless told otherwise); with --prepare=none it runs faint alone.
    judging.prepare = options.prepare;
    if (options.sensitive) judging.prepare.faint = true;
    judging.pageSeconds = options.pageTimeoutSeconds;

    plan.script.path = options.script;
    plan.script.module = options.module;
    plan.script.limits =
        judge::ScriptLimits{options.scriptTimeoutSeconds, options.scriptMemoryBytes, options.allowCModules};

    plan.pictures.scale = options.explainScale;
    plan.pictures.report = options.report;

    plan.decode.limits = options.limits;
    plan.decode.limits.maxMemoryBytes = options.maxMemoryBytes;  // also for the listing, which has no budget
    plan.decode.limits.pageSeconds = options.pageTimeoutSeconds;
    // Rendered PDF pages are drawn by this program in its drawer mode, in a
    // process of its own (none where the system starts no processes).
    plan.decode.limits.drawer = system::ExecutablePath();
    plan.decode.maxMemoryBytes = options.maxMemoryBytes;
    plan.processes.jobsAsked = options.jobs;

    plan.quiet = options.quiet;
    // A page output on standard output leaves the result lines to standard error.
    for (const std::string* output : {&options.removeBlank, &options.blankPages, &options.review})
        if (*output == encode::kStandardOutput) plan.resultsOnStandardError = true;
    plan.announceModule = options.verbose && !options.quiet;
    plan.progress = system::StandardErrorIsTerminal() && !options.quiet;
    plan.force = options.force;
    plan.skipUnreadable = options.skipUnreadable;
    plan.statusVerdict = options.statusVerdict;
    return plan;
}

unsigned JobsFor(const batch::RunPlan& plan, unsigned usableCores, std::uint64_t pages, std::uint64_t pixelBytes) {
    if (plan.processes.jobsAsked != 0) return plan.processes.jobsAsked;
    if (!plan.script.path.empty()) return 1;
    const std::uint64_t worthIt =
        std::max<std::uint64_t>(1, std::min(pixelBytes / kPixelBytesPerDefaultJob, pages / kPagesPerDefaultJob));
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({usableCores, kMostJobs, worthIt})));
}

void PlanProcesses(batch::RunPlan* plan, unsigned usableCores, std::uint64_t pages, std::uint64_t pixelBytes,
                   bool workersAvailable) {
    batch::ProcessPlan& processes = plan->processes;
    const unsigned jobs = workersAvailable ? JobsFor(*plan, usableCores, pages, pixelBytes) : 1;
    // One worker process per job, never more than there are pages; a run
    // of one page (or one job) is judged in this process.
    processes.workers = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs, pages)));
    processes.decodeThreads = batch::DecodeThreadsFor(usableCores, pages, 1);
    processes.workerDecodeThreads = std::max(1u, batch::DecodeThreadsFor(usableCores, pages, processes.workers));
}

}  // namespace blankpage::cli
