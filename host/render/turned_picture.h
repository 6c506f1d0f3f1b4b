// A picture of a page turned as the page is shown: its page part turned
// (page::TurnedRecord: imageops' rotations and flips), its legend kept
// below it, as it was.
//
//   TurnedPicture   the picture with its page part turned
#pragma once

#include "host/page/page_turn.h"
#include "host/render/explain.h"

namespace blankpage::render {

// picture (1 or 3 channels) with its page part (pageWidth x pageHeight at
// the top left) turned by turn and the rows below it (the legend, of
// legendWidth columns) under the turned part; the picture's width is the
// wider of the two, the rest the legend's background. The same picture for
// an identity turn; an empty one (width 0) when memory is short.
Picture TurnedPicture(const Picture& picture, const page::PageTurn& turn);

}  // namespace blankpage::render
