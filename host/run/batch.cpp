// RunBatch: the page loop, the outputs and the summary.
#include "host/run/batch.h"

#include "bitmap/gray_conversion.h"
#include "host/encode/output_file.h"
#include "host/encode/png_writer.h"
#include "host/encode/tiff_writer.h"
#include "host/run/explain.h"
#include "host/run/page_report.h"
#include "host/run/page_source.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A multi-page TIFF output: its temporary file, the writer opened at its
// first page, and the pages it received.
struct TiffOutput {
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<TiffPageWriter> writer;
    std::vector<std::string> pages;  // "FILE page N", in order
    bool failed = false;
};

// A page's name in summaries.
std::string PageName(const std::string& file, std::uint32_t page) { return file + " page " + std::to_string(page); }

class Batch {
public:
    Batch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
          const host_system::CancelWatch& cancel, Console& console)
        : options_(options), source_(source), host_(host), module_(module), cancel_(cancel), console_(console) {}

    int Run();

private:
    bool PrepareOutputs();
    void JudgePage(const PageFacts& facts, PageRecord record, double decodeMs);
    bool Explain(const BitmapData& record, PageAnalysis* analysis);
    void AddToOutput(TiffOutput& output, const BitmapData& record, const std::string& name);
    void OutputError(const std::string& target, const std::string& error);
    bool FinishTiff(TiffOutput& output, const char* whatIsMissing);
    bool FinishOutputs();
    void PageError(const std::string& file, std::uint32_t page, const std::string& error);

    const Options& options_;
    PageSource& source_;
    ScriptHost& host_;
    const LoadedModule& module_;
    const host_system::CancelWatch& cancel_;
    Console& console_;

    TiffOutput kept_, blanks_;
    std::unique_ptr<OutputFile> picture_;
    bool explained_ = false;
    bool failed_ = false;
    std::vector<std::string> removed_;  // blank pages left out of --remove-blank
};

void Batch::PageError(const std::string& file, std::uint32_t page, const std::string& error) {
    failed_ = true;
    console_.Error(TextErrorLine(file, page, error));
    if (options_.json) console_.Result(JsonErrorLine(file, page, error));
}

bool Batch::PrepareOutputs() {
    std::string error;
    auto create = [&](const std::string& target, std::unique_ptr<OutputFile>* file) {
        if (target.empty()) return true;
        *file = OutputFile::Create(target, options_.force, &error);
        if (*file == nullptr) console_.Error(target + ": " + error);
        return *file != nullptr;
    };
    return create(options_.removeBlank, &kept_.file) && create(options_.blankPages, &blanks_.file) &&
           create(options_.explain, &picture_);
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
    while (!cancel_.Requested() && source_.Next(&item)) {
        if (item.number == 0) {
            PageError(item.file, 0, item.fileError);
            console_.PageDone(false);
        } else if (item.page.record == nullptr) {
            PageError(item.file, item.number, item.page.error);
            console_.PageDone(false);
        } else if (!cancel_.Requested()) {
            JudgePage(PageFacts{item.file, item.number, item.pages}, std::move(item.page.record), item.decodeMs);
        }
    }
    host_.ReleasePage();
    console_.Finish();
    if (cancel_.Requested()) {
        console_.Error("cancelled; no output file was written");
        return kExitCancelled;  // the temporary files go with their owners
    }
    if (!FinishOutputs()) failed_ = true;
    return failed_ ? kExitReadFailure : kExitJudged;
}

