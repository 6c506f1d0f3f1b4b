// PageJudge: one page judged in steps, each deciding one thing: what the
// plan asks of the page, its preparation, the module's analysis, the
// script's verdict, the evidence, what its pictures are drawn from, the
// outputs it goes to, its result lines.
#include "host/judge/page_judge.h"

#include "host/judge/decided_page.h"
#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "host/judge/page_report.h"

#include <chrono>
#include <new>

namespace blankpage::judge {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string PageName(const std::string& file, std::uint32_t page) { return file + " page " + std::to_string(page); }

}  // namespace

// What the plan asks of a page beyond its verdict.
struct PageJudge::Asked {
    bool onePicture = false;  // --explain names one picture (OUT.png)
    bool explains = false;    // --explain explains this page (the one picture: while none is drawn yet)
    bool pictures = false;    // explained, or a thumbnail of --report
    AnalysisDepth depth = AnalysisDepth::Settled;
};

// One page while it is judged: what each step leaves for the next ones.
struct PageJudge::Judging {
    Judging(page::DecodedPage& decoded, JudgedPage* result) : item(decoded), out(result) {}

    page::DecodedPage& item;
    JudgedPage* out;
    PageFacts facts;                     // the page as the script sees it
    page::PageRecord record;             // the page as scanned, for the outputs
    page::PageRecord copy;               // --prepare's cleaned copy, until the script is given it
    bool judgesCopy = false;             // the copy is judged instead of the page
    PagePreparation preparation;         // with --prepare
    PageOutcome outcome;                 // the facts of the result line
    PageOutcome explained;               // the line's facts when the page is --explain OUT.png's picture
    PageAnalysis analysis;               // the module's, of what it judges
    bool analysed = false;               // analysis is known
    std::unique_ptr<GrayPixelsOf> gray;  // the gray pixels analysed, lent to the module, kept for the pictures
    bool lent = false;                   // gray is lent to the module's IsBlankPage while the script runs
    bool keepsGray = false;              // gray stays for the pictures after the script
    PageEvidence evidence;               // with analysed
    const BitmapData* judged = nullptr;  // what the module judged, after the script; null: the script deleted it
    const BitmapData* own = nullptr;     // the page as scanned, after the script; null: the script deleted it
    // The gray pixels of the pictures, after the script: the analysis' copy
    // (which the first picture work takes over), or a gray page's own
    // record (gone if the script deleted it); null without either.
    const BitmapData* grayPixels = nullptr;
    std::string name;  // "FILE page N"
    // What decoding left of the page's time (--page-timeout), from when
    // its judging starts.
    page::PageDeadline time;

    const PageEvidence* Known() const { return analysed ? &evidence : nullptr; }
};

PageJudge::PageJudge(const JudgePlan& plan, ScriptHost& host, const LoadedModule& module,
                     const system::CancelWatch& cancel, std::function<std::string(const page::PageId&)> picturePath,
                     bool picturesAtOnce)
    : plan_(plan),
      host_(host),
      module_(module),
      cancel_(cancel),
      picturePath_(std::move(picturePath)),
      picturesAtOnce_(picturesAtOnce) {
    if (plan.prepare.Any()) preparer_ = std::make_unique<PagePreparer>(plan.prepare, plan.duplex);
}

bool PageJudge::Note(const std::string& line) {
    if (notes_ == nullptr) return false;
    if (noteSink_)
        noteSink_(judgingTask_, line);
    else
        notes_->push_back(line);
    return true;
}

JudgedPage PageJudge::Take(page::DecodedPage& item, const JudgeChoices& choices) {
    JudgedPage out;
    out.id = item.id;
    // A page that is not judged is the front of no back.
    if (preparer_ != nullptr && (item.id.number == 0 || item.page.record == nullptr)) preparer_->Forget();
    if (item.id.number == 0) {
        out.kind = JudgedPage::Kind::FileError;
        out.status = item.id.file->status;
    } else if (item.page.record == nullptr) {
        out.kind = JudgedPage::Kind::PageError;
        out.status = item.page.status;
        out.fileUnusable = item.page.fileUnusable;
    } else if (!cancel_.Requested()) {
        notes_ = &out.notes;
        judgingTask_ = item.id.task;
        try {
            Judge(item, choices, &out);
        } catch (...) {
            notes_ = nullptr;
            // The lent gray pixels went with the page.
            if (module_.LendGrayPage() != nullptr) module_.LendGrayPage()(nullptr, nullptr, 0, 0, 0);
            host_.ReleasePage();
            throw;
        }
        notes_ = nullptr;
    }
    return out;
}

