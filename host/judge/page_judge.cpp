// PageJudge: preparation, the module's analysis, the script's verdict, the
// evidence, the result line, the outputs' encodings and the pictures of one
// page.
#include "host/judge/page_judge.h"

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

PageJudge::PageJudge(const JudgePlan& plan, ScriptHost& host, const LoadedModule& module,
                     const system::CancelWatch& cancel, std::function<std::string(const page::PageId&)> picturePath,
                     bool picturesAtOnce)
    : plan_(plan),
      host_(host),
      module_(module),
      cancel_(cancel),
      picturePath_(std::move(picturePath)),
      picturesAtOnce_(picturesAtOnce) {
    if (plan.prepare.Any()) preparer_ = std::make_unique<PagePreparer>(plan.prepare);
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
        out.error = item.id.file->error;
    } else if (item.page.record == nullptr) {
        out.kind = JudgedPage::Kind::PageError;
        out.error = item.page.error;
        out.fileUnusable = item.page.fileUnusable;
    } else if (!cancel_.Requested()) {
        notes_ = &out.notes;
        judgingTask_ = item.id.task;
        try {
            Judge(item, choices, &out);
        } catch (...) {
            notes_ = nullptr;
            host_.ReleasePage();
            throw;
        }
        notes_ = nullptr;
    }
    return out;
}

void PageJudge::EncodeForOutputs(const PageRoutes& routes, const page::DecodedPage& item, const BitmapData* own,
                                 JudgedPage* out) {
    auto encodeFor = [&](const PageOutputPlan& output) {
        const encode::OutputFormat format = output.format;
        // Without the image (the script deleted it) only a PDF input's page
        // goes to a PDF output; the books report the others.
        encode::EncodeOutputPage(format, item.id.file->kind, own, item.page.originalJpeg.get(),
                                 format == encode::OutputFormat::Pdf ? &out->forPdf : &out->forTiff);
    };
    if (routes.kept) encodeFor(plan_.outputs.kept);
    if (routes.blanks) encodeFor(plan_.outputs.blanks);
    if (routes.review) encodeFor(plan_.outputs.review);
}