void Batch::JudgePage(const PageFacts& facts, PageRecord record, double decodeMs) {
    PageOutcome outcome;
    outcome.file = facts.file;
    outcome.page = facts.number;
    outcome.pages = facts.pages;
    outcome.width = record->width;
    outcome.height = record->height;
    outcome.resolution = record->resolution;
    outcome.format = record->format;
    outcome.decodeMs = decodeMs;
    const Clock::time_point judgeStart = Clock::now();
    const Judgement judgement = host_.Judge(facts, std::move(record));
    outcome.judgeMs = MillisecondsSince(judgeStart);
    // A page judged while the request to stop arrived may carry the
    // module's "cancelled" false: it is not reported.
    if (cancel_.Requested()) return;
    if (!judgement.judged) {
        PageError(facts.file, facts.number, judgement.error);
        console_.PageDone(false);
        return;
    }
    outcome.blank = judgement.blank;
    const BitmapData* judged = host_.JudgedRecord();
    const std::string name = PageName(facts.file, facts.number);
    PageAnalysis analysis;
    if (picture_ != nullptr && !explained_) {
        if (judged == nullptr) {
            OutputError(options_.explain, "the engine script deleted the image of " + name);
        } else if (Explain(*judged, &analysis)) {
            explained_ = true;
            outcome.analysis = &analysis;
            outcome.picture = options_.explain;
        }
    }
    if (outcome.blank && kept_.file != nullptr) removed_.push_back(name);
    TiffOutput& output = outcome.blank ? blanks_ : kept_;
    if (output.file != nullptr) {
        if (judged == nullptr)
            OutputError(output.file->Target(), "the engine script deleted the image of " + name);
        else
            AddToOutput(output, *judged, name);
    }
    host_.ReleasePage();
    console_.Result(options_.json ? JsonLine(outcome) : TextLine(outcome));
    console_.PageDone(outcome.blank);
}

bool Batch::Explain(const BitmapData& record, PageAnalysis* analysis) {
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
    const Picture picture = DrawExplanation(*gray, *analysis);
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

void Batch::AddToOutput(TiffOutput& output, const BitmapData& record, const std::string& name) {
    if (output.failed) return;
    std::string error;
    if (output.writer == nullptr) output.writer = TiffPageWriter::Open(output.file->TemporaryPath(), &error);
    if (output.writer == nullptr || !output.writer->WritePage(record, &error)) {
        output.failed = true;
        OutputError(output.file->Target(), error + "; the file is not written");
        return;
    }
    output.pages.push_back(name);
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool Batch::FinishTiff(TiffOutput& output, const char* whatIsMissing) {
    if (output.file == nullptr) return true;
    if (output.failed) return false;  // already reported
    const std::string& target = output.file->Target();
    if (output.pages.empty()) {
        console_.Note("blankpage: " + target + " not written: there is no " + whatIsMissing);
        return true;
    }
    std::string error;
    if (!output.writer->Finish(&error) || !output.file->Commit(&error)) {
        OutputError(target, error);
        return false;
    }
    console_.Note("blankpage: wrote " + target + ": " + std::to_string(output.pages.size()) + " page" +
                  (output.pages.size() == 1 ? "" : "s") + " (" + JoinNames(output.pages) + ")");
    return true;
}

bool Batch::FinishOutputs() {
    bool complete = FinishTiff(kept_, "page that is not blank");
    if (kept_.file != nullptr)
        console_.Note(removed_.empty() ? std::string("blankpage: no blank page removed")
                                       : "blankpage: removed " + std::to_string(removed_.size()) + " blank page" +
                                             (removed_.size() == 1 ? "" : "s") + ": " + JoinNames(removed_));
    complete = FinishTiff(blanks_, "blank page") && complete;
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

std::string CheckOutputs(const Options& options) {
    const std::string* outputs[] = {&options.removeBlank, &options.blankPages, &options.explain};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& output = *outputs[i];
        if (output.empty()) continue;
        for (const std::string& input : options.inputs)
            if (output == input || host_system::SameFile(output, input))
                return output + " is also an input file; outputs never replace inputs";
        for (std::size_t j = i + 1; j < 3; ++j)
            if (!outputs[j]->empty() && (output == *outputs[j] || host_system::SameFile(output, *outputs[j])))
                return output + " is given for two outputs";
        if (!options.force && host_system::PathExists(output))
            return output + " exists (use --force to replace it)";
    }
    return {};
}

int RunBatch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
             const host_system::CancelWatch& cancel, Console& console) {
    return Batch(options, source, host, module, cancel, console).Run();
}
