// The blank-page detector written out plainly, for comparison with the fast
// scan: every tile's histogram counted pixel by pixel, then mode, threshold,
// split and ratio, in the same tile walk.
#pragma once

#include "Enhancements/kto_BlankPage/blank_page_detector.h"

#include <vector>

// The tiles the plain walk judges, in order, up to the first that is not
// blank; *blank receives the verdict.
std::vector<TileVerdict> ReferenceScan(const GrayPage& page, bool* blank);
// The same walk over every tile of the grid, past the first that is not
// blank too; *blank receives the verdict (every tile blank).
std::vector<TileVerdict> ReferenceScanAll(const GrayPage& page, bool* blank);
