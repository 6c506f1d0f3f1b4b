// Page preparation: a cleaned copy of a scanned page for the blank-page
// module to judge, as scanner drivers clean pages before they judge them.
// The module, its rule and the page itself stay as they are.
//
//   PreparePage     run the steps on one page: a cleaned gray copy, or none when nothing changed
//   PrepareReport   per step whether it ran and changed the page, pixels painted, the paper
//                   level before and after, the painted regions for drawing
//   PaintedRegion   one box the steps painted
//
// The steps (see prepare_steps.h), on the page's gray levels:
//   holes        round dark blobs 4-10 mm across, centre within 25 mm of an edge, painted with the paper
//   borders      dark regions grown from the edge that stay within 15 mm of it, painted with the paper
//   margins      the outer quarter inch of the right and bottom sides painted with the paper
//   paper        one uniform paper darker than 240 raised so that it becomes white (ink keeps its contrast)
//   showthrough  the other side's mirrored, registered show-through removed (needs otherSide)
//   faint        last: each of the detector's tiles stretched against its own paper so that
//                marks 20 to 30 levels below it (faint_marks.h) reach the module's dark levels
// Painting steps and faint need the paper's level; on a page without one
// paper (a photo, a gradient, a dark page) they leave the page alone.
//
// Formats: gray (5) is read as it is; black-white (6), RGB (3) and indexed
// (8) pages are first made gray with ConvertToGray, the conversion the
// module applies to them before judging, so the copy's gray levels are the
// very ones the module would judge. The cleaned copy is always gray (5).
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "host/prepare/prepare_steps.h"
#include "host/prepare/show_through.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::prepare {

// The prepared depth of borders: regions reaching farther from the edge are
// not borders.
constexpr double kBorderDepthMillimetres = 15.0;
// Uniform papers at or above this level are white enough to be left.
constexpr int kWhitePaperLevel = 240;
// Regions listed per step; the rest are counted in regionsLeftOut.
constexpr std::size_t kMostRegionsPerStep = 64;

struct PrepareStepReport {
    bool ran = false;                 // asked for, and the page allowed it (else note says why)
    bool changed = false;             // the step changed at least one pixel
    std::uint64_t pixelsPainted = 0;  // pixels whose level the step changed
    std::string note;                 // why it did not run, or what it found, in the user's words; may be ""
};

// A box in page pixels that a step painted: a hole's, a border region's, a
// margin band's.
struct PaintedRegion {
    PrepareStep step = PrepareStep::Holes;
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
};

struct PrepareReport {
    PrepareSteps steps;                         // the steps asked for
    PrepareStepReport step[kPrepareStepCount];  // indexed by PrepareStep
    bool paperFound = false;                    // one paper level was found (see paper_level.h)
    bool paperUniform = false;
    std::int32_t paperLevelBefore = -1;  // the paper's level, 0..255; -1 when not estimated
    std::int32_t paperLevelAfter = -1;   // the same in the copy: 255 after the paper step
    std::int32_t paperSpread = -1;       // levels either side holding half the page
    std::vector<PaintedRegion> regions;  // holes, borders, margins, in that order
    std::uint32_t regionsLeftOut = 0;    // beyond kMostRegionsPerStep per step
    ShowThroughResult showThrough;       // when the showthrough step ran
    std::int32_t faintDepth = -1;        // faint: the depth D of its marks (faint_marks.h); -1 when it did not run
    std::int64_t faintMarkTiles = 0;     // faint: the tiles holding faint marks, content once stretched
    bool changed = false;                // a copy was made: some step changed a pixel
    page::Status status;                 // why the page could not be prepared (Input, OutOfMemory); ok otherwise

    const PrepareStepReport& Of(PrepareStep s) const { return step[static_cast<int>(s)]; }
    PrepareStepReport& Of(PrepareStep s) { return step[static_cast<int>(s)]; }
};

// Runs steps on page and returns the cleaned copy: a new gray record (format
// 5, rows of width bytes, the page's width, height and resolution) whose
// record and pixels come from AllocBuffer, so that it can be handed to the
// module, which frees it. Returns null when the page itself is to be judged:
// no step was asked for, no step changed a pixel, or the page could not be
// prepared (report->status says why: a format other than 3, 5, 6 and 8,
// unreadable pixels, sizes beyond 2^31 - 1, memory). page is never changed.
// otherSide is the other side of the same sheet, for the showthrough step
// (null: that step does not run). report must not be null.
RecordPtr PreparePage(const BitmapData& page, const PrepareSteps& steps, PrepareReport* report,
                      const BitmapData* otherSide = nullptr);

}  // namespace blankpage::prepare
