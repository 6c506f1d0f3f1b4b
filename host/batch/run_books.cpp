// RunBooks: the result lines, the outputs in order, the pictures and the
// report, the summary.
#include "host/batch/run_books.h"

#include "host/batch/background_jobs.h"
#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/judge/page_report.h"
#include "host/render/explain.h"
#include "host/render/page_pictures.h"
#include "host/render/picture_folder.h"
#include "host/render/picture_names.h"
#include "host/render/review_report.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace blankpage::batch {

namespace {

// A page's name in summaries.
std::string PageName(const std::string& file, std::uint32_t page) { return file + " page " + std::to_string(page); }

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string PageCount(std::uint64_t pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

// Threads for the pictures' background jobs: one fewer than the cores the
// process may use, 1 to 8 (drawing and compressing a page's pictures takes
// several times as long as judging it).
unsigned PictureThreads() {
    constexpr unsigned kMostPictureThreads = 8;
    const unsigned cores = system::UsableCores();
    return cores <= 1 ? 1 : std::min(kMostPictureThreads, cores - 1);
}

// Where a page's pictures go, and their links in the report.
struct PictureTargets {
    std::string name;              // the page's name in messages
    std::string explainName;       // in the --explain folder, "" for none
    std::string reportPicture;     // the explanation in the report's folder, "" for none
    std::string reportPictureUrl;  // its URL in the report
    std::string thumbnail;         // in the report's folder, "" for none
    std::string thumbnailUrl;
    std::size_t reportIndex = static_cast<std::size_t>(-1);  // the page's entry in the report, if any
};

}  // namespace

class RunBooks::Books {
public:
    Books(const RunPlan& plan, const system::CancelWatch& cancel, Console& console, KtoAnalyzePageTilesFunction analyze)
        : plan_(plan),
          outputs_(plan.judge.outputs),
          explain_(plan.judge.explain),
          cancel_(cancel),
          console_(console),
          analyze_(analyze),
          names_(plan.inputs.inputs) {}

    int Start(bool moduleAnalyses, const std::string& modulePath);
    void Take(judge::JudgedPage page);
    int Finish();
    bool ExplainedOne() const { return explained_; }
    bool ResultsFailed() const { return console_.ResultsFailed(); }
    bool WithholdsPages() const { return missingPages_ != 0 && !plan_.skipUnreadable; }
    std::string PicturePath(const page::PageId& page) const {
        return render::PictureFolder::Join(explain_.target, names_.Picture(page.file->input, page.number));
    }

private:
    bool PrepareOutputs();
    void Judged(judge::JudgedPage& page);
    void Pictures(judge::JudgedPage& page);
    // Writes what was drawn for the page to the folders, and tells what
    // was not; from any thread.
    void WritePictures(const PictureTargets& targets, const judge::PicturePngs& drawn);
    // A picture that could not be drawn or written, from any thread: told
    // (and the run failed) once the jobs are done; url, when given, is
    // dropped from the report.
    void PictureError(const std::string& target, const std::string& error, const std::string& url = "");
    void FinishPictures();
    void ReportError(const page::PageId& page, const std::string& error);
    // Adds the judged page to output; false when it is not in it.
    bool AddToOutput(encode::PageOutput& output, const judge::JudgedPage& page, const std::string& name);
    void OutputError(const std::string& target, const std::string& error);
    bool FinishPages(encode::PageOutput* output, const char* whatIsMissing);
    bool FinishOutputs();
    std::string TakeNotice(const judge::JudgedPage& page);
    void PageError(const page::PageId& page, const std::string& error, const std::string& fileNotice = "");
    // The pages of cut's file after cut, which cut the file off.
    void PagesNotReached(const page::PageId& cut);
    bool AlreadyReported(const judge::JudgedPage& page);
    void InNoOutput(const std::string& entry, std::uint64_t pages);
    bool WritesPages() const { return outputs_.WritesPages(); }

