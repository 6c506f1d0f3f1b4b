// PagePreparer: PreparePage on each page, with the front side kept for its back.
#include "host/judge/page_preparation.h"

#include <chrono>

namespace blankpage::judge {

namespace {

using Clock = std::chrono::steady_clock;

// Only the steps that can work from the page alone count here. Showthrough needs a front as well,
// so Prepare tests for that separately.
bool PaintsAnything(const prepare::PrepareSteps& steps) {
    return steps.holes || steps.borders || steps.margins || steps.paper || steps.faint;
}

}  // namespace

page::PageRecord PagePreparer::Prepare(const PageFacts& facts, const BitmapData& page, PagePreparation* result) {
    *result = PagePreparation{};
    const BitmapData* otherSide = nullptr;
    std::string noOtherSide;
    if (steps_.showThrough) {
        // Names the missing front for the notes below. With page 3 of a.tif kept and page 1 of
        // b.tif being prepared, this gives "a.tif page 3".
        const std::string front = frontNumber_ != 0 && frontFile_ != facts.file
                                      ? frontFile_ + " page " + std::to_string(frontNumber_)
                                  : duplex_ ? "the page before it"
                                            : "page " + std::to_string(facts.number - 1);
        if (!duplex_ && facts.pages < 2) {
            noOtherSide = "a file of one page has no other side";
        } else if (!facts.back) {
            noOtherSide = duplex_ ? "a front side (show-through is removed from its back, the page after it)"
                                  : "an odd page is the front side of its sheet (show-through is removed from the "
                                    "even page after it)";
        } else if (frontNumber_ == 0 || frontSheet_ != facts.sheet || (!duplex_ && frontFile_ != facts.file)) {
            // A kept front with another sheet number belongs to an earlier sheet, so subtracting
            // it would use the wrong page.
            noOtherSide = "the front side, " + front + ", could not be read";
        } else if (front_ == nullptr) {
            // KeepFront was called with a null record: the number is set, but there are no pixels
            // to subtract.
            noOtherSide = "the engine script deleted the image of the front side, " + front;
        } else {
            otherSide = front_.get();
            result->frontPage = frontNumber_;
            if (frontFile_ != facts.file) result->frontFile = frontFile_;
        }
    }
    page::PageRecord copy;
    const Clock::time_point start = Clock::now();
    // When PreparePage is skipped, the steps are entered in the report by hand, because
    // PreparationJson lists only the steps found there and would otherwise drop the showthrough
    // note.
    if (PaintsAnything(steps_) || otherSide != nullptr) {
        copy.reset(prepare::PreparePage(page, steps_, &result->report, otherSide).release());
    } else {
        // showthrough alone, without the other side: nothing to read.
        result->report.steps = steps_;
    }
    result->milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!noOtherSide.empty()) result->report.Of(prepare::PrepareStep::ShowThrough).note = noOtherSide;
    // A failed preparation subtracted nothing, so no front may be named in the result.
    if (!result->report.status.ok()) {
        result->frontPage = 0;
        result->frontFile.clear();
    }
    // A front serves the one page after it.
    Forget();
    return copy;
}

// In a file of five pages, page 3 is kept but page 5 is not, as no back follows it.
bool PagePreparer::WantsFront(const PageFacts& facts) const {
    if (!steps_.showThrough || facts.back) return false;
    return duplex_ || (facts.pages >= 2 && facts.number < facts.pages);
}

// Must come after Prepare of the same page, since Prepare ends with Forget and would drop a front
// kept earlier.
void PagePreparer::KeepFront(const PageFacts& facts, page::PageRecord record) {
    frontFile_ = facts.file;
    frontNumber_ = facts.number;
    frontSheet_ = facts.sheet;
    front_ = std::move(record);
}

// The number has to be cleared along with the record: a null record with a number still set means
// a deleted image, not that no front is kept.
void PagePreparer::Forget() {
    front_.reset();
    frontFile_.clear();
    frontNumber_ = 0;
    frontSheet_ = 0;
}

}  // namespace blankpage::judge