void PageJudge::Judge(page::DecodedPage& item, const JudgeChoices& choices, JudgedPage* out) {
    // The page as the script sees it.
    PageFacts facts{item.id.Path(), item.id.number, item.id.file->pages};
    page::PageRecord record = std::move(item.page.record);
    PageOutcome outcome;
    outcome.id = item.id;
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
    page::PageRecord copy;
    if (preparer_ != nullptr) {
        copy = preparer_->Prepare(facts, *record, &preparation);
        outcome.preparation = &preparation;
        if (!preparation.report.error.empty())
            Note(ProgramLine(TextErrorLine(facts.file, facts.number,
                                           "not prepared, judged as it was scanned: " + preparation.report.error)));
    }
    const bool judgesCopy = copy != nullptr;
    facts.prepared = judgesCopy;
    page::PageRecord& toJudge = judgesCopy ? copy : record;
    // The module's analysis of what it judges, made before the script runs
    // (the script may delete the image) and lent to its page.analysis().
    // Every tile for JSON and pictures; text needs only the settled evidence.
    const bool explainsPage = !plan_.explain.target.empty() && plan_.explain.Chooses(facts.number);
    const bool onePicture = plan_.explain.kind == ExplainKind::OnePicture;
    const bool explains = explainsPage && (!onePicture || choices.onePictureWanted);
    const bool pictures = plan_.thumbnails || explains;
    // The pictures of --explain DIR and --report scan every tile on a background job, off this thread.
    const bool pictureNow = onePicture && explains;
    const bool allTiles = plan_.json || pictureNow || (picturesAtOnce_ && pictures);
    const AnalysisDepth depth = allTiles ? AnalysisDepth::AllTiles : AnalysisDepth::Settled;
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
    if (cancel_.Requested()) {
        host_.ReleasePage();
        out->kind = JudgedPage::Kind::Dropped;
        return;
    }
    // showthrough: a front side's own record waits for its back.
    auto keepFront = [&]() {
        if (preparer_ != nullptr && preparer_->WantsFront(facts))
            preparer_->KeepFront(facts, judgesCopy ? std::move(record) : host_.TakeJudgedRecord());
    };
    if (!judgement.judged) {
        keepFront();
        host_.ReleasePage();
        out->kind = JudgedPage::Kind::PageError;
        out->error = judgement.error;
        return;
    }
    out->kind = JudgedPage::Kind::Judged;
    outcome.blank = judgement.blank;
    out->blank = judgement.blank;
    // What the module judged (the prepared copy, or the page), and the page
    // as it was scanned, for the outputs.
    const BitmapData* judged = host_.JudgedRecord();
    const BitmapData* own = judgesCopy ? record.get() : judged;
    out->recordGone = own == nullptr;
    const std::string name = PageName(facts.file, facts.number);
    PageEvidence evidence;
    if (analysed) {
        evidence = MakeEvidence(analysis);
        outcome.evidence = &evidence;
        out->analysed = true;
        out->evidence = FactsOf(evidence, outcome.width, outcome.height);
    }
    // A gray page's pixels are the judged record's, gone if the script deleted it.
    const BitmapData* grayPixels = gray == nullptr ? nullptr : gray->Owned() ? gray->Get() : judged;
    const std::string title = name + ": " + (outcome.blank ? "blank" : "content") +
                              (analysed && evidence.uncertain ? " (uncertain)" : "");
    const PageEvidence* known = analysed ? &evidence : nullptr;
    // The pictures' own gray pixels: the copy made for the analysis (to the
    // first work), or a copy of the gray pixels, which go when the page is
    // released.
    auto workOf = [&](bool explanation, bool thumbnail) {
        auto work = std::make_unique<PictureWork>();
        work->grayCopy = gray->Owned() ? gray->Release() : page::PageRecord(new BitmapData(*grayPixels));
        work->analysis = analysis;
        work->evidence = evidence;
        work->title = title;
        if (outcome.preparation != nullptr) work->preparedRegions = preparation.report.regions;
        work->explanation = explanation;
        work->thumbnail = thumbnail;
        return work;
    };
    PageOutcome explained = outcome;  // the line of the page explained by --explain OUT.png
    if (explains) {
        if (grayPixels == nullptr || known == nullptr) {
            out->explainError = grayPixels == nullptr && known != nullptr
                                    ? "the engine script deleted the image of " + name
                                    : "the module could not analyse " + name;
        } else if (onePicture) {
            // The one picture of --explain OUT.png, drawn right after judging.
            try {
                out->onePictureWork = workOf(true, false);
                explained.picture = plan_.explain.target;
                explained.analysis = &analysis;
            } catch (const std::bad_alloc&) {
                out->explainError = "out of memory for the copy of the page its picture is drawn from";
            }
        } else {
            out->explainsInFolder = true;
            outcome.picture = picturePath_(item.id);
            outcome.analysis = &analysis;
        }
    }
    const bool thumbnail = plan_.thumbnails && grayPixels != nullptr && grayPixels->width != 0 &&
                           grayPixels->height != 0;
    if (thumbnail) {
        out->grayWidth = grayPixels->width;
        out->grayHeight = grayPixels->height;
    }
    const bool explanation = out->explainsInFolder || (thumbnail && known != nullptr);
    if (explanation || thumbnail) {
        out->wantsPictures = true;
        try {
            out->pictureWork = workOf(explanation, thumbnail);
        } catch (const std::bad_alloc&) {
            out->pictureWork.reset();  // the books say the pictures are missing
        }
    }
    const PageRoutes routes = RouteOf(plan_.outputs, outcome.blank, analysed && evidence.uncertain);
    // A page whose image is gone is in no output that needs it.
    const PageOutputPlan& output = routes.kept ? plan_.outputs.kept : plan_.outputs.blanks;
    if ((routes.kept || routes.blanks) && output.Given())
        outcome.inNoOutput = own == nullptr && encode::OutputNeedsRecord(output.format, item.id.file->kind);
    explained.inNoOutput = outcome.inNoOutput;
    EncodeForOutputs(routes, item, own, out);
    keepFront();
    host_.ReleasePage();
    out->line = plan_.json ? JsonLine(outcome) : TextLine(outcome);
    if (out->onePictureWork != nullptr) out->explainedLine = plan_.json ? JsonLine(explained) : TextLine(explained);
}

}  // namespace blankpage::judge
