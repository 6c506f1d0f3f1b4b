// RunBatch: the page loop, the outputs and the summary.
#include "host/run/batch.h"

#include "bitmap/gray_conversion.h"
#include "host/encode/output_file.h"
#include "host/encode/png_writer.h"
#include "host/run/explain.h"
#include "host/run/page_output.h"
#include "host/run/page_preparation.h"
#include "host/run/page_report.h"
#include "host/run/prepare_drawing.h"
#include "host/run/page_source.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A page's name in summaries.
std::string PageName(const std::string& file, std::uint32_t page) { return file + " page " + std::to_string(page); }

class Batch {
public:
    Batch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
          const host_system::CancelWatch& cancel, Console& console)
        : options_(options), source_(source), host_(host), module_(module), cancel_(cancel), console_(console) {
        if (options.prepare.Any()) preparer_ = std::make_unique<PagePreparer>(options.prepare);
    }

    int Run();

private:
    bool PrepareOutputs();
    void JudgePage(PageSource::Item& item);
    // The picture of record, as the module judged it; prepared (may be
    // null): what --prepare did to the page, whose painted regions are framed.
    bool Explain(const BitmapData& record, PageAnalysis* analysis, const PrepareReport* prepared);
    // Adds the judged page to output; false when it is not in it.
    bool AddToOutput(PageOutput& output, const OutputPage& page, const std::string& name);
    void OutputError(const std::string& target, const std::string& error);
    bool FinishPages(PageOutput* output, const char* whatIsMissing);
    bool FinishOutputs();
    // The file's notice, if item carries one: kept for the summary, and
    // given back for the item's JSON record.
    std::string TakeNotice(const PageSource::Item& item);
    // A page (0: the whole file) that could not be judged: reported (with
    // the file's notice in its JSON record, if given), and in no output.
    void PageError(const std::string& file, std::uint32_t page, const std::string& error,
                   const std::string& fileNotice = "");
    // Pages cutAt + 1 .. pages of file, which the source leaves out after
    // the error on page cutAt: reported, and in no output.
    void PagesNotReached(const std::string& file, std::uint32_t cutAt, std::uint32_t pages);
    // Whether item is one of the pages PagesNotReached already reported.
    bool AlreadyReported(const PageSource::Item& item);
    // Notes entry (a summary name) as pages pages missing from the page
    // outputs; once they are withheld, stops writing them.
    void InNoOutput(const std::string& entry, std::uint64_t pages);

    // Whether --remove-blank or --blank-pages was given.
    bool WritesPages() const { return !options_.removeBlank.empty() || !options_.blankPages.empty(); }
    // Whether the page outputs are left unwritten: some page is in none of
    // them, and --skip-unreadable was not given.
    bool WithholdsPages() const { return missingPages_ != 0 && !options_.skipUnreadable; }

    const Options& options_;
    PageSource& source_;
    ScriptHost& host_;
    const LoadedModule& module_;
    const host_system::CancelWatch& cancel_;
    Console& console_;

    std::unique_ptr<PageOutput> kept_, blanks_;
    std::unique_ptr<OutputFile> picture_;
    std::unique_ptr<PagePreparer> preparer_;  // with --prepare
    std::vector<std::string> notices_;  // "FILE: notice", once per file
    bool explained_ = false;
    bool failed_ = false;
    std::vector<std::string> removed_;  // blank pages left out of --remove-blank
    std::vector<std::string> missing_;  // pages in no output: "FILE page N", "FILE (the whole file)", ...
    std::uint64_t missingPages_ = 0;    // how many pages missing_ names (a whole file counts as one)
    // The pages reported as not reached after an error cut their file off.
    std::string cutFile_;
    std::uint32_t cutAfter_ = 0, cutThrough_ = 0;
};

void Batch::PageError(const std::string& file, std::uint32_t page, const std::string& error,
                      const std::string& fileNotice) {
    failed_ = true;
    console_.Error(TextErrorLine(file, page, error));
    if (options_.json) console_.Result(JsonErrorLine(file, page, error, WritesPages(), fileNotice));
    InNoOutput(page == 0 ? file + " (the whole file)" : PageName(file, page), 1);
}

std::string Batch::TakeNotice(const PageSource::Item& item) {
    if (item.fileNotice.empty()) return {};
    notices_.push_back(item.file + ": " + item.fileNotice);
    return item.fileNotice;
}

