// What the drawing of a run's pictures reads of the run's plan (made once
// from the command line, host/cli/make_run_plan.h): the explanation
// pictures' scale and the review report's target. Which pages are explained
// and where their pictures go is the judging's part (judge::ExplainPlan).
//
//   PicturePlan   the scale, the report
#pragma once

#include <string>

namespace blankpage::render {

struct PicturePlan {
    double scale = 1;    // --explain-scale: 0 < scale <= 1 (1: full resolution)
    std::string report;  // --report: the review page (.html or .htm), its pictures in <name>_files/; "" for none
};

}  // namespace blankpage::render
