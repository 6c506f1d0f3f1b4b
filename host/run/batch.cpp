// RunBatch: the page loop, the outputs and the summary.
#include "host/run/batch.h"

#include "host/encode/output_file.h"
#include "host/encode/png_writer.h"
#include "host/evidence/page_analysis.h"
#include "host/evidence/page_evidence.h"
#include "host/run/explain.h"
#include "host/run/page_output.h"
#include "host/run/page_preparation.h"
#include "host/run/page_report.h"
#include "host/run/prepare_drawing.h"
#include "host/run/page_source.h"
#include "host/run/background_jobs.h"
#include "host/run/picture_folder.h"
#include "host/run/picture_names.h"
#include "host/run/review_report.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A page's name in summaries.
std::string PageName(const std::string& file, std::uint32_t page) { return file + " page " + std::to_string(page); }

// The height of the report's thumbnails, in pixels.
constexpr std::uint32_t kThumbnailHeight = 160;

// Threads for the pictures' background jobs: one fewer than the machine's
// cores, 1 to 8 (drawing and compressing a page's pictures takes several
// times as long as judging it).
unsigned PictureThreads() {
    constexpr unsigned kMostPictureThreads = 8;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 1 : std::min(kMostPictureThreads, cores - 1);
}

// The pictures of one page, drawn and written by a background job: the
// explanation (once, written where asked) and the report's thumbnail.
struct PictureJob {
    PageRecord grayCopy;           // the page's gray pixels, the job's own
    PageAnalysis analysis;         // complete, or settled: then the job scans every tile itself
    PageEvidence evidence;
    std::size_t reportIndex = static_cast<std::size_t>(-1);  // the page's entry in the report, if any
    std::string title;
    std::string explainName;       // in the --explain folder, "" for none
    std::string reportPicture;     // the explanation in the report's folder, "" for none
    std::string reportPictureUrl;  // its URL in the report
    std::string thumbnail;         // in the report's folder, "" for none
    std::string thumbnailUrl;
    std::string name;              // the page's name in messages
    std::vector<PaintedRegion> preparedRegions;  // with --prepare: framed on the explanation
};

const std::string& PageNameOf(const PictureJob& job) { return job.name; }

class Batch {
public:
    Batch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
          const host_system::CancelWatch& cancel, Console& console)
        : options_(options), source_(source), host_(host), module_(module), cancel_(cancel), console_(console),
          names_(options.inputs) {
        if (options.prepare.Any()) preparer_ = std::make_unique<PagePreparer>(options.prepare);
    }

    int Run();

private:
    bool PrepareOutputs();
    void JudgePage(PageSource::Item& item);
    // Whether the page gets an explanation picture of --explain.
    bool ExplainsThisPage(std::uint32_t number) const;
    // The pictures of --explain and --report for a judged page: names and
    // report entry now, the drawing and writing on a background job (the
    // single --explain OUT.png at once); fills the outcome's explain fields.
    // gray: the page's gray pixels (owned by grayPixels when it owns them).
    void MakePictures(const PageSource::Item& item, std::unique_ptr<GrayPixelsOf> grayPixels, const BitmapData* gray,
                      const PageAnalysis& analysis, const PageEvidence* evidence, PageOutcome* outcome);
    // Draws and writes the job's pictures; may run on any thread.
    void RunPictureJob(PictureJob& job);
    // A picture that could not be drawn or written, from any thread: told
    // (and the run failed) once the jobs are done; url, when given, is
    // dropped from the report.
    void PictureError(const std::string& target, const std::string& error, const std::string& url = "");
    // Waits for the picture jobs and tells their errors.
    void FinishPictures();
    // Adds a page that could not be judged to the report.
    void ReportError(const std::string& file, std::uint32_t page, const std::string& error);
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

    // Whether --remove-blank, --blank-pages or --review was given.
    bool WritesPages() const {
        return !options_.removeBlank.empty() || !options_.blankPages.empty() || !options_.review.empty();
    }
    // Whether the page outputs are left unwritten: some page is in none of
    // them, and --skip-unreadable was not given.
    bool WithholdsPages() const { return missingPages_ != 0 && !options_.skipUnreadable; }

    const Options& options_;
    PageSource& source_;
    ScriptHost& host_;
    const LoadedModule& module_;
    const host_system::CancelWatch& cancel_;
    Console& console_;

    std::unique_ptr<PageOutput> kept_, blanks_, review_;
    std::unique_ptr<OutputFile> picture_;          // --explain OUT.png
    std::unique_ptr<PictureFolder> explainFolder_;  // --explain DIR
    std::unique_ptr<ReviewReport> report_;          // --report
    std::unique_ptr<PagePreparer> preparer_;        // --prepare
    PictureNames names_;
    std::mutex pictureErrorsMutex_;
    std::vector<std::string> pictureErrors_;  // "TARGET: error", in the order they came
    std::set<std::string> failedUrls_;        // report links to pictures not written
    // Declared after the outputs: destroyed first, so that no job outlives them.
    std::unique_ptr<BackgroundJobs> jobs_;
    std::vector<std::string> notices_;  // "FILE: notice", once per file
    bool explained_ = false;
    bool failed_ = false;
    std::vector<std::string> removed_;  // blank pages left out of --remove-blank
    std::vector<std::string> uncertain_;      // uncertain pages: "FILE page N (blank)"
    std::vector<std::string> keptUncertain_;  // uncertain blank pages kept by --keep-uncertain
    std::uint64_t judgedPages_ = 0;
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
    ReportError(file, page, error);
}

