// RouteOf, PerInputPlan::FormatFor, SheetOf and ExplainPlan::Chooses.
#include "host/judge/judge_plan.h"

namespace blankpage::judge {

PageRoutes RouteOf(const OutputsPlan& outputs, bool blank, bool uncertain, bool front) {
    PageRoutes routes;
    // The uncertain case is settled before the front one, so at most one of the two flags is set,
    // and either holds the page out of blanks. An uncertain blank front with both options on is
    // keptUncertain alone, and still goes to review when that output is given.
    routes.keptUncertain = blank && uncertain && outputs.keepUncertain;
    routes.keptFront = blank && front && outputs.removeBlankBacks && !routes.keptUncertain;
    const bool toBlanks = blank && !routes.keptUncertain && !routes.keptFront;
    routes.kept = !toBlanks && outputs.Keeps();
    routes.blanks = toBlanks && outputs.blanks.Given();
    routes.review = uncertain && outputs.review.Given();
    routes.split = outputs.split.Given();
    return routes;
}

encode::OutputFormat PerInputPlan::FormatFor(page::ScanFileKind input) const {
    if (input == page::ScanFileKind::Pdf) return encode::OutputFormat::Pdf;
    if (input == page::ScanFileKind::Tiff) return encode::OutputFormat::Tiff;
    return kind == PerInputKind::InPlace ? encode::OutputFormat::Unknown : otherInputs;
}

SheetPlace SheetOf(const page::PageId& page, bool duplex) {
    // RunPage is used as a count from 0, while number counts from 1; a number of 0 stays at place
    // 0 instead of wrapping. Page 4 of a file gives place 3: a back, on sheet 2.
    const std::uint64_t place = duplex ? page.RunPage() : (page.number == 0 ? 0 : page.number - 1);
    return SheetPlace{place % 2 == 1, place / 2 + 1};
}

bool ExplainPlan::Chooses(std::uint32_t page) const {
    if (pages.empty()) return true;
    for (const auto& range : pages)
        if (page >= range.first && page <= range.second) return true;
    return false;
}

}  // namespace blankpage::judge
