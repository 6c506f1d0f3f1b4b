// RouteOf and ExplainPlan::Chooses.
#include "host/judge/judge_plan.h"

namespace blankpage::judge {

PageRoutes RouteOf(const OutputsPlan& outputs, bool blank, bool uncertain) {
    PageRoutes routes;
    routes.keptUncertain = blank && uncertain && outputs.keepUncertain;
    const bool toBlanks = blank && !routes.keptUncertain;
    routes.kept = !toBlanks && outputs.kept.Given();
    routes.blanks = toBlanks && outputs.blanks.Given();
    routes.review = uncertain && outputs.review.Given();
    return routes;
}

bool ExplainPlan::Chooses(std::uint32_t page) const {
    if (pages.empty()) return true;
    for (const auto& range : pages)
        if (page >= range.first && page <= range.second) return true;
    return false;
}

}  // namespace blankpage::judge