    const RunPlan& plan_;
    const judge::OutputsPlan& outputs_;  // the plan's page outputs
    const judge::ExplainPlan& explain_;  // the plan's --explain
    const system::CancelWatch& cancel_;
    Console& console_;
    KtoAnalyzePageTilesFunction analyze_;

    std::unique_ptr<encode::PageOutput> kept_, blanks_, review_;
    std::unique_ptr<encode::OutputFile> picture_;           // --explain OUT.png
    std::unique_ptr<render::PictureFolder> explainFolder_;  // --explain DIR
    std::unique_ptr<render::ReviewReport> report_;          // --report
    render::PictureNames names_;
    std::mutex pictureErrorsMutex_;
    std::vector<std::string> pictureErrors_;  // "TARGET: error", in the order they came
    std::set<std::string> failedUrls_;        // report links to pictures not written
    // Declared after the outputs: destroyed first, so that no job outlives them.
    std::unique_ptr<BackgroundJobs> jobs_;
    std::vector<std::string> notices_;  // "FILE: notice", once per file
    bool explained_ = false;
    bool failed_ = false;
    std::vector<std::string> removed_;        // blank pages left out of --remove-blank
    std::vector<std::string> uncertain_;      // uncertain pages: "FILE page N (blank)"
    std::vector<std::string> keptUncertain_;  // uncertain blank pages kept by --keep-uncertain
    std::uint64_t judgedPages_ = 0;
    std::vector<std::string> missing_;  // pages in no output: "FILE page N", "FILE (the whole file)", ...
    std::uint64_t missingPages_ = 0;    // how many pages missing_ names (a whole file counts as one)
    // The pages reported as not reached after an error cut their file off.
    std::shared_ptr<const page::FileFacts> cutFile_;
    std::uint32_t cutAfter_ = 0, cutThrough_ = 0;
};

void RunBooks::Books::PageError(const page::PageId& page, const std::string& error, const std::string& fileNotice) {
    failed_ = true;
    const std::string& file = page.Path();
    console_.Tell(judge::TextErrorLine(file, page.number, error));
    if (plan_.judge.json) console_.Result(judge::JsonErrorLine(file, page.number, error, WritesPages(), fileNotice));
    InNoOutput(page.number == 0 ? file + " (the whole file)" : PageName(file, page.number), 1);
    ReportError(page, error);
}

void RunBooks::Books::ReportError(const page::PageId& page, const std::string& error) {
    if (report_ == nullptr) return;
    render::ReportPage entry;
    entry.id = page;
    entry.kind = render::ReportPage::Kind::Error;
    entry.evidence.why = error;
    report_->Add(std::move(entry));
}

std::string RunBooks::Books::TakeNotice(const judge::JudgedPage& page) {
    const std::string& notice = page.id.Notice();
    if (notice.empty()) return {};
    notices_.push_back(page.id.Path() + ": " + notice);
    return notice;
}

void RunBooks::Books::PagesNotReached(const page::PageId& cut) {
    const std::string& file = cut.Path();
    const std::uint32_t cutAt = cut.number, pages = cut.file->pages;
    const std::string why = "not reached: the file cannot be read past page " + std::to_string(cutAt);
    const std::uint32_t first = cutAt + 1;
    const std::string range = first == pages ? "page " + std::to_string(first)
                                             : "pages " + std::to_string(first) + " to " + std::to_string(pages);
    console_.Tell(file + ": " + range + ": " + why);
    for (std::uint32_t page = first; page <= pages; ++page) {
        if (plan_.judge.json) console_.Result(judge::JsonErrorLine(file, page, why, WritesPages()));
        ReportError(page::PageId{cut.file, page, cut.task}, why);
        console_.PageDone(false);
    }
    InNoOutput(file + " " + range + " (not reached)", pages - cutAt);
    cutFile_ = cut.file;
    cutAfter_ = cutAt;
    cutThrough_ = pages;
}

bool RunBooks::Books::AlreadyReported(const judge::JudgedPage& page) {
    // Pages beyond a cut that still came (from another worker) were reported.
    const std::uint32_t number = page.id.number;
    if (number > cutAfter_ && number <= cutThrough_ && page.id.file == cutFile_) return true;
    cutFile_.reset();
    cutAfter_ = cutThrough_ = 0;
    return false;
}

void RunBooks::Books::InNoOutput(const std::string& entry, std::uint64_t pages) {
    if (!WritesPages()) return;
    missing_.push_back(entry);
    missingPages_ += pages;
    if (WithholdsPages()) {
        // The page outputs will not be written: stop feeding them.
        for (encode::PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
            if (output != nullptr) output->Abandon();
    }
}

bool RunBooks::Books::PrepareOutputs() {
    std::string error;
    auto create = [&](const std::string& target, auto* made, auto make) {
        if (target.empty()) return true;
        *made = make(target, plan_.force, &error);
        if (*made == nullptr) console_.Tell(target + ": " + error);
        return *made != nullptr;
    };
    const bool onePicture = explain_.kind == judge::ExplainKind::OnePicture;
    return create(outputs_.kept.target, &kept_, encode::PageOutput::Create) &&
           create(outputs_.blanks.target, &blanks_, encode::PageOutput::Create) &&
           create(outputs_.review.target, &review_, encode::PageOutput::Create) &&
           create(onePicture ? explain_.target : std::string(), &picture_, encode::OutputFile::Create) &&
           create(onePicture ? std::string() : explain_.target, &explainFolder_, render::PictureFolder::Open) &&
           create(plan_.pictures.report, &report_, render::ReviewReport::Create);
}

int RunBooks::Books::Start(bool moduleAnalyses, const std::string& modulePath) {
    if (!PrepareOutputs()) return kExitUsage;  // an output that cannot even be started
    const char* needsAnalysis = !explain_.target.empty()         ? "--explain"
                                : !plan_.pictures.report.empty() ? "--report"
                                : outputs_.review.Given()        ? "--review"
                                : outputs_.keepUncertain         ? "--keep-uncertain"
                                                                 : nullptr;
    if (needsAnalysis != nullptr && !moduleAnalyses) {
        console_.Tell("the module " + modulePath + " has no full page analysis (kto_analyze_page_tiles) for " +
                      needsAnalysis);
        return kExitUsage;
    }
    if ((explainFolder_ != nullptr || report_ != nullptr) && analyze_ != nullptr)
        jobs_ = std::make_unique<BackgroundJobs>(PictureThreads());
    return 0;
}

void RunBooks::Books::Take(judge::JudgedPage page) {
    if (console_.ResultsFailed() || cancel_.Requested()) return;
    if (AlreadyReported(page)) return;
    for (const std::string& note : page.notes) console_.Note(note);
    switch (page.kind) {
        case judge::JudgedPage::Kind::Dropped: return;
        case judge::JudgedPage::Kind::FileError:
            PageError(page.id, page.error);
            console_.PageDone(false);
            return;
        case judge::JudgedPage::Kind::PageError:
            PageError(page.id, page.error, TakeNotice(page));
            console_.PageDone(false);
            // The source leaves out the file's later pages; they are in no output either.
            if (page.fileUnusable && page.id.number < page.id.file->pages) PagesNotReached(page.id);
            return;
        case judge::JudgedPage::Kind::Judged: Judged(page); return;
    }
}

void RunBooks::Books::Judged(judge::JudgedPage& page) {
    ++judgedPages_;
    TakeNotice(page);
    const std::string name = PageName(page.id.Path(), page.id.number);
    std::string line = page.line;
    // --explain OUT.png: the first page judged (of those chosen) with a picture.
    if (picture_ != nullptr && !explained_ && explain_.Chooses(page.id.number)) {
        std::string error = page.explainError;
        if (!page.onePicture.empty()) {
            if (render::WritePngBytes(picture_->TemporaryPath(), page.onePicture, &error)) {
                explained_ = true;
                line = page.explainedLine;
            }
        }
        if (!explained_ && !error.empty()) OutputError(explain_.target, error);
    }
    if (explainFolder_ != nullptr && !page.explainError.empty()) OutputError(explainFolder_->Path(), page.explainError);
    Pictures(page);

    const bool uncertain = page.evidence.uncertain;
    const judge::PageRoutes routes = judge::RouteOf(outputs_, page.blank, page.analysed && uncertain);
    if (uncertain) uncertain_.push_back(name + (page.blank ? " (blank)" : " (content)"));
    if (routes.keptUncertain) keptUncertain_.push_back(name);
    if (page.blank && kept_ != nullptr && !routes.keptUncertain) removed_.push_back(name);
    encode::PageOutput* output = routes.kept ? kept_.get() : routes.blanks ? blanks_.get() : nullptr;
    bool inNoOutput = false;
    if (output != nullptr) inNoOutput = !AddToOutput(*output, page, name);
    if (routes.review && review_ != nullptr) {
        if (page.recordGone && encode::OutputNeedsRecord(review_->Format(), page.id.file->kind))
            OutputError(review_->Target(), "the engine script deleted the image of " + name);
        else if (!inNoOutput)
            AddToOutput(*review_, page, name);
    }
    console_.Result(line);
    console_.PageDone(page.blank);
}

void RunBooks::Books::Pictures(judge::JudgedPage& page) {
    PictureTargets targets;
    const std::size_t input = page.id.file->input;
    const std::uint32_t number = page.id.number;
    targets.name = PageName(page.id.Path(), number);
    if (page.explainsInFolder) targets.explainName = names_.Picture(input, number);
    if (report_ != nullptr) {
        render::ReportPage entry;
        entry.id = page.id;
        entry.kind = page.blank ? render::ReportPage::Kind::Blank : render::ReportPage::Kind::Content;
        if (page.analysed) entry.evidence = page.evidence;
        if (page.grayWidth != 0 && page.grayHeight != 0) {
            targets.thumbnail = names_.Thumbnail(input, number);
            targets.thumbnailUrl = entry.thumbnail = report_->PictureUrl(targets.thumbnail);
            render::ThumbnailSize(page.grayWidth, page.grayHeight, render::kThumbnailHeight, &entry.thumbnailWidth,
                                  &entry.thumbnailHeight);
            if (!targets.explainName.empty()) {
                entry.picture = report_->UrlOf(explainFolder_->PathOf(targets.explainName));
            } else if (page.analysed) {
                targets.reportPicture = names_.Picture(input, number);
                entry.picture = report_->PictureUrl(targets.reportPicture);
            }
            targets.reportPictureUrl = entry.picture;
        }
        if (page.picturesDrawn && page.pictures.contentTilesFound)
            entry.evidence.contentTiles = page.pictures.contentTiles;
        targets.reportIndex = report_->Add(std::move(entry));
    }
    if (!page.wantsPictures) return;
    if (page.picturesDrawn) {
        WritePictures(targets, page.pictures);
        return;
    }
    if (page.pictureWork == nullptr || jobs_ == nullptr) {
        PictureError(targets.name, "out of memory for the copy of the page its pictures are drawn from",
                     targets.reportPictureUrl);
        if (!targets.thumbnailUrl.empty()) PictureError(targets.name, "no thumbnail", targets.thumbnailUrl);
        return;
    }
    std::shared_ptr<judge::PictureWork> work(std::move(page.pictureWork));
    const std::uint64_t bytes = std::uint64_t{work->grayCopy->stride} * work->grayCopy->height;
    jobs_->Run(
        [this, work, targets] {
            const judge::PicturePngs drawn = render::DrawPagePictures(analyze_, *work, plan_.pictures.scale);
            if (drawn.contentTilesFound && targets.reportIndex != static_cast<std::size_t>(-1))
                report_->SetContentTiles(targets.reportIndex, drawn.contentTiles);
            WritePictures(targets, drawn);
        },
        bytes);
}

void RunBooks::Books::WritePictures(const PictureTargets& targets, const judge::PicturePngs& drawn) {
    if (!drawn.analysisError.empty()) {
        PictureError(targets.name, drawn.analysisError, targets.reportPictureUrl);
        return;
    }
    std::string error;
    if (!targets.explainName.empty() || !targets.reportPicture.empty()) {
        if (drawn.explanation.empty()) {
            if (!targets.explainName.empty())
                PictureError(explainFolder_->PathOf(targets.explainName), drawn.explanationError);
            if (!targets.reportPicture.empty())
                PictureError(report_->Pictures().PathOf(targets.reportPicture), drawn.explanationError,
                             targets.reportPictureUrl);
        } else {
            if (!targets.explainName.empty() && !explainFolder_->AddPng(targets.explainName, drawn.explanation, &error))
                PictureError(explainFolder_->PathOf(targets.explainName), error, targets.reportPictureUrl);
            if (!targets.reportPicture.empty() &&
                !report_->Pictures().AddPng(targets.reportPicture, drawn.explanation, &error))
                PictureError(report_->Pictures().PathOf(targets.reportPicture), error, targets.reportPictureUrl);
        }
    }
    if (!targets.thumbnail.empty()) {
        error = drawn.thumbnailError;
        if (drawn.thumbnail.empty() || !report_->Pictures().AddPng(targets.thumbnail, drawn.thumbnail, &error))
            PictureError(report_->Pictures().PathOf(targets.thumbnail), error, targets.thumbnailUrl);
    }
}

void RunBooks::Books::PictureError(const std::string& target, const std::string& error, const std::string& url) {
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    pictureErrors_.push_back(target + ": " + error);
    if (!url.empty()) failedUrls_.insert(url);
}

void RunBooks::Books::FinishPictures() {
    if (jobs_ != nullptr) jobs_->Wait();
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    for (const std::string& error : pictureErrors_) console_.Tell(error);
    if (!pictureErrors_.empty()) failed_ = true;
    pictureErrors_.clear();
}

void RunBooks::Books::OutputError(const std::string& target, const std::string& error) {
    failed_ = true;
    console_.Tell(target + ": " + error);
}

bool RunBooks::Books::AddToOutput(encode::PageOutput& output, const judge::JudgedPage& page, const std::string& name) {
    const page::FileFacts& file = *page.id.file;
    const bool needsRecord = encode::OutputNeedsRecord(output.Format(), file.kind);
    if (page.recordGone && needsRecord) {
        // A page of a PDF input goes to a PDF output as it is; any other
        // needs the image the script deleted.
        OutputError(output.Target(), "the engine script deleted the image of " + name);
        InNoOutput(name + " (the engine script deleted its image)", 1);
        return false;
    }
    if (output.Failed() || WithholdsPages()) return true;  // the output will not be written anyway
    const encode::OutputPageData& data = output.Format() == encode::OutputFormat::Pdf ? page.forPdf : page.forTiff;
    encode::OutputPage added;
    added.file = &file.path;
    added.index = page.id.number - 1;
    added.kind = file.kind;
    added.data = &data;
    std::string error;
    if (!output.Add(added, name, &error)) OutputError(output.Target(), error + "; the file is not written");
    return true;
}

bool RunBooks::Books::FinishPages(encode::PageOutput* output, const char* whatIsMissing) {
    if (output == nullptr) return true;
    if (output->Failed()) return false;  // already reported
    const std::string& target = output->Target();
    const std::vector<std::string>& pages = output->Pages();
    if (pages.empty()) {
        console_.Tell(target + " not written: there is no " + whatIsMissing);
        return true;
    }
    std::string error;
    if (!output->Commit(&error)) {
        OutputError(target, error);
        return false;
    }
    console_.Tell("wrote " + target + ": " + std::to_string(pages.size()) + " page" + (pages.size() == 1 ? "" : "s") +
                  " (" + JoinNames(pages) + ")");
    return true;
}

bool RunBooks::Books::FinishOutputs() {
    bool complete = true;
    for (const std::string& notice : notices_) console_.Tell(notice);
    if (WithholdsPages()) {
        for (const encode::PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
            if (output != nullptr)
                console_.Tell(output->Target() + " not written: " + PageCount(missingPages_) +
                              " could not be read and would be missing (--skip-unreadable writes it without them)");
        complete = false;
    } else {
        complete = FinishPages(kept_.get(), "page that is not blank");
        if (kept_ != nullptr)
            console_.Tell(removed_.empty() ? std::string("no blank page removed")
                                           : "removed " + std::to_string(removed_.size()) + " blank page" +
                                                 (removed_.size() == 1 ? "" : "s") + ": " + JoinNames(removed_));
        if (!keptUncertain_.empty())
            console_.Tell("kept " + PageCount(keptUncertain_.size()) + " judged blank but uncertain in " +
                          kept_->Target() + " (--keep-uncertain): " + JoinNames(keptUncertain_));
        complete = FinishPages(blanks_.get(), "blank page") && complete;
        complete = FinishPages(review_.get(), "uncertain page") && complete;
    }
    if (!uncertain_.empty())
        console_.Tell(std::to_string(uncertain_.size()) + " of " + PageCount(judgedPages_) +
                      " uncertain (the verdict rests on little): " + JoinNames(uncertain_));
    if (!missing_.empty())
        console_.Tell("in no output, " + PageCount(missingPages_) + " that could not be read: " + JoinNames(missing_));
    std::string error;
    if (picture_ != nullptr) {
        if (!explained_) {
            console_.Tell(explain_.target + " not written: no page was explained");
        } else if (!picture_->Commit(&error)) {
            OutputError(explain_.target, error);
            complete = false;
        }
    }
    if (explainFolder_ != nullptr) {
        if (explainFolder_->Count() == 0) {
            console_.Tell("no picture written in " + explain_.target + ": no page was explained");
        } else if (!explainFolder_->Commit(&error)) {
            OutputError(explain_.target, error);
            complete = false;
        }
    }
    if (report_ != nullptr) {
        const std::string title = "blankpage review: " + PageCount(report_->PageCount());
        report_->DropLinks(failedUrls_);
        if (!report_->Commit(title, &error)) {
            OutputError(plan_.pictures.report, error);
            complete = false;
        } else {
            console_.Tell("wrote " + plan_.pictures.report + ": " + PageCount(report_->PageCount()) + ", pictures in " +
                          report_->Pictures().Path());
        }
    }
    return complete;
}

int RunBooks::Books::Finish() {
    FinishPictures();
    const bool resultsWritten = console_.Finish();
    if (cancel_.Requested()) {
        console_.Tell("cancelled; no output file was written");
        return kExitCancelled;  // the temporary files go with their owners
    }
    if (!resultsWritten) {
        console_.Tell("stopped; no output file was written");
        return kExitReadFailure;
    }
    if (!FinishOutputs()) failed_ = true;
    return failed_ ? kExitReadFailure : kExitJudged;
}

RunBooks::RunBooks(const RunPlan& plan, const system::CancelWatch& cancel, Console& console,
                   KtoAnalyzePageTilesFunction analyze)
    : books_(std::make_unique<Books>(plan, cancel, console, analyze)) {}

RunBooks::~RunBooks() = default;

int RunBooks::Start(bool moduleAnalyses, const std::string& modulePath) {
    return books_->Start(moduleAnalyses, modulePath);
}
void RunBooks::Take(judge::JudgedPage page) { books_->Take(std::move(page)); }
bool RunBooks::ExplainedOne() const { return books_->ExplainedOne(); }
bool RunBooks::ResultsFailed() const { return books_->ResultsFailed(); }
bool RunBooks::WithholdsPages() const { return books_->WithholdsPages(); }
int RunBooks::Finish() { return books_->Finish(); }
std::string RunBooks::PicturePath(const page::PageId& page) const { return books_->PicturePath(page); }

}  // namespace blankpage::batch
