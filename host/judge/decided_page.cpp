// DecidedPage: the result line's facts from the decoded page, the routes
// of the decision, the page encoded for them.
#include "host/judge/decided_page.h"

#include "host/judge/page_report.h"

namespace blankpage::judge {

JudgedPage DecidedPage(const JudgePlan& plan, page::DecodedPage& item, const PageDecision& decision) {
    JudgedPage out;
    out.id = item.id;
    if (item.id.number == 0) {
        out.kind = JudgedPage::Kind::FileError;
        out.status = item.id.file->status;
        return out;
    }
    if (item.page.record == nullptr) {
        out.kind = JudgedPage::Kind::PageError;
        out.status = item.page.status;
        out.fileUnusable = item.page.fileUnusable;
        return out;
    }
    const page::PageRecord record = std::move(item.page.record);
    out.kind = JudgedPage::Kind::Judged;
    out.blank = decision.blank;
    out.analysed = true;  // the decision says whether the page is uncertain
    out.evidence.uncertain = decision.uncertain;
    PageOutcome outcome;
    outcome.id = item.id;
    outcome.blank = decision.blank;
    outcome.width = record->width;
    outcome.height = record->height;
    outcome.resolution = record->resolution;
    outcome.format = record->format;
    outcome.source = item.page.source;
    outcome.shown = item.page.shown;
    outcome.decodeMs = item.decodeMs;
    outcome.decided = true;
    outcome.decidedUncertain = decision.uncertain;
    const SheetPlace place = SheetOf(item.id, plan.duplex);
    outcome.duplex = plan.duplex;
    outcome.back = place.back;
    outcome.sheet = place.sheet;
    const PageRoutes routes = RouteOf(plan.outputs, decision.blank, decision.uncertain, !place.back);
    // A page left out of --remove-blank takes its notes, attachments and stamps with it.
    if (plan.outputs.kept.Given() && !routes.kept && !item.page.annotations.empty()) {
        outcome.removedAnnotations = item.page.annotations;
        out.removedAnnotations = item.page.annotations;
    }
    auto encodeFor = [&](const PageOutputPlan& output) {
        const encode::OutputFormat format = output.format;
        encode::EncodeOutputPage(format, item.id.file->kind, record.get(), item.page,
                                 format == encode::OutputFormat::Pdf ? &out.forPdf : &out.forTiff);
    };
    if (routes.kept) encodeFor(plan.outputs.kept);
    if (routes.blanks) encodeFor(plan.outputs.blanks);
    if (routes.review) encodeFor(plan.outputs.review);
    if (routes.split) encodeFor(plan.outputs.split);
    out.line = plan.json ? JsonLine(outcome) : TextLine(outcome);
    return out;
}

}  // namespace blankpage::judge
