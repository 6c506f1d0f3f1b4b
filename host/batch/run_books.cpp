// RunBooks: pages taken in order, their result and error lines, the pages
// not reached after a cut, the notices and the summary; the page outputs
// (OutputBooks) and the pictures and report (PictureBooks) keep their own
// parts.
#include "host/batch/run_books.h"

#include "host/batch/book_words.h"
#include "host/batch/output_books.h"
#include "host/batch/picture_books.h"
#include "host/judge/page_report.h"

#include <vector>

namespace blankpage::batch {

class RunBooks::Books {
public:
    Books(const RunPlan& plan, const system::CancelWatch& cancel, Console& console, KtoAnalyzePageTilesFunction analyze)
        : plan_(plan), cancel_(cancel), console_(console), outputs_(plan, console), pictures_(plan, console, analyze) {}

    page::Status Start(bool moduleAnalyses, const std::string& modulePath);
    void Take(judge::JudgedPage page);
    page::Status Finish();
    bool ExplainedOne() const { return pictures_.ExplainedOne(); }
    bool ResultsFailed() const { return console_.ResultsFailed(); }
    bool WithholdsPages() const { return outputs_.Withholds(); }
    std::string PicturePath(const page::PageId& page) const { return pictures_.PicturePath(page); }

private:
    void Judged(judge::JudgedPage& page);
    // A result line. A failure to write it is told by the console, which
    // takes no more lines (ResultsFailed): Take stops taking pages.
    void Print(const std::string& line) { [[maybe_unused]] const page::Status printed = console_.Result(line); }
    // The notice of page's file, on its first page: kept for the summary; "" on the others.
    std::string TakeNotice(const judge::JudgedPage& page);
    void PageError(const page::PageId& page, const std::string& error, const std::string& fileNotice = "");
    // The pages of cut's file after cut, which cut the file off.
    void PagesNotReached(const page::PageId& cut);
    // Whether page is beyond a cut, reported already.
    bool AlreadyReported(const judge::JudgedPage& page);
    // The summary, the outputs, pictures and report moved into place; ok,
    // or the kinds of why some were not (OutputBooks::Finish; Output for a
    // picture or the report, NothingToWrite for --explain OUT.png).
    page::Status FinishOutputs();
    // With --duplex the side of page ("front", "back") for its JSON line; else null.
    const char* SideOf(const page::PageId& page) const {
        if (!plan_.judge.duplex) return nullptr;
        return judge::SheetOf(page, true).back ? "back" : "front";
    }
    // --duplex: the run's last page, when it is the front of a sheet without a back.
    void TellSheetWithoutBack();

