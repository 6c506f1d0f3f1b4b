// RouteOf, PerInputPlan::FormatFor and ExplainPlan::Chooses.
#include "host/judge/judge_plan.h"

namespace blankpage::judge {

PageRoutes RouteOf(const OutputsPlan& outputs, bool blank, bool uncertain) {
    PageRoutes routes;
    routes.keptUncertain = blank && uncertain && outputs.keepUncertain;
    const bool toBlanks = blank && !routes.keptUncertain;
    routes.kept = !toBlanks && outputs.Keeps();
    routes.blanks = toBlanks && outputs.blanks.Given();
    routes.review = uncertain && outputs.review.Given();
    return routes;
}

encode::OutputFormat PerInputPlan::FormatFor(page::ScanFileKind input) const {
    if (input == page::ScanFileKind::Pdf) return encode::OutputFormat::Pdf;
    if (input == page::ScanFileKind::Tiff) return encode::OutputFormat::Tiff;
    return kind == PerInputKind::InPlace ? encode::OutputFormat::Unknown : otherInputs;
}

bool ExplainPlan::Chooses(std::uint32_t page) const {
    if (pages.empty()) return true;
    for (const auto& range : pages)
        if (page >= range.first && page <= range.second) return true;
    return false;
}

}  // namespace blankpage::judge
