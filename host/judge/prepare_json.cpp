// PreparationJson, built with nlohmann::ordered_json so that fields keep
// the documented order.
#include "host/judge/prepare_json.h"

#include <cmath>

namespace blankpage::judge {

namespace {

using Json = nlohmann::ordered_json;

// Scales, rounds to a whole number and scales back: 0.123456 to four decimals becomes 1234.56,
// then 1235, then 0.1235. Halves go away from zero.
double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A negative level means that none was measured. Zero is a real level and stays a number.
Json Level(std::int32_t level) { return level < 0 ? Json(nullptr) : Json(level); }

// The report holds the regions of all steps in one list, so each step picks out its own. A step
// that painted none gets an empty array, not null.
Json Regions(const prepare::PrepareReport& report, prepare::PrepareStep step) {
    Json regions = Json::array();
    for (const prepare::PaintedRegion& region : report.regions) {
        if (region.step != step) continue;
        Json box;
        box["x"] = region.x;
        box["y"] = region.y;
        box["width"] = region.width;
        box["height"] = region.height;
        regions.push_back(std::move(box));
    }
    return regions;
}

// Takes over the entry begun by PreparationJson and hands it back, so these fields follow
// "front_page". When nothing was found, only "found": false is added, and the measurements are
// absent.
Json ShowThroughFound(Json step, const prepare::ShowThroughResult& found) {
    step["found"] = found.found;
    if (!found.found) return step;
    step["mirror"] = found.mirroredLeftRight ? "left-right" : "top-bottom";
    step["shift_x"] = found.shiftX;
    step["shift_y"] = found.shiftY;
    step["blur_radius"] = found.blurRadius;
    step["opacity"] = Rounded(found.opacity, 4);
    step["correlation"] = Rounded(found.correlation, 4);
    return step;
}

}  // namespace

// Steps appear in the order of kAllPrepareSteps, whatever order they were asked in, and a step not
// asked for has no entry.
Json PreparationJson(const PagePreparation& preparation) {
    const prepare::PrepareReport& report = preparation.report;
    Json json;
    json["steps"] = prepare::PrepareStepsText(report.steps);
    json["changed"] = report.changed;
    json["prepare_ms"] = Rounded(preparation.milliseconds, 3);
    for (prepare::PrepareStep step : prepare::kAllPrepareSteps) {
        if (!report.steps.Has(step)) continue;
        const prepare::PrepareStepReport& done = report.Of(step);
        Json entry;
        entry["ran"] = done.ran;
        entry["changed"] = done.changed;
        entry["pixels"] = done.pixelsPainted;
        if (step == prepare::PrepareStep::Holes || step == prepare::PrepareStep::Borders ||
            step == prepare::PrepareStep::Margins)
            entry["regions"] = Regions(report, step);
        if (step == prepare::PrepareStep::ShowThrough) {
            entry["front_page"] = preparation.frontPage == 0 ? Json(nullptr) : Json(preparation.frontPage);
            // Without a run there is no search result to show, and the note added below can tell
            // why.
            if (done.ran) entry = ShowThroughFound(std::move(entry), report.showThrough);
        }
        if (step == prepare::PrepareStep::Faint && done.ran) {
            entry["depth"] = report.faintDepth;
            entry["mark_tiles"] = report.faintMarkTiles;
        }
        if (!done.note.empty()) entry["note"] = done.note;
        if (step == prepare::PrepareStep::ShowThrough && !preparation.frontFile.empty())
            entry["front_file"] = preparation.frontFile;
        json[prepare::PrepareStepName(step)] = std::move(entry);
    }
    json["paper_level_before"] = Level(report.paperLevelBefore);
    json["paper_level_after"] = Level(report.paperLevelAfter);
    json["paper_spread"] = Level(report.paperSpread);
    // This field and "error" are written only when there is something to tell, so their absence
    // means no regions left out and no failure.
    if (report.regionsLeftOut != 0) json["regions_left_out"] = report.regionsLeftOut;
    if (!report.status.ok()) json["error"] = report.status.message();
    return json;
}

}  // namespace blankpage::judge