void Batch::PagesNotReached(const std::string& file, std::uint32_t cutAt, std::uint32_t pages) {
    const std::string why = "not reached: the file cannot be read past page " + std::to_string(cutAt);
    const std::uint32_t first = cutAt + 1;
    const std::string range = first == pages ? "page " + std::to_string(first)
                                             : "pages " + std::to_string(first) + " to " + std::to_string(pages);
    console_.Error(file + ": " + range + ": " + why);
    for (std::uint32_t page = first; page <= pages; ++page) {
        if (options_.json) console_.Result(JsonErrorLine(file, page, why, WritesPages()));
        console_.PageDone(false);
    }
    InNoOutput(file + " " + range + " (not reached)", pages - cutAt);
    cutFile_ = file;
    cutAfter_ = cutAt;
    cutThrough_ = pages;
}

bool Batch::AlreadyReported(const PageSource::Item& item) {
    // Should the source ever deliver pages beyond a cut, they were reported.
    if (item.number > cutAfter_ && item.number <= cutThrough_ && item.file == cutFile_) return true;
    cutFile_.clear();
    cutAfter_ = cutThrough_ = 0;
    return false;
}

void Batch::InNoOutput(const std::string& entry, std::uint64_t pages) {
    if (!WritesPages()) return;
    missing_.push_back(entry);
    missingPages_ += pages;
    if (WithholdsPages()) {
        // The page outputs will not be written: stop feeding them.
        for (PageOutput* output : {kept_.get(), blanks_.get()})
            if (output != nullptr) output->Abandon();
    }
}

bool Batch::PrepareOutputs() {
    std::string error;
    auto create = [&](const std::string& target, auto* made, auto make) {
        if (target.empty()) return true;
        *made = make(target, options_.force, &error);
        if (*made == nullptr) console_.Error(target + ": " + error);
        return *made != nullptr;
    };
    return create(options_.removeBlank, &kept_, PageOutput::Create) &&
           create(options_.blankPages, &blanks_, PageOutput::Create) &&
           create(options_.explain, &picture_, OutputFile::Create);
}

int Batch::Run() {
    if (!PrepareOutputs()) return kExitUsage;  // an output that cannot even be started
    if (picture_ != nullptr && module_.AnalyzePage() == nullptr) {
        console_.Error("the module " + module_.Path() + " has no analysis entry (kto_analyze_page) for --explain");
        return kExitUsage;
    }
    // Pages are decoded ahead on worker threads; this thread, the engine's,
    // judges them one after another.
    console_.SetTotal(source_.TotalPages());
    PageSource::Item item;
    while (!cancel_.Requested() && !console_.ResultsFailed() && source_.Next(&item)) {
        if (AlreadyReported(item)) continue;
        // A page that is not judged is the front of no back.
        if (preparer_ != nullptr && (item.number == 0 || item.page.record == nullptr)) preparer_->Forget();
        if (item.number == 0) {
            PageError(item.file, 0, item.fileError);
            console_.PageDone(false);
        } else if (item.page.record == nullptr) {
            PageError(item.file, item.number, item.page.error, TakeNotice(item));
            console_.PageDone(false);
            // The source leaves out the file's later pages; they are in no output either.
            if (item.page.fileUnusable && item.number < item.pages) PagesNotReached(item.file, item.number, item.pages);
        } else if (!cancel_.Requested()) {
            JudgePage(item);
        }
    }
    host_.ReleasePage();
    const bool resultsWritten = console_.Finish();
    if (cancel_.Requested()) {
        console_.Error("cancelled; no output file was written");
        return kExitCancelled;  // the temporary files go with their owners
    }
    if (!resultsWritten) {
        console_.Error("stopped; no output file was written");
        return kExitReadFailure;
    }
    if (!FinishOutputs()) failed_ = true;
    return failed_ ? kExitReadFailure : kExitJudged;
}

