// The "prepare" object of a page's JSON record with --prepare: which steps
// ran, which changed the page and how much, the paper's level before and
// after, the regions painted, the front subtracted from a back side.
//
//   PreparationJson   the object for one page
#pragma once

#include "host/judge/page_preparation.h"

#include <nlohmann/json.hpp>

namespace blankpage::judge {

// {"steps":"holes,borders,...","changed":..,"prepare_ms":..,
//  "<step>":{"ran":..,"changed":..,"pixels":..[,"regions":[{"x","y","width","height"}..]]
//            [,"note":..]} for each step asked, in the order of kAllPrepareSteps
//  (showthrough also "front_page" and, when it ran, "found", "mirror", "shift_x",
//  "shift_y", "blur_radius", "opacity", "correlation"),
//  "paper_level_before":0..255 or null,"paper_level_after":..,"paper_spread":..
//  [,"regions_left_out":N][,"error":..]}
nlohmann::ordered_json PreparationJson(const PagePreparation& preparation);

}  // namespace blankpage::judge
