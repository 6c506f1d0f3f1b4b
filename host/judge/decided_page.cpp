// DecidedPage: the result line's facts from the decoded page, the routes
// of the decision, the page encoded for them (EncodeForRoutes, the
// encoding of a judged page too).
#include "host/judge/decided_page.h"

#include "host/judge/page_report.h"

namespace blankpage::judge {

void EncodeForRoutes(const OutputsPlan& outputs, const PageRoutes& routes, const page::DecodedPage& item,
                     const BitmapData* own, JudgedPage* out) {
    const page::ScanFileKind kind = item.id.file->kind;
    auto encodeFor = [&](encode::OutputFormat format) {
        if (format == encode::OutputFormat::Unknown) return;  // --in-place of a file left as it is
        // Without the image (the script deleted it) only a PDF input's page
        // goes to a PDF output; the books report the others.
        encode::EncodeOutputPage(format, kind, own, item.page,
                                 format == encode::OutputFormat::Pdf ? &out->forPdf : &out->forTiff);
    };
    if (routes.kept) encodeFor(outputs.KeptFormatFor(kind));
    if (routes.blanks) encodeFor(outputs.blanks.format);
    if (routes.review) encodeFor(outputs.review.format);
    if (routes.split) encodeFor(outputs.split.format);
}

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
    if (plan.outputs.Keeps() && !routes.kept && !item.page.annotations.empty()) {
        outcome.removedAnnotations = item.page.annotations;
        out.removedAnnotations = item.page.annotations;
    }
    EncodeForRoutes(plan.outputs, routes, item, record.get(), &out);
    out.line = plan.json ? JsonLine(outcome) : TextLine(outcome);
    return out;
}

}  // namespace blankpage::judge