void Batch::JudgePage(PageSource::Item& item) {
    PageFacts facts{item.file, item.number, item.pages};
    PageRecord record = std::move(item.page.record);
    PageOutcome outcome;
    outcome.file = facts.file;
    outcome.page = facts.number;
    outcome.pages = facts.pages;
    outcome.width = record->width;
    outcome.height = record->height;
    outcome.resolution = record->resolution;
    outcome.format = record->format;
    outcome.source = item.page.source;
    outcome.decodeMs = item.decodeMs;
    // --prepare: the module judges the cleaned copy, while the page itself
    // stays here for the outputs; without a copy the page itself is judged,
    // as in a run without --prepare.
    PagePreparation preparation;
    PageRecord copy;
    if (preparer_ != nullptr) {
        copy = preparer_->Prepare(facts, *record, &preparation);
        outcome.preparation = &preparation;
        if (!preparation.report.error.empty())
            console_.Error(TextErrorLine(facts.file, facts.number,
                                         "not prepared, judged as it was scanned: " + preparation.report.error));
    }
    const bool judgesCopy = copy != nullptr;
    facts.prepared = judgesCopy;
    const Clock::time_point judgeStart = Clock::now();
    const Judgement judgement = host_.Judge(facts, judgesCopy ? std::move(copy) : std::move(record));
    outcome.judgeMs = MillisecondsSince(judgeStart);
    // A page judged while the request to stop arrived may carry the
    // module's "cancelled" false: it is not reported.
    if (cancel_.Requested()) return;
    // showthrough: a front side's own record waits for its back.
    auto keepFront = [&]() {
        if (preparer_ != nullptr && preparer_->WantsFront(facts))
            preparer_->KeepFront(facts, judgesCopy ? std::move(record) : host_.TakeJudgedRecord());
    };
    if (!judgement.judged) {
        keepFront();
        PageError(facts.file, facts.number, judgement.error, TakeNotice(item));
        console_.PageDone(false);
        return;
    }
    outcome.fileNotice = TakeNotice(item);
    outcome.blank = judgement.blank;
    // What the module judged (the prepared copy, or the page), and the page
    // as it was scanned, for the outputs.
    const BitmapData* judged = host_.JudgedRecord();
    const BitmapData* own = judgesCopy ? record.get() : judged;
    const std::string name = PageName(facts.file, facts.number);
    PageAnalysis analysis;
    if (picture_ != nullptr && !explained_) {
        if (judged == nullptr) {
            OutputError(options_.explain, "the engine script deleted the image of " + name);
        } else if (Explain(*judged, &analysis, preparer_ != nullptr ? &preparation.report : nullptr)) {
            explained_ = true;
            outcome.analysis = &analysis;
            outcome.picture = options_.explain;
        }
    }
    if (outcome.blank && kept_ != nullptr) removed_.push_back(name);
    PageOutput* output = outcome.blank ? blanks_.get() : kept_.get();
    if (output != nullptr) {
        OutputPage page;
        page.file = &facts.file;
        page.index = facts.number - 1;
        page.kind = item.kind;
        page.record = own;
        page.originalJpeg = item.page.originalJpeg.get();
        outcome.inNoOutput = !AddToOutput(*output, page, name);
    }
    keepFront();
    host_.ReleasePage();
    console_.Result(options_.json ? JsonLine(outcome) : TextLine(outcome));
    console_.PageDone(outcome.blank);
}

bool Batch::Explain(const BitmapData& record, PageAnalysis* analysis, const PrepareReport* prepared) {
    // The module judges gray pixels; other formats are converted exactly as
    // IsBlankPage converts them, by the same bitmap library.
    PageRecord copy;
    const BitmapData* gray = &record;
    if (record.format != kFormatGray) {
        copy.reset(ConvertToGray(&record));
        if (copy == nullptr) {
            OutputError(options_.explain, "out of memory for the gray copy of the page");
            return false;
        }
        gray = copy.get();
    }
    std::string error;
    if (!AnalyzeWithModule(module_.AnalyzePage(), *gray, analysis, &error)) {
        OutputError(options_.explain, error);
        return false;
    }
    Picture picture = DrawExplanation(*gray, *analysis);
    if (prepared != nullptr) DrawPreparedRegions(&picture, gray->width, gray->height, *prepared);
    if (!WriteRgbPng(picture_->TemporaryPath(), picture.rgb.data(), picture.width, picture.height,
                     std::size_t{picture.width} * 3, picture.resolution, &error)) {
        OutputError(options_.explain, error);
        return false;
    }
    return true;
}

void Batch::OutputError(const std::string& target, const std::string& error) {
    failed_ = true;
    console_.Error(target + ": " + error);
}

