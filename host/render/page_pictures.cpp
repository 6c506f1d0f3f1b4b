// DrawPagePictures: the full scan when needed, the explanation with its
// prepared regions, the thumbnail, each turned as the page is shown and
// encoded as PNG; DrawJudgedPictures.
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
    std::string error;
    if (!work.analysis.complete) {
        // A text run's settled analysis: the pictures and the report need every tile.
        judge::PageAnalysis full;
        bool analysed = false;
        try {
            analysed = judge::AnalyzeGray(analyze, gray, judge::AnalysisDepth::AllTiles, &full, &error);
        } catch (const std::bad_alloc&) {
            error = "out of memory for the page's analysis";
        }
        if (!analysed) {
            drawn.analysisError = error;
            return drawn;
        }
        work.analysis = std::move(full);
        work.evidence = judge::MakeEvidence(work.analysis);
        drawn.contentTiles = work.evidence.contentTiles;
        drawn.contentTilesFound = true;
    }
    if (work.explanation) {
        Picture explanation;
        try {
            explanation = DrawExplanation(gray, work.analysis, work.evidence, work.title, scale, &error);
            DrawPreparedRegions(&explanation, gray.width, gray.height, work.preparedRegions);
            // Drawn over the record, then turned with its tiles as the page is shown.
            if (explanation.width != 0) {
                explanation = TurnedPicture(explanation, work.shown);
                if (explanation.width == 0) error = "out of memory for the picture turned as the page is shown";
            }
            if (explanation.width != 0) {
                const page::Status encoded = EncodePicture(explanation, &drawn.explanation);
                if (!encoded.ok()) {
                    error = encoded.message();
                    drawn.explanation.clear();
                }
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory for the picture";
            drawn.explanation.clear();
        }
        if (drawn.explanation.empty())
            drawn.explanationError = error.empty() ? "the picture could not be drawn" : error;
    }
    if (work.thumbnail) {
        error.clear();
        try {
            // The record's thumbnail turned, of the size the report gives it
            // from the page's sides as shown (JudgedPage::grayWidth, grayHeight).
            const bool swapped = work.shown.SwapsSides();
            std::uint32_t width = 0, height = 0;
            if (gray.width != 0 && gray.height != 0)
                ThumbnailSize(swapped ? gray.height : gray.width, swapped ? gray.width : gray.height, kThumbnailHeight,
                              &width, &height);
            const Picture thumbnail =
                TurnedPicture(DrawThumbnailSized(gray, swapped ? height : width, swapped ? width : height), work.shown);
            if (thumbnail.width != 0) {
                const page::Status encoded = EncodePicture(thumbnail, &drawn.thumbnail);
                if (!encoded.ok()) {
                    error = encoded.message();
                    drawn.thumbnail.clear();
                }
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory for the thumbnail";
            drawn.thumbnail.clear();
        }
        if (drawn.thumbnail.empty()) drawn.thumbnailError = error.empty() ? "the thumbnail could not be drawn" : error;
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
            page->explainError = drawn.analysisError.empty() ? drawn.explanationError : drawn.analysisError;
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
