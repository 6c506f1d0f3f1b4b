// The pictures of one judged page: the explanation picture (--explain, and
// the report's) and the report's thumbnail, drawn from what the judging
// left (judge::PictureWork) and encoded as PNG bytes, on any thread.
//
//   DrawPagePictures      draw and encode what a work asks for
//   DrawJudgedPictures    right after judging: the one picture of --explain OUT.png,
//                         and in a worker process every picture of the page
//   kThumbnailHeight      the height of the report's thumbnails
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "host/judge/judged_page.h"
#include "host/judge/picture_work.h"
#include "host/render/picture_plan.h"

#include <cstdint>

namespace blankpage::render {

// The height of the report's thumbnails, in pixels.
constexpr std::uint32_t kThumbnailHeight = 160;

// Draws what work asks for at scale (explanation) and kThumbnailHeight
// (thumbnail); analyze: the module's full analysis entry, for a settled
// analysis. Never throws; memory shortage is an error of the picture.
judge::PicturePngs DrawPagePictures(KtoAnalyzePageTilesFunction analyze, judge::PictureWork& work, double scale);

// What a judged page leaves to draw, drawn at plan's scale right after
// judging, before the books take the page: the one picture of --explain
// OUT.png (page->onePictureWork into page->onePicture; when it cannot be
// drawn, page->explainError says why and page->explainedLine is dropped);
// with all (a worker process, whose books are in the run's process) also
// the pictures of --explain DIR and --report (page->pictureWork into
// page->pictures). The works drawn are freed.
void DrawJudgedPictures(const PicturePlan& plan, KtoAnalyzePageTilesFunction analyze, bool all,
                        judge::JudgedPage* page);

}  // namespace blankpage::render
