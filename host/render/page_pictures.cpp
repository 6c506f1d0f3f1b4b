// DrawPagePictures: the full scan when needed, the page reduced once to the
// explanation's size, the explanation with its prepared regions, the
// thumbnail reduced from the same copy, each turned as the page is shown
// and encoded as PNG; DrawJudgedPictures.
#include "host/render/page_pictures.h"

#include "host/render/explain.h"
#include "host/render/picture_folder.h"
#include "host/render/prepare_drawing.h"
#include "host/render/turned_picture.h"

#include <new>

namespace blankpage::render {

judge::PicturePngs DrawPagePictures(KtoAnalyzePageTilesFunction analyze, judge::PictureWork& work, double scale) {
    judge::PicturePngs drawn;
    const BitmapData& gray = *work.grayCopy;
    // Drawing's vectors and strings tell of a shortage of memory by
    // std::bad_alloc only: each picture catches it as its own failure.
    const auto outOfMemory = [](const char* what) { return page::Status(page::Failure::OutOfMemory, what); };
    if (!work.analysis.complete) {
        // A text run's settled analysis: the pictures and the report need every tile.
        judge::PageAnalysis full;
        page::Status analysed;
        try {
            analysed = judge::AnalyzeGray(analyze, gray, judge::AnalysisDepth::AllTiles, &full);
        } catch (const std::bad_alloc&) {
            analysed = outOfMemory("out of memory for the page's analysis");
        }
        if (!analysed.ok()) {
            drawn.analysisStatus = std::move(analysed);
            return drawn;
        }
        work.analysis = std::move(full);
        work.evidence = judge::MakeEvidence(work.analysis);
        drawn.contentTiles = work.evidence.contentTiles;
        drawn.contentTilesFound = true;
    }
    // The page's pixels read once: the explanation's page part is this
    // copy, and the thumbnail is reduced from it again.
    ReducedGray reduced;
    if (work.explanation) {
        page::Status made;
        try {
            std::uint32_t width = 0, height = 0;
            ExplanationPageSize(gray.width, gray.height, scale, &width, &height);
            reduced = ReduceGray(ViewOf(gray), width, height);
            page::Result<Picture> explanation =
                DrawExplanation(gray, reduced, work.analysis, work.evidence, work.title, scale);
            if (explanation.ok()) {
                Picture& picture = explanation.value();
                DrawPreparedRegions(&picture, gray.width, gray.height, work.preparedRegions);
                // Drawn over the record, then turned with its tiles as the
                // page is shown (a page shown as it is keeps its pixels uncopied).
                if (picture.width != 0 && !work.shown.IsIdentity()) {
                    picture = TurnedPicture(picture, work.shown);
                    if (picture.width == 0)
                        made = outOfMemory("out of memory for the picture turned as the page is shown");
                }
                if (picture.width != 0) made = EncodePicture(picture, &drawn.explanation);
            } else {
                made = std::move(explanation).status();
            }
        } catch (const std::bad_alloc&) {
            made = outOfMemory("out of memory for the picture");
        }
        if (!made.ok()) drawn.explanation.clear();
        if (drawn.explanation.empty())
            drawn.explanationStatus = made.message().empty()
                                          ? page::Status(page::Failure::Output, "the picture could not be drawn")
                                          : std::move(made);
    }
    if (work.thumbnail) {
        page::Status made;
        try {
            // The record's thumbnail turned, of the size the report gives it
            // from the page's sides as shown (JudgedPage::grayWidth, grayHeight).
            const bool swapped = work.shown.SwapsSides();
            std::uint32_t width = 0, height = 0;
            if (gray.width != 0 && gray.height != 0)
                ThumbnailSize(swapped ? gray.height : gray.width, swapped ? gray.width : gray.height, kThumbnailHeight,
                              &width, &height);
            const std::uint32_t columns = swapped ? height : width, rows = swapped ? width : height;
            const bool fromReduced = reduced.width >= columns && reduced.height >= rows && !reduced.pixels.empty();
            Picture thumbnail = DrawThumbnailSized(gray, fromReduced ? reduced.View() : ViewOf(gray), columns, rows);
            if (!work.shown.IsIdentity()) thumbnail = TurnedPicture(thumbnail, work.shown);
            if (thumbnail.width != 0) made = EncodePicture(thumbnail, &drawn.thumbnail);
        } catch (const std::bad_alloc&) {
            made = outOfMemory("out of memory for the thumbnail");
        }
        if (!made.ok()) drawn.thumbnail.clear();
        if (drawn.thumbnail.empty())
            drawn.thumbnailStatus = made.message().empty()
                                        ? page::Status(page::Failure::Output, "the thumbnail could not be drawn")
                                        : std::move(made);
    }
    return drawn;
}

void DrawJudgedPictures(const PicturePlan& plan, KtoAnalyzePageTilesFunction analyze, bool all,
                        judge::JudgedPage* page) {
    if (page->onePictureWork != nullptr) {
        const judge::PicturePngs drawn = DrawPagePictures(analyze, *page->onePictureWork, plan.scale);
        page->onePictureWork.reset();
        page->onePicture = drawn.explanation;
        if (page->onePicture.empty()) {
            page->explainStatus = drawn.analysisStatus.ok() ? drawn.explanationStatus : drawn.analysisStatus;
            page->explainedLine.clear();
        }
    }
    if (all && page->pictureWork != nullptr) {
        page->pictures = DrawPagePictures(analyze, *page->pictureWork, plan.scale);
        page->pictureWork.reset();
        page->picturesDrawn = true;
    }
}

}  // namespace blankpage::render