    const RunPlan& plan_;
    const system::CancelWatch& cancel_;
    Console& console_;
    OutputBooks outputs_;
    PictureBooks pictures_;
    std::vector<std::string> notices_;    // "FILE: notice", once per file
    std::vector<std::string> uncertain_;  // uncertain pages: "FILE page N (blank)"
    std::uint64_t judgedPages_ = 0;
    std::uint64_t contentPages_ = 0;  // judged pages that are not blank
    bool failed_ = false;             // a page or file could not be judged
    // The pages reported as not reached after an error cut their file off.
    std::shared_ptr<const page::FileFacts> cutFile_;
    std::uint32_t cutAfter_ = 0, cutThrough_ = 0;
    page::PageId lastPage_;  // the last page taken (--duplex tells a last front without its back)
};

page::Status RunBooks::Books::Start(bool moduleAnalyses, const std::string& modulePath) {
    // An output that cannot even be started ends the run: it could not be set up.
    page::Status opened = outputs_.Open();
    if (opened.ok()) opened = pictures_.Open();
    if (!opened.ok()) {
        if (opened.Is(page::Failure::Usage) || opened.Is(page::Failure::OutputTaken)) return opened;
        return page::Status(page::Failure::Setup, opened.message());
    }
    const judge::JudgePlan& judging = plan_.judge;
    const char* needsAnalysis = !judging.explain.target.empty()  ? "--explain"
                                : !plan_.pictures.report.empty() ? "--report"
                                : judging.outputs.review.Given() ? "--review"
                                : judging.outputs.keepUncertain  ? "--keep-uncertain"
                                                                 : nullptr;
    if (needsAnalysis != nullptr && !moduleAnalyses) {
        const std::string message = "the module " + modulePath +
                                    " has no full page analysis (kto_analyze_page_tiles) for " + needsAnalysis;
        console_.Tell(message);
        return page::Status(page::Failure::Setup, message);
    }
    pictures_.StartJobs();
    return {};
}

void RunBooks::Books::Take(judge::JudgedPage page) {
    if (console_.ResultsFailed() || cancel_.Requested()) return;
    if (AlreadyReported(page)) return;
    lastPage_ = page.id;
    for (const std::string& note : page.notes) console_.Note(note);
    switch (page.kind) {
        case judge::JudgedPage::Kind::Dropped: return;
        case judge::JudgedPage::Kind::FileError:
            PageError(page.id, page.status.message());
            console_.PageDone(false);
            return;
        case judge::JudgedPage::Kind::PageError:
            PageError(page.id, page.status.message(), TakeNotice(page));
            console_.PageDone(false);
            // The source leaves out the file's later pages; they are in no output either.
            if (page.fileUnusable && page.id.number < page.id.file->pages) PagesNotReached(page.id);
            return;
        case judge::JudgedPage::Kind::Judged: Judged(page); return;
    }
}

void RunBooks::Books::Judged(judge::JudgedPage& page) {
    ++judgedPages_;
    if (!page.blank) ++contentPages_;
    TakeNotice(page);
    const std::string name = PageName(page.id.Path(), page.id.number);
    const std::string line = pictures_.Take(page, name);
    const bool uncertain = page.evidence.uncertain;
    if (uncertain) uncertain_.push_back(name + (page.blank ? " (blank)" : " (content)"));
    const bool front = !judge::SheetOf(page.id, plan_.judge.duplex).back;
    outputs_.Take(page, judge::RouteOf(plan_.judge.outputs, page.blank, page.analysed && uncertain, front), name);
    Print(line);
    console_.PageDone(page.blank);
}

std::string RunBooks::Books::TakeNotice(const judge::JudgedPage& page) {
    const std::string& notice = page.id.Notice();
    if (notice.empty()) return {};
    notices_.push_back(page.id.Path() + ": " + notice);
    return notice;
}

void RunBooks::Books::PageError(const page::PageId& page, const std::string& error, const std::string& fileNotice) {
    failed_ = true;
    const std::string& file = page.Path();
    console_.Tell(judge::TextErrorLine(file, page.number, error));
    if (plan_.judge.json) {
        const judge::SheetPlace place = judge::SheetOf(page, true);
        Print(judge::JsonErrorLine(file, page.number, error, outputs_.WritesPages(), fileNotice, SideOf(page),
                                   place.sheet));
    }
    outputs_.InNoOutput(page.number == 0 ? file + " (the whole file)" : PageName(file, page.number), 1, page.file);
    pictures_.ReportError(page, error);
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
        if (plan_.judge.json) {
            const page::PageId id{cut.file, page, cut.task};
            Print(judge::JsonErrorLine(file, page, why, outputs_.WritesPages(), "", SideOf(id),
                                       judge::SheetOf(id, true).sheet));
        }
        pictures_.ReportError(page::PageId{cut.file, page, cut.task}, why);
        console_.PageDone(false);
    }
    outputs_.InNoOutput(file + " " + range + " (not reached)", pages - cutAt, cut.file);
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

void RunBooks::Books::TellSheetWithoutBack() {
    if (!plan_.judge.duplex || lastPage_.file == nullptr) return;
    // The last item of a file cut off is a page not reached.
    page::PageId last = lastPage_;
    if (last.file == cutFile_) last.number = cutThrough_;
    const judge::SheetPlace place = judge::SheetOf(last, true);
    if (place.back) return;
    console_.Tell("--duplex: an odd number of pages; the last sheet, sheet " + std::to_string(place.sheet) + " (" +
                  (last.number == 0 ? last.Path() : PageName(last.Path(), last.number)) +
                  "), has no back and was judged as a front");
}

page::Status RunBooks::Books::FinishOutputs() {
    TellSheetWithoutBack();
    for (const std::string& notice : notices_) console_.Tell(notice);
    page::Status outcome = outputs_.Finish();
    if (!uncertain_.empty())
        console_.Tell(std::to_string(uncertain_.size()) + " of " + PageCount(judgedPages_) +
                      " uncertain (the verdict rests on little): " + JoinNames(uncertain_));
    outputs_.TellMissing();
    return outcome.With(pictures_.Finish());
}

page::Status RunBooks::Books::Finish() {
    pictures_.FinishJobs();
    page::Status results = console_.Finish();
    if (cancel_.Requested()) {
        const std::uint64_t written = outputs_.WrittenPerInput();
        console_.Tell(written == 0 ? std::string("cancelled; no output file was written")
                                   : "cancelled; the outputs of " + std::to_string(written) + " input" +
                                         (written == 1 ? "" : "s") + " were written before, no other");
        return page::Status(page::Failure::Cancelled, "cancelled");  // the temporary files go with their owners
    }
    if (!results.ok()) {
        console_.Tell("stopped; no output file was written");
        return results;
    }
    page::Status outcome;
    if (failed_) outcome = page::Status(page::Failure::Input, "a page or file could not be read or judged");
    outcome.With(FinishOutputs());
    // --status: the verdict is the outcome too; a page that could not be
    // read outranks it (cli's ExitStatusOf).
    if (plan_.statusVerdict && contentPages_ != 0)
        outcome.With(page::Status(page::Failure::HasContent, "some page has content"));
    return outcome;
}

RunBooks::RunBooks(const RunPlan& plan, const system::CancelWatch& cancel, Console& console,
                   KtoAnalyzePageTilesFunction analyze)
    : books_(std::make_unique<Books>(plan, cancel, console, analyze)) {}

RunBooks::~RunBooks() = default;

page::Status RunBooks::Start(bool moduleAnalyses, const std::string& modulePath) {
    return books_->Start(moduleAnalyses, modulePath);
}
void RunBooks::Take(judge::JudgedPage page) { books_->Take(std::move(page)); }
bool RunBooks::ExplainedOne() const { return books_->ExplainedOne(); }
bool RunBooks::ResultsFailed() const { return books_->ResultsFailed(); }
bool RunBooks::WithholdsPages() const { return books_->WithholdsPages(); }
page::Status RunBooks::Finish() { return books_->Finish(); }
std::string RunBooks::PicturePath(const page::PageId& page) const { return books_->PicturePath(page); }

}  // namespace blankpage::batch