bool Batch::AddToOutput(PageOutput& output, const OutputPage& page, const std::string& name) {
    if (page.record == nullptr && output.NeedsRecord(page)) {
        // A page of a PDF input goes to a PDF output as it is; any other
        // needs the image the script deleted.
        OutputError(output.Target(), "the engine script deleted the image of " + name);
        InNoOutput(name + " (the engine script deleted its image)", 1);
        return false;
    }
    if (output.Failed() || WithholdsPages()) return true;  // the output will not be written anyway
    std::string error;
    if (!output.Add(page, name, &error)) OutputError(output.Target(), error + "; the file is not written");
    return true;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool Batch::FinishPages(PageOutput* output, const char* whatIsMissing) {
    if (output == nullptr) return true;
    if (output->Failed()) return false;  // already reported
    const std::string& target = output->Target();
    const std::vector<std::string>& pages = output->Pages();
    if (pages.empty()) {
        console_.Note("blankpage: " + target + " not written: there is no " + whatIsMissing);
        return true;
    }
    std::string error;
    if (!output->Commit(&error)) {
        OutputError(target, error);
        return false;
    }
    console_.Note("blankpage: wrote " + target + ": " + std::to_string(pages.size()) + " page" +
                  (pages.size() == 1 ? "" : "s") + " (" + JoinNames(pages) + ")");
    return true;
}

std::string PageCount(std::uint64_t pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

bool Batch::FinishOutputs() {
    bool complete = true;
    for (const std::string& notice : notices_) console_.Note("blankpage: " + notice);
    if (WithholdsPages()) {
        for (const PageOutput* output : {kept_.get(), blanks_.get()})
            if (output != nullptr)
                console_.Note("blankpage: " + output->Target() + " not written: " + PageCount(missingPages_) +
                              " could not be read and would be missing (--skip-unreadable writes it without them)");
        complete = false;
    } else {
        complete = FinishPages(kept_.get(), "page that is not blank");
        if (kept_ != nullptr)
            console_.Note(removed_.empty() ? std::string("blankpage: no blank page removed")
                                           : "blankpage: removed " + std::to_string(removed_.size()) + " blank page" +
                                                 (removed_.size() == 1 ? "" : "s") + ": " + JoinNames(removed_));
        complete = FinishPages(blanks_.get(), "blank page") && complete;
    }
    if (!missing_.empty())
        console_.Note("blankpage: in no output, " + PageCount(missingPages_) + " that could not be read: " +
                      JoinNames(missing_));
    if (picture_ != nullptr) {
        std::string error;
        if (!explained_) {
            console_.Note("blankpage: " + options_.explain + " not written: no page was explained");
        } else if (!picture_->Commit(&error)) {
            OutputError(options_.explain, error);
            complete = false;
        }
    }
    return complete;
}

}  // namespace

namespace {

// The module blankpage will load: --module, or the first candidate that exists.
std::string ModuleToLoad(const Options& options) {
    if (!options.module.empty()) return options.module;
    for (const std::string& candidate : ModuleCandidates())
        if (host_system::IsRegularFile(candidate)) return candidate;
    return {};
}

bool SamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (a == b || host_system::SameFile(a, b));
}

}  // namespace

std::string CheckOutputs(const Options& options) {
    struct NamedOutput {
        const char* option;
        const std::string& path;
        OutputRole role;
    };
    const NamedOutput outputs[] = {{"--remove-blank", options.removeBlank, OutputRole::Pages},
                                   {"--blank-pages", options.blankPages, OutputRole::Pages},
                                   {"--explain", options.explain, OutputRole::Picture}};
    const std::string module = ModuleToLoad(options);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& output = outputs[i].path;
        if (output.empty()) continue;
        for (const std::string& input : options.inputs)
            if (SamePath(output, input)) return output + " is also an input file; outputs never replace inputs";
        if (SamePath(output, options.script))
            return output + " is the engine script (--script); outputs never replace it";
        if (SamePath(output, module)) return output + " is the module; outputs never replace it";
        for (std::size_t j = i + 1; j < 3; ++j)
            if (SamePath(output, outputs[j].path)) return output + " is given for two outputs";
        if (OutputFormatFromName(output, outputs[i].role) == OutputFormat::Unknown)
            return output + ": the name of the " + outputs[i].option + " output must end in " +
                   AcceptedEndings(outputs[i].role) + " (its format follows its name)";
        if (host_system::EntryExists(output)) {
            if (!host_system::PathExists(output) && !options.force)
                return output + " is a symbolic link to a missing file (use --force to replace the link)";
            if (!options.force) return output + " exists (use --force to replace it)";
            if (!host_system::IsSymbolicLink(output) && !host_system::IsRegularFile(output))
                return output + " is not a regular file; it cannot be replaced";
        }
    }
    return {};
}

int RunBatch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
             const host_system::CancelWatch& cancel, Console& console) {
    return Batch(options, source, host, module, cancel, console).Run();
}