void PageJudge::EncodeForOutputs(const PageRoutes& routes, const page::DecodedPage& item, const BitmapData* own,
                                 JudgedPage* out) const {
    EncodeForRoutes(plan_.outputs, routes, item, own, out);
}

void PageJudge::Judge(page::DecodedPage& item, const JudgeChoices& choices, JudgedPage* out) {
    Judging page(item, out);
    page.time = page::PageDeadline(item.secondsLeft, plan_.pageSeconds);
    page.facts = PageFacts{item.id.Path(), item.id.number, item.id.file->pages};
    const SheetPlace place = SheetOf(item.id, plan_.duplex);
    page.facts.back = place.back;
    page.facts.sheet = place.sheet;
    page.outcome.duplex = plan_.duplex;
    page.outcome.back = place.back;
    page.outcome.sheet = place.sheet;
    page.record = std::move(item.page.record);
    StartOutcome(&page);
    const Asked asked = AskedOf(page.facts.number, choices);
    Prepare(&page);
    Analyse(asked, &page);
    if (!RunScript(&page)) return;
    KeepEvidence(&page);
    LeavePictures(asked, &page);
    RouteToOutputs(&page);
    KeepFront(&page);
    host_.ReleasePage();
    out->line = plan_.json ? JsonLine(page.outcome) : TextLine(page.outcome);
    if (out->onePictureWork != nullptr)
        out->explainedLine = plan_.json ? JsonLine(page.explained) : TextLine(page.explained);
}

void PageJudge::StartOutcome(Judging* page) const {
    PageOutcome& outcome = page->outcome;
    outcome.id = page->item.id;
    outcome.width = page->record->width;
    outcome.height = page->record->height;
    outcome.resolution = page->record->resolution;
    outcome.format = page->record->format;
    outcome.source = page->item.page.source;
    outcome.shown = page->item.page.shown;
    outcome.decodeMs = page->item.decodeMs;
}

PageJudge::Asked PageJudge::AskedOf(std::uint32_t number, const JudgeChoices& choices) const {
    Asked asked;
    asked.onePicture = plan_.explain.kind == ExplainKind::OnePicture;
    const bool explainsPage = !plan_.explain.target.empty() && plan_.explain.Chooses(number);
    asked.explains = explainsPage && (!asked.onePicture || choices.onePictureWanted);
    asked.pictures = plan_.thumbnails || asked.explains;
    // Every tile for JSON and for pictures drawn right after judging; text
    // needs only the settled evidence, and the pictures of --explain DIR and
    // --report of a run in one process scan every tile on a background job,
    // off this thread.
    const bool pictureNow = asked.onePicture && asked.explains;
    const bool allTiles = plan_.json || pictureNow || (picturesAtOnce_ && asked.pictures);
    asked.depth = allTiles ? AnalysisDepth::AllTiles : AnalysisDepth::Settled;
    return asked;
}

void PageJudge::Prepare(Judging* page) {
    // --prepare: the module judges the cleaned copy, while the page itself
    // stays here for the outputs; without a copy the page itself is judged,
    // as in a run without --prepare.
    if (preparer_ == nullptr) return;
    page->copy = preparer_->Prepare(page->facts, *page->record, &page->preparation);
    page->outcome.preparation = &page->preparation;
    const page::Status& unprepared = page->preparation.report.status;
    if (!unprepared.ok())
        Note(ProgramLine(TextErrorLine(page->facts.file, page->facts.number,
                                       "not prepared, judged as it was scanned: " + unprepared.message())));
    page->judgesCopy = page->copy != nullptr;
    page->facts.prepared = page->judgesCopy;
}