void Batch::ReportError(const std::string& file, std::uint32_t page, const std::string& error) {
    if (report_ == nullptr) return;
    ReportPage entry;
    entry.file = file;
    entry.page = page;
    entry.kind = ReportPage::Kind::Error;
    entry.why = error;
    report_->Add(std::move(entry));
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
        ReportError(file, page, why);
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
        for (PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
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
    const bool onePicture = ExplainsOnePicture(options_);
    return create(options_.removeBlank, &kept_, PageOutput::Create) &&
           create(options_.blankPages, &blanks_, PageOutput::Create) &&
           create(options_.review, &review_, PageOutput::Create) &&
           create(onePicture ? options_.explain : std::string(), &picture_, OutputFile::Create) &&
           create(onePicture ? std::string() : options_.explain, &explainFolder_, PictureFolder::Open) &&
           create(options_.report, &report_, ReviewReport::Create);
}

int Batch::Run() {
    if (!PrepareOutputs()) return kExitUsage;  // an output that cannot even be started
    const char* needsAnalysis = !options_.explain.empty()  ? "--explain"
                                : !options_.report.empty() ? "--report"
                                : !options_.review.empty() ? "--review"
                                : options_.keepUncertain   ? "--keep-uncertain"
                                                           : nullptr;
    if (needsAnalysis != nullptr && module_.AnalyzePageTiles() == nullptr) {
        console_.Error("the module " + module_.Path() + " has no full page analysis (kto_analyze_page_tiles) for " +
                       needsAnalysis);
        return kExitUsage;
    }
    if (explainFolder_ != nullptr || report_ != nullptr)
        jobs_ = std::make_unique<BackgroundJobs>(PictureThreads());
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
    FinishPictures();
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
    PageRecord& toJudge = judgesCopy ? copy : record;
    // The module's analysis of what it judges, made before the script runs
    // (the script may delete the image) and lent to its page.analysis().
    // Every tile for JSON and pictures; text needs only the settled evidence.
    const bool pictures = report_ != nullptr || (!options_.explain.empty() && ExplainsThisPage(facts.number));
    // The pictures of background jobs scan every tile there, off this thread.
    const bool pictureNow = picture_ != nullptr && ExplainsThisPage(facts.number);
    const AnalysisDepth depth = options_.json || pictureNow ? AnalysisDepth::AllTiles : AnalysisDepth::Settled;
    PageAnalysis analysis;
    bool analysed = false;
    std::unique_ptr<GrayPixelsOf> gray;
    if (module_.AnalyzePageTiles() != nullptr) {
        gray = std::make_unique<GrayPixelsOf>(*toJudge);
        std::string ignored;  // without evidence the page is reported without it
        analysed = gray->Get() != nullptr &&
                   AnalyzeGray(module_.AnalyzePageTiles(), *gray->Get(), depth, &analysis, &ignored);
        if (!pictures || !analysed) gray.reset();
    }
    const Clock::time_point judgeStart = Clock::now();
    const Judgement judgement = host_.Judge(facts, std::move(toJudge), analysed ? &analysis : nullptr);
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
    ++judgedPages_;
    outcome.fileNotice = TakeNotice(item);
    outcome.blank = judgement.blank;
    // What the module judged (the prepared copy, or the page), and the page
    // as it was scanned, for the outputs.
    const BitmapData* judged = host_.JudgedRecord();
    const BitmapData* own = judgesCopy ? record.get() : judged;
    const std::string name = PageName(facts.file, facts.number);
    PageEvidence evidence;
    if (analysed) {
        evidence = MakeEvidence(analysis);
        outcome.evidence = &evidence;
    }
    // A gray page's pixels are the judged record's, gone if the script deleted it.
    const BitmapData* grayPixels = gray == nullptr ? nullptr : gray->Owned() ? gray->Get() : judged;
    if (pictures) MakePictures(item, std::move(gray), grayPixels, analysis, outcome.evidence, &outcome);

    const bool uncertain = analysed && evidence.uncertain;
    const bool keptUncertain = outcome.blank && uncertain && options_.keepUncertain;
    if (uncertain) uncertain_.push_back(name + (outcome.blank ? " (blank)" : " (content)"));
    if (keptUncertain) keptUncertain_.push_back(name);
    if (outcome.blank && kept_ != nullptr && !keptUncertain) removed_.push_back(name);
    OutputPage page;
    page.file = &facts.file;
    page.index = facts.number - 1;
    page.kind = item.kind;
    page.record = own;
    page.originalJpeg = item.page.originalJpeg.get();
    PageOutput* output = outcome.blank && !keptUncertain ? blanks_.get() : kept_.get();
    if (output != nullptr) outcome.inNoOutput = !AddToOutput(*output, page, name);
    if (uncertain && review_ != nullptr) {
        if (page.record == nullptr && review_->NeedsRecord(page))
            OutputError(review_->Target(), "the engine script deleted the image of " + name);
        else if (!outcome.inNoOutput)
            AddToOutput(*review_, page, name);
    }
    keepFront();
    host_.ReleasePage();
    console_.Result(options_.json ? JsonLine(outcome) : TextLine(outcome));
    console_.PageDone(outcome.blank);
}

bool Batch::ExplainsThisPage(std::uint32_t number) const {
    if (!ExplainsPage(options_, number)) return false;
    return explainFolder_ != nullptr || (picture_ != nullptr && !explained_);
}

void Batch::PictureError(const std::string& target, const std::string& error, const std::string& url) {
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    pictureErrors_.push_back(target + ": " + error);
    if (!url.empty()) failedUrls_.insert(url);
}

void Batch::FinishPictures() {
    if (jobs_ != nullptr) jobs_->Wait();
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    for (const std::string& error : pictureErrors_) console_.Error(error);
    if (!pictureErrors_.empty()) failed_ = true;
    pictureErrors_.clear();
}

void Batch::RunPictureJob(PictureJob& job) {
    const BitmapData& gray = *job.grayCopy;
    std::string error;
    if (!job.analysis.complete) {
        // A text run's settled analysis: the pictures and the report need every tile.
        PageAnalysis full;
        bool analysed = false;
        try {
            analysed = AnalyzeGray(module_.AnalyzePageTiles(), gray, AnalysisDepth::AllTiles, &full, &error);
        } catch (const std::bad_alloc&) {
            error = "out of memory for the page's analysis";
        }
        if (!analysed) {
            PictureError(PageNameOf(job), error, job.reportPictureUrl);
            return;
        }
        job.analysis = std::move(full);
        job.evidence = MakeEvidence(job.analysis);
        if (job.reportIndex != static_cast<std::size_t>(-1))
            report_->SetContentTiles(job.reportIndex, job.evidence.contentTiles);
    }
    Picture explanation;
    if (!job.explainName.empty() || !job.reportPicture.empty()) {
        try {
            explanation = DrawExplanation(gray, job.analysis, job.evidence, job.title, options_.explainScale, &error);
            DrawPreparedRegions(&explanation, gray.width, gray.height, job.preparedRegions);
        } catch (const std::bad_alloc&) {
            error = "out of memory for the picture";
        }
        if (explanation.width == 0) {
            if (!job.explainName.empty()) PictureError(explainFolder_->PathOf(job.explainName), error);
            if (!job.reportPicture.empty())
                PictureError(report_->Pictures().PathOf(job.reportPicture), error, job.reportPictureUrl);
        } else {
            if (!job.explainName.empty() && !explainFolder_->Add(job.explainName, explanation, &error))
                PictureError(explainFolder_->PathOf(job.explainName), error, job.reportPictureUrl);
            if (!job.reportPicture.empty() && !report_->Pictures().Add(job.reportPicture, explanation, &error))
                PictureError(report_->Pictures().PathOf(job.reportPicture), error, job.reportPictureUrl);
        }
    }
    if (!job.thumbnail.empty()) {
        Picture thumbnail;
        try {
            thumbnail = DrawThumbnail(gray, kThumbnailHeight);
        } catch (const std::bad_alloc&) {
            error = "out of memory for the thumbnail";
        }
        if (thumbnail.width == 0 || !report_->Pictures().Add(job.thumbnail, thumbnail, &error))
            PictureError(report_->Pictures().PathOf(job.thumbnail), error, job.thumbnailUrl);
    }
}

void Batch::MakePictures(const PageSource::Item& item, std::unique_ptr<GrayPixelsOf> grayPixels,
                         const BitmapData* gray, const PageAnalysis& analysis, const PageEvidence* evidence,
                         PageOutcome* outcome) {
    const std::string name = PageName(item.file, item.number);
    const std::string title = name + ": " + (outcome->blank ? "blank" : "content") +
                              (evidence != nullptr && evidence->uncertain ? " (uncertain)" : "");
    const bool explains = !options_.explain.empty() && ExplainsThisPage(item.number);
    auto job = std::make_shared<PictureJob>();
    std::string error;
    if (explains) {
        const std::string target = picture_ != nullptr ? options_.explain : explainFolder_->Path();
        if (gray == nullptr || evidence == nullptr) {
            OutputError(target, gray == nullptr && evidence != nullptr
                                    ? "the engine script deleted the image of " + name
                                    : "the module could not analyse " + name);
        } else if (picture_ != nullptr) {
            // The one picture of --explain OUT.png, drawn at once.
            Picture picture = DrawExplanation(*gray, analysis, *evidence, title, options_.explainScale, &error);
            if (outcome->preparation != nullptr)
                DrawPreparedRegions(&picture, gray->width, gray->height, outcome->preparation->report.regions);
            if (picture.width != 0 && WritePicture(picture_->TemporaryPath(), picture, &error)) {
                explained_ = true;
                outcome->picture = options_.explain;
                outcome->analysis = &analysis;
            } else {
                OutputError(target, error);
            }
        } else {
            job->explainName = names_.Picture(item.input, item.number);
            outcome->picture = explainFolder_->PathOf(job->explainName);
            outcome->analysis = &analysis;
        }
    }
    ReportPage entry;
    if (report_ != nullptr) {
        entry.file = item.file;
        entry.page = item.number;
        entry.kind = outcome->blank ? ReportPage::Kind::Blank : ReportPage::Kind::Content;
        if (evidence != nullptr) {
            entry.uncertain = evidence->uncertain;
            entry.why = evidence->why;
            entry.contentTiles = evidence->contentTiles;
            entry.tiles = evidence->tiles;
            if (evidence->hasDecidingTile && outcome->width != 0 && outcome->height != 0) {
                const KtoTileReport& tile = evidence->decidedBy;
                entry.hasBox = true;
                entry.boxLeft = static_cast<double>(tile.x) / outcome->width;
                entry.boxTop = static_cast<double>(tile.y) / outcome->height;
                entry.boxWidth = static_cast<double>(tile.width) / outcome->width;
                entry.boxHeight = static_cast<double>(tile.height) / outcome->height;
            }
        }
        if (gray != nullptr && gray->width != 0 && gray->height != 0) {
            job->thumbnail = names_.Thumbnail(item.input, item.number);
            job->thumbnailUrl = entry.thumbnail = report_->PictureUrl(job->thumbnail);
            ThumbnailSize(gray->width, gray->height, kThumbnailHeight, &entry.thumbnailWidth, &entry.thumbnailHeight);
            if (!job->explainName.empty()) {
                entry.picture = report_->UrlOf(explainFolder_->PathOf(job->explainName));
            } else if (evidence != nullptr) {
                job->reportPicture = names_.Picture(item.input, item.number);
                entry.picture = report_->PictureUrl(job->reportPicture);
            }
            job->reportPictureUrl = entry.picture;
        }
        job->reportIndex = report_->Add(std::move(entry));
    }
    if (job->explainName.empty() && job->thumbnail.empty()) return;
    // The job's own gray pixels: the copy made for the analysis, or a copy
    // of a gray record, which goes when the page is released.
    try {
        job->grayCopy = grayPixels != nullptr && grayPixels->Owned() ? grayPixels->Release()
                                                                      : PageRecord(new BitmapData(*gray));
    } catch (...) {
        PictureError(name, "out of memory for the copy of the page its pictures are drawn from", job->reportPictureUrl);
        if (!job->thumbnailUrl.empty()) PictureError(name, "no thumbnail", job->thumbnailUrl);
        return;
    }
    job->analysis = analysis;
    job->evidence = *evidence;
    job->title = title;
    job->name = name;
    if (outcome->preparation != nullptr) job->preparedRegions = outcome->preparation->report.regions;
    const std::uint64_t bytes = std::uint64_t{job->grayCopy->stride} * job->grayCopy->height;
    jobs_->Run([this, job] { RunPictureJob(*job); }, bytes);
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
        for (const PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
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
        if (!keptUncertain_.empty())
            console_.Note("blankpage: kept " + PageCount(keptUncertain_.size()) + " judged blank but uncertain in " +
                          kept_->Target() + " (--keep-uncertain): " + JoinNames(keptUncertain_));
        complete = FinishPages(blanks_.get(), "blank page") && complete;
        complete = FinishPages(review_.get(), "uncertain page") && complete;
    }
    if (!uncertain_.empty())
        console_.Note("blankpage: " + std::to_string(uncertain_.size()) + " of " + PageCount(judgedPages_) +
                      " uncertain (the verdict rests on little): " + JoinNames(uncertain_));
    if (!missing_.empty())
        console_.Note("blankpage: in no output, " + PageCount(missingPages_) + " that could not be read: " +
                      JoinNames(missing_));
    std::string error;
    if (picture_ != nullptr) {
        if (!explained_) {
            console_.Note("blankpage: " + options_.explain + " not written: no page was explained");
        } else if (!picture_->Commit(&error)) {
            OutputError(options_.explain, error);
            complete = false;
        }
    }
    if (explainFolder_ != nullptr) {
        if (explainFolder_->Count() == 0) {
            console_.Note("blankpage: no picture written in " + options_.explain + ": no page was explained");
        } else if (!explainFolder_->Commit(&error)) {
            OutputError(options_.explain, error);
            complete = false;
        }
    }
    if (report_ != nullptr) {
        const std::string title = "blankpage review: " + PageCount(report_->PageCount());
        report_->DropLinks(failedUrls_);
        if (!report_->Commit(title, &error)) {
            OutputError(options_.report, error);
            complete = false;
        } else {
            console_.Note("blankpage: wrote " + options_.report + ": " + PageCount(report_->PageCount()) +
                          ", pictures in " + report_->Pictures().Path());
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

// Whether path names an existing folder.
bool IsFolder(const std::string& path) {
    std::error_code failure;
    return std::filesystem::is_directory(path, failure);
}

std::string CheckOutputs(const Options& options) {
    enum class Kind { File, Folder };
    struct NamedOutput {
        const char* option;
        std::string path;
        OutputRole role;
        Kind kind;
    };
    const bool onePicture = ExplainsOnePicture(options);
    std::vector<NamedOutput> outputs = {{"--remove-blank", options.removeBlank, OutputRole::Pages, Kind::File},
                                        {"--blank-pages", options.blankPages, OutputRole::Pages, Kind::File},
                                        {"--review", options.review, OutputRole::Pages, Kind::File},
                                        {"--explain", options.explain, OutputRole::Picture,
                                         onePicture ? Kind::File : Kind::Folder},
                                        {"--report", options.report, OutputRole::Report, Kind::File}};
    if (!options.report.empty())
        outputs.push_back({"--report", ReviewReport::FolderOf(options.report), OutputRole::Report, Kind::Folder});
    const std::string module = ModuleToLoad(options);
    const PictureNames names(options.inputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& output = outputs[i].path;
        if (output.empty()) continue;
        for (const std::string& input : options.inputs)
            if (SamePath(output, input)) return output + " is also an input file; outputs never replace inputs";
        if (SamePath(output, options.script))
            return output + " is the engine script (--script); outputs never replace it";
        if (SamePath(output, module)) return output + " is the module; outputs never replace it";
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (output == outputs[j].path || SamePath(output, outputs[j].path))
                return output + " is given for two outputs";
        if (outputs[i].role == OutputRole::Picture && !onePicture && !ExplainsIntoFolder(options))
            return output + ": the name of the --explain output must end in .png (one picture) or name a folder "
                            "(an existing one, a name ending in /, or one without an ending)";
        if (outputs[i].kind == Kind::Folder) {
            // A folder of pictures: made when missing; pictures of these
            // inputs in it are replaced only with --force.
            if (!host_system::EntryExists(output)) continue;
            if (!IsFolder(output))
                return output + (outputs[i].role == OutputRole::Picture
                                     ? " is not a folder (--explain takes a name ending in .png, or a folder)"
                                     : " exists and is not a folder (the report's pictures go there)");
            if (options.force) continue;
            if (outputs[i].role == OutputRole::Report)
                return output + " exists (use --force to replace the report's pictures in it)";
            const std::string taken = names.FirstTakenIn(output);
            if (!taken.empty())
                return output + " already holds " + taken + ", a picture of these inputs (use --force to replace)";
            continue;
        }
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
