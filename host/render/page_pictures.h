// The pictures of one judged page for --explain DIR and --report: the
// explanation picture and the report's thumbnail, drawn from the page's
// gray pixels and encoded as PNG bytes, on any thread (a background job of
// the run, or a worker process right after judging).
//
//   PictureWork        what a page's pictures are drawn from
//   PicturePngs        what was drawn: PNG bytes, or why not
//   DrawPagePictures   draw and encode them
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "host/page/scan_page.h"
#include "host/prepare/prepare_page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::render {

// The height of the report's thumbnails, in pixels.
constexpr std::uint32_t kThumbnailHeight = 160;

struct PictureWork {
    page::PageRecord grayCopy;     // the page's gray pixels, the work's own
    judge::PageAnalysis analysis;  // complete, or settled: then every tile is scanned first
    judge::PageEvidence evidence;
    std::string title;                                    // heads the legend: "scan.tif page 3: blank"
    std::vector<prepare::PaintedRegion> preparedRegions;  // with --prepare: framed on the explanation
    bool explanation = false;                             // draw the explanation picture
    bool thumbnail = false;                               // draw the report's thumbnail
};

struct PicturePngs {
    std::string analysisError;     // the scan of every tile failed: nothing was drawn
    std::string explanation;       // PNG bytes; "" when not asked or not drawn
    std::string explanationError;  // why it was not drawn
    std::string thumbnail;
    std::string thumbnailError;
    std::int64_t contentTiles = -1;  // the full scan's count, when the work's analysis was settled
    bool contentTilesFound = false;
};

// Draws what work asks for at scale (explanation) and kThumbnailHeight
// (thumbnail); analyze: the module's full analysis entry, for a settled
// analysis. Never throws; memory shortage is an error of the picture.
PicturePngs DrawPagePictures(KtoAnalyzePageTilesFunction analyze, PictureWork& work, double scale);

}  // namespace blankpage::render