void PageJudge::Analyse(const Asked& asked, Judging* page) {
    // The module's analysis of what it judges, made before the script runs
    // (the script may delete the image) and lent to its page.analysis().
    const KtoAnalyzePageTilesFunction analyze = module_.AnalyzePageTiles();
    if (analyze == nullptr) return;
    const page::PageRecord& toJudge = page->judgesCopy ? page->copy : page->record;
    page->gray = std::make_unique<GrayPixelsOf>(*toJudge);
    const BitmapData* gray = page->gray->Get();
    // The module's IsBlankPage judges the same gray pixels and takes the
    // verdict of this scan (lent before it, so the module keeps it) instead
    // of converting and scanning the page again.
    const KtoLendGrayPageFunction lend = module_.LendGrayPage();
    if (lend != nullptr && gray != nullptr) {
        lend(toJudge.get(), gray->pixels, static_cast<std::int32_t>(gray->width),
             static_cast<std::int32_t>(gray->height), static_cast<std::int32_t>(gray->stride));
        page->lent = true;
    }
    // Without evidence the page is reported without it: a failure of the analysis is not told.
    page->analysed = gray != nullptr && AnalyzeGray(analyze, *gray, asked.depth, &page->analysis).ok();
    if (page->lent && !page->analysed) EndLend(page);
    page->keepsGray = asked.pictures && page->analysed;
    if (!page->lent && !page->keepsGray) page->gray.reset();
}

void PageJudge::EndLend(Judging* page) const {
    if (!page->lent) return;
    module_.LendGrayPage()(nullptr, nullptr, 0, 0, 0);
    page->lent = false;
    if (!page->keepsGray) page->gray.reset();
}

bool PageJudge::RunScript(Judging* page) {
    page::PageRecord& toJudge = page->judgesCopy ? page->copy : page->record;
    const Clock::time_point judgeStart = Clock::now();
    // The script's time ends with the page's, when that comes first.
    if (page->time.Limited()) host_.LimitNextJudge(page->time.End(), page->time.Exceeded("judged").message());
    const Judgement judgement =
        host_.Judge(page->facts, std::move(toJudge), page->analysed ? &page->analysis : nullptr);
    page->outcome.judgeMs = MillisecondsSince(judgeStart);
    EndLend(page);
    JudgedPage* out = page->out;
    // A page judged while the request to stop arrived may carry the
    // module's "cancelled" false: it is not reported.
    if (cancel_.Requested()) {
        host_.ReleasePage();
        out->kind = JudgedPage::Kind::Dropped;
        return false;
    }
    if (!judgement.status.ok()) {
        KeepFront(page);
        host_.ReleasePage();
        out->kind = JudgedPage::Kind::PageError;
        out->status = judgement.status;
        return false;
    }
    out->kind = JudgedPage::Kind::Judged;
    page->outcome.blank = judgement.blank;
    out->blank = judgement.blank;
    // What the module judged (the prepared copy, or the page), and the page
    // as it was scanned, for the outputs.
    page->judged = host_.JudgedRecord();
    page->own = page->judgesCopy ? page->record.get() : page->judged;
    page->grayPixels = page->gray == nullptr ? nullptr : page->gray->Owned() ? page->gray->Get() : page->judged;
    out->recordGone = page->own == nullptr;
    page->name = PageName(page->facts.file, page->facts.number);
    return true;
}

void PageJudge::KeepEvidence(Judging* page) const {
    if (!page->analysed) return;
    page->evidence = MakeEvidence(page->analysis);
    page->outcome.evidence = &page->evidence;
    page->out->analysed = true;
    page->out->evidence = FactsOf(page->evidence, page->outcome.width, page->outcome.height);
    // The report boxes the deciding tile on the thumbnail, which shows the page turned.
    EvidenceFacts& facts = page->out->evidence;
    if (facts.hasBox)
        page::TurnFractionBox(page->item.page.shown, &facts.boxLeft, &facts.boxTop, &facts.boxWidth, &facts.boxHeight);
}

