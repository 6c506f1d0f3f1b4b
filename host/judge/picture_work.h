// What the judging of a page leaves for its pictures to be drawn from, and
// what was drawn: the judge draws nothing itself. Render's DrawPagePictures
// draws the pictures after judging, from the page's gray pixels and the
// module's analysis, on any thread (a background job of the run, or a
// worker process right after judging).
//
//   PictureWork   what a page's pictures are drawn from
//   PicturePngs   what was drawn: PNG bytes, or the failure of why not
#pragma once

#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "host/page/scan_page.h"
#include "host/prepare/prepare_page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::judge {

struct PictureWork {
    page::PageRecord grayCopy;  // the page's gray pixels, the work's own
    PageAnalysis analysis;      // complete, or settled: then every tile is scanned first
    PageEvidence evidence;
    std::string title;                                    // heads the legend: "scan.tif page 3: blank"
    std::vector<prepare::PaintedRegion> preparedRegions;  // with --prepare: framed on the explanation
    bool explanation = false;                             // draw the explanation picture
    bool thumbnail = false;                               // draw the report's thumbnail
    page::PageTurn shown;                                 // both drawn turned as the page is shown
};

struct PicturePngs {
    page::Status analysisStatus;     // the scan of every tile failed: nothing was drawn
    std::string explanation;         // PNG bytes; "" when not asked or not drawn
    page::Status explanationStatus;  // why it was not drawn
    std::string thumbnail;
    page::Status thumbnailStatus;
    std::int64_t contentTiles = -1;  // the full scan's count, when the work's analysis was settled
    bool contentTilesFound = false;
};

}  // namespace blankpage::judge
