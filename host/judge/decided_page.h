// A page whose verdict was decided before this run (--decisions: a person
// in the review report, or the JSON records of an earlier run), left as a
// JudgedPage for the run's books as PageJudge leaves a judged one: its
// result line, its verdict, the page encoded for the outputs the verdict
// sends it to. Neither the module nor the engine script takes part.
//
//   DecidedPage       one item of the page source with its decision
//   EncodeForRoutes   a page encoded for the formats of the outputs its routes send it to (PageJudge's too)
#pragma once

#include "host/judge/judge_plan.h"
#include "host/judge/judged_page.h"
#include "host/page/page_identity.h"

namespace blankpage::judge {

// What a decision says of a page: its verdict, and whether it is to be
// treated as uncertain (--review, --keep-uncertain).
struct PageDecision {
    bool blank = false;
    bool uncertain = false;
};

// Encodes item's page (own: its record; null when the engine script
// deleted it) into out for the formats of the outputs routes sends it to.
void EncodeForRoutes(const OutputsPlan& outputs, const PageRoutes& routes, const page::DecodedPage& item,
                     const BitmapData* own, JudgedPage* out);

// item's page with decision (the item is left without its record), or the
// item's error as PageJudge::Take takes it.
JudgedPage DecidedPage(const JudgePlan& plan, page::DecodedPage& item, const PageDecision& decision);

}  // namespace blankpage::judge