std::unique_ptr<PictureWork> PageJudge::WorkOf(Judging* page, bool explanation, bool thumbnail) const {
    // The pictures' own gray pixels: the copy made for the analysis (to the
    // first work), or a copy of the gray pixels, which go when the page is
    // released.
    const BitmapData& gray = *page->grayPixels;
    auto work = std::make_unique<PictureWork>();
    work->grayCopy = page->gray->Owned() ? page->gray->Release() : page::PageRecord(new BitmapData(gray));
    work->analysis = page->analysis;
    work->evidence = page->evidence;
    work->title = page->name + ": " + (page->outcome.blank ? "blank" : "content") +
                  (page->analysed && page->evidence.uncertain ? " (uncertain)" : "");
    if (page->outcome.preparation != nullptr) work->preparedRegions = page->preparation.report.regions;
    work->explanation = explanation;
    work->thumbnail = thumbnail;
    work->shown = page->item.page.shown;
    return work;
}

void PageJudge::LeavePictures(const Asked& asked, Judging* page) const {
    JudgedPage* out = page->out;
    const BitmapData* grayPixels = page->grayPixels;
    page->explained = page->outcome;
    if (asked.explains) {
        if (grayPixels == nullptr || page->Known() == nullptr) {
            out->explainStatus =
                page::Status(page::Failure::Output, grayPixels == nullptr && page->Known() != nullptr
                                                        ? "the engine script deleted the image of " + page->name
                                                        : "the module could not analyse " + page->name);
        } else if (asked.onePicture) {
            // The one picture of --explain OUT.png, drawn right after judging.
            try {
                out->onePictureWork = WorkOf(page, true, false);
                page->explained.picture = plan_.explain.target;
                page->explained.analysis = &page->analysis;
            } catch (const std::bad_alloc&) {
                out->explainStatus = page::Status(page::Failure::OutOfMemory,
                                                  "out of memory for the copy of the page its picture is drawn from");
            }
        } else {
            out->explainsInFolder = true;
            page->outcome.picture = picturePath_(page->item.id);
            page->outcome.analysis = &page->analysis;
        }
    }
    // --report: the thumbnail, and with evidence the explanation it links to.
    const bool thumbnail = plan_.thumbnails && grayPixels != nullptr && grayPixels->width != 0 &&
                           grayPixels->height != 0;
    if (thumbnail) {  // the thumbnail's page as it is shown
        const bool swapped = page->item.page.shown.SwapsSides();
        out->grayWidth = swapped ? grayPixels->height : grayPixels->width;
        out->grayHeight = swapped ? grayPixels->width : grayPixels->height;
    }
    const bool explanation = out->explainsInFolder || (thumbnail && page->Known() != nullptr);
    if (!explanation && !thumbnail) return;
    out->wantsPictures = true;
    try {
        out->pictureWork = WorkOf(page, explanation, thumbnail);
    } catch (const std::bad_alloc&) {
        out->pictureWork.reset();  // the books say the pictures are missing
    }
}

void PageJudge::RouteToOutputs(Judging* page) const {
    const PageRoutes routes =
        RouteOf(plan_.outputs, page->outcome.blank, page->analysed && page->evidence.uncertain, !page->facts.back);
    // A page whose image is gone is in no output that needs it.
    const page::ScanFileKind kind = page->item.id.file->kind;
    const encode::OutputFormat format = routes.kept     ? plan_.outputs.KeptFormatFor(kind)
                                        : routes.blanks ? plan_.outputs.blanks.format
                                                        : encode::OutputFormat::Unknown;
    if (format != encode::OutputFormat::Unknown)
        page->outcome.inNoOutput = page->own == nullptr && encode::OutputNeedsRecord(format, kind);
    page->explained.inNoOutput = page->outcome.inNoOutput;
    // A page left out of --remove-blank takes its notes, attachments and stamps with it.
    if (plan_.outputs.Keeps() && !routes.kept && !page->item.page.annotations.empty()) {
        page->outcome.removedAnnotations = page->item.page.annotations;
        page->explained.removedAnnotations = page->item.page.annotations;
        page->out->removedAnnotations = page->item.page.annotations;
    }
    EncodeForOutputs(routes, page->item, page->own, page->out);
}

void PageJudge::KeepFront(Judging* page) {
    // showthrough: a front side's own record waits for its back.
    if (preparer_ == nullptr || !preparer_->WantsFront(page->facts)) return;
    preparer_->KeepFront(page->facts, page->judgesCopy ? std::move(page->record) : host_.TakeJudgedRecord());
}

}  // namespace blankpage::judge
