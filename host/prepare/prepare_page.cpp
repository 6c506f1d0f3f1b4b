// PreparePage: the gray source, the paper estimate, the regions found on
// the source, then one copy (raised for the paper step) painted by holes,
// borders and margins in turn, and stretched by faint last.
#include "host/prepare/prepare_page.h"

#include "bitmap/gray_conversion.h"
#include "host/prepare/black_white_prepare.h"
#include "host/prepare/dark_regions.h"
#include "host/prepare/faint_marks.h"
#include "host/prepare/paper_level.h"
#include "host/prepare/prepare_kernels.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace blankpage::prepare {

namespace {

// At 300 dpi this is 0.4 * 300 / 25.4 = 4.7, rounded to 5 pixels on each side of the hole's box.
constexpr double kHoleGrowthMillimetres = 0.4;  // the hole's soft rim and the scan's ringing

// Pairs AllocBuffer with FreeBuffer, so an early return in PreparePage gives its buffer back
// without further code.
struct FreeBlock {
    void operator()(std::uint8_t* block) const { FreeBuffer(block); }
};
using Block = std::unique_ptr<std::uint8_t, FreeBlock>;

// A gray view of a record, through a converted copy when it is not gray.
struct GraySource {
    // Null when the record was gray already. The view then points into the caller's own pixels,
    // which must not be written.
    RecordPtr converted;  // ConvertToGray's record, when made
    GrayImage image;
};

// The null result is what matters to MakeGraySource: a format without a name here is refused, so
// adding a case also admits that format.
const char* FormatName(std::int32_t format) {
    switch (format) {
        case kFormatRgb: return "RGB";
        case kFormatGray: return "gray";
        case kFormatBlackWhite: return "black-white";
        case kFormatIndexed: return "indexed";
        default: return nullptr;
    }
}

// The checks run before the conversion and before sizes are narrowed to signed 32 bits. The image
// is set only on success; role names the page in the messages.
page::Status MakeGraySource(const BitmapData& record, const char* role, GraySource* source) {
    if (FormatName(record.format) == nullptr)
        return page::Status(page::Failure::Input,
                            std::string("the ") + role + " has pixel format " + std::to_string(record.format) +
                                ", which cannot be prepared (only RGB, gray, black-white and indexed pages can)");
    if (!record.HasReadablePixels())
        return page::Status(page::Failure::Input,
                            std::string("the ") + role +
                                "'s pixels cannot be read (no buffer, or rows shorter than the width)");
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    std::size_t bytes = 0;
    // The product is computed only to learn whether it overflows, which lets PreparePage multiply
    // width and height later without a check of its own. The stride matters here only for a gray
    // record, whose rows are read in place.
    if (record.width > kLargest || record.height > kLargest || !MultiplySize(record.width, record.height, &bytes) ||
        (record.format == kFormatGray && record.stride > kLargest))
        return page::Status(page::Failure::Input, std::string("the ") + role + " is too large to prepare (" +
                                                      std::to_string(record.width) + " x " +
                                                      std::to_string(record.height) + " pixels)");
    const BitmapData* gray = &record;
    if (record.format != kFormatGray) {
        source->converted.reset(ConvertToGray(&record));
        if (!source->converted)
            return page::Status(page::Failure::OutOfMemory,
                                std::string("memory full while making a gray copy of the ") + role);
        gray = source->converted.get();
    }
    source->image.pixels = gray->pixels;
    source->image.width = static_cast<std::int32_t>(gray->width);
    source->image.height = static_cast<std::int32_t>(gray->height);
    source->image.stride = static_cast<std::int32_t>(gray->stride);
    // Taken from the original record, not from the gray copy.
    source->image.resolution = GeometryResolution(record.resolution);
    return {};
}

// Caps the list for one step: the caller sets *listed back to 0 before the next one. Regions over
// the cap are only counted, in a total that the steps share; their pixels are painted all the
// same.
void AddRegion(PrepareReport* report, PrepareStep step, const PixelBox& box, std::size_t* listed) {
    if (*listed >= kMostRegionsPerStep) {
        ++report->regionsLeftOut;
        return;
    }
    ++*listed;
    report->regions.push_back(PaintedRegion{step, box.x, box.y, box.width, box.height});
}

// Paints the ellipse inscribed in box, grown by growth pixels on each side,
// with level; returns the pixels whose level changed.
std::uint64_t PaintEllipse(std::uint8_t* pixels, std::int32_t width, std::int32_t height, const PixelBox& box,
                           std::int32_t growth, std::uint8_t level) {
    // The caller's growth is at least 1, so neither half-axis is 0 and the division by b holds
    // even for an empty box. A 20 x 20 box grown by 5 gives half-axes of 15.
    const double a = box.width / 2.0 + growth, b = box.height / 2.0 + growth;
    const double centreX = box.x + box.width / 2.0, centreY = box.y + box.height / 2.0;
    std::uint64_t changed = 0;
    // The grown ellipse can reach over the page edge, so rows here and columns below are clipped
    // to the page.
    const auto firstRow = std::max<std::int32_t>(0, static_cast<std::int32_t>(std::floor(centreY - b)));
    const auto endRow = std::min<std::int32_t>(height, static_cast<std::int32_t>(std::ceil(centreY + b)));
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        const double dy = (y + 0.5 - centreY) / b;
        // A row is judged at its pixel centre, y + 0.5. Rows whose centre falls outside the
        // ellipse are skipped, which also keeps the square root below from a negative argument.
        if (dy * dy > 1.0) continue;
        const double half = a * std::sqrt(1.0 - dy * dy);
        // Takes the pixels whose centre lies within half of centreX. With centreX = 10 and half =
        // 3, first is ceil(6.5) = 7 and end is floor(12.5) + 1 = 13, so pixels 7..12 are painted.
        const auto first = std::max<std::int32_t>(0, static_cast<std::int32_t>(std::ceil(centreX - half - 0.5)));
        const auto end = std::min<std::int32_t>(width, static_cast<std::int32_t>(std::floor(centreX + half - 0.5)) + 1);
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * width;
        for (std::int32_t x = first; x < end; ++x) {
            changed += row[x] != level;
            row[x] = level;
        }
    }
    return changed;
}

// Does no clipping: the box must lie inside the page, as the margin bands do. Rows are taken to be
// width bytes apart, so this works on the working copy and not on a record with its own stride.
std::uint64_t PaintBox(std::uint8_t* pixels, std::int32_t width, const PixelBox& box, std::uint8_t level) {
    std::uint64_t changed = 0;
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * width + box.x;
        // Counted before the fill, since afterwards no pixel would differ.
        for (std::int32_t x = 0; x < box.width; ++x) changed += row[x] != level;
        std::memset(row, level, static_cast<std::size_t>(box.width));
    }
    return changed;
}

// Reads through the view's own stride, because it may run before a copy exists, and stops at the
// first pixel that differs.
bool BoxHoldsOtherLevel(const GrayImage& image, const PixelBox& box, std::uint8_t level) {
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
        const std::uint8_t* row = image.Row(y) + box.x;
        for (std::int32_t x = 0; x < box.width; ++x)
            if (row[x] != level) return true;
    }
    return false;
}

// Drops the notes, counts and regions gathered so far, so a failed report holds only the requested
// steps and the reason.
void Fail(PrepareReport* report, page::Status failure) {
    const PrepareSteps steps = report->steps;
    *report = PrepareReport{};
    report->steps = steps;
    report->status = std::move(failure);
}

}  // namespace

// A null return means either that nothing changed or that the preparation failed; report->status
// tells which. The page itself is never written to: changes go to a buffer owned here or to the
// converted gray record, and one of these becomes the result.
RecordPtr PreparePage(const BitmapData& page, const PrepareSteps& steps, PrepareReport* report,
                      const BitmapData* otherSide) {
    *report = PrepareReport{};
    report->steps = steps;
    if (!steps.Any()) return nullptr;
    // Most 1-bit scans need at most their margins painted: told from their bits.
    if (RecordPtr copy; PrepareBlackWhitePage(page, steps, report, &copy)) return copy;
    GraySource source;
    if (page::Status made = MakeGraySource(page, "page", &source); !made.ok()) {
        Fail(report, std::move(made));
        return nullptr;
    }
    const std::int32_t width = source.image.width, height = source.image.height;
    const std::int32_t dpi = source.image.resolution;
    // The report stays without an error: an empty page is simply left as it is.
    if (width == 0 || height == 0) return nullptr;  // no pixel to prepare
    const std::size_t pageBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

    // The working copy: owned gray pixels of width-byte rows, made when a
    // step first needs one (the converted record's pixels serve as one).
    std::uint8_t* work = nullptr;
    // Owns the buffer while work is only a pointer to it or to the converted record's pixels. It
    // is let go only when the finished record takes the buffer over.
    Block ownedWork;
    GrayImage view = source.image;

    // Runs before the paper estimate and the region search, so that both read the page with the
    // other side's print already removed.
    if (steps.showThrough) {
        PrepareStepReport& step = report->Of(PrepareStep::ShowThrough);
        GraySource other;
        // A missing other side leaves a note and the remaining steps go on, whereas one that
        // cannot be read fails the whole preparation.
        if (otherSide == nullptr) {
            step.note = "no other side of the sheet was given";
        } else if (page::Status made = MakeGraySource(*otherSide, "other side", &other); !made.ok()) {
            Fail(report, std::move(made));
            return nullptr;
        } else {
            // Both sides are measured with the page's resolution, whatever the other record says.
            other.image.resolution = dpi;
            // The result needs a buffer of its own, since view may still be the caller's pixels.
            ownedWork.reset(static_cast<std::uint8_t*>(AllocBuffer(pageBytes)));
            if (!ownedWork) {
                Fail(report, page::Status(page::Failure::OutOfMemory, "memory full while removing the show-through"));
                return nullptr;
            }
            page::Status subtracted = SubtractShowThroughGray(view, other.image, ownedWork.get(), &report->showThrough);
            if (!subtracted.ok()) {
                Fail(report, std::move(subtracted));
                return nullptr;
            }
            step.ran = true;
            step.pixelsPainted = report->showThrough.pixelsChanged;
            step.changed = step.pixelsPainted > 0;
            // From here on the steps read and write the subtracted copy, whose rows are width
            // bytes apart. Without a change the buffer is dropped and work stays null, so the
            // later test for an untouched page still holds.
            if (step.changed) {
                work = ownedWork.get();
                view = GrayImage{work, width, height, width, dpi};
            } else {
                ownedWork.reset();
                step.note = "no show-through of the other side was found";
            }
        }
    }

    const bool paints = steps.holes || steps.borders || steps.margins || steps.paper || steps.faint;
    // Stays at its default of not found when only show-through was asked for, which switches off
    // the steps below.
    PaperEstimate paper;
    if (paints) {
        paper = EstimatePaper(view);
        report->paperFound = paper.found;
        report->paperUniform = paper.uniform;
        report->paperLevelBefore = paper.level;
        // Only a first value: the paper step and the faint stretch replace it when they move the
        // paper.
        report->paperLevelAfter = paper.level;
        report->paperSpread = paper.spread;
        if (!paper.found)
            for (PrepareStep s : {PrepareStep::Holes, PrepareStep::Borders, PrepareStep::Margins, PrepareStep::Paper,
                                  PrepareStep::Faint})
                if (steps.Has(s))
                    report->Of(s).note = "the page shows no single paper level (a photo, a gradient or a dark page)";
    }

    // Regions, found on the page before any painting.
    std::vector<FoundHole> holes;
    codec::PixHandle borders;
    std::vector<PixelBox> borderBoxes;
    const std::int32_t borderDepth = MillimetresToPixels(kBorderDepthMillimetres, dpi);
    if (paper.found && (steps.holes || steps.borders)) {
        const HoleRule holeRule;
        const std::int32_t holeDepth = HoleSearchDepth(holeRule, dpi);
        // Holes and borders share one mask, so it reaches as deep as the more demanding of the
        // requested steps. Borders need two pixels more than the depth they search.
        const std::int32_t depth = std::max(steps.holes ? holeDepth : 0, steps.borders ? borderDepth + 2 : 0);
        page::Result<codec::PixHandle> mask = DarkFrameMask(view, paper.darkBelow, depth);
        if (!mask.ok()) {
            Fail(report, std::move(mask).status());
            return nullptr;
        }
        const codec::PixHandle dark = std::move(mask).value();
        if (steps.holes) {
            report->Of(PrepareStep::Holes).ran = true;
            if (page::Status found = FindHoles(dark.get(), holeRule, dpi, depth, &holes); !found.ok()) {
                Fail(report, std::move(found));
                return nullptr;
            }
        }
        if (steps.borders) {
            report->Of(PrepareStep::Borders).ran = true;
            // No limit on the boxes here: AddRegion applies the cap and needs the surplus to count
            // what it leaves out.
            page::Result<codec::PixHandle> found =
                FindBorders(dark.get(), depth, borderDepth, &borderBoxes, std::numeric_limits<std::size_t>::max());
            if (!found.ok()) {
                Fail(report, std::move(found).status());
                return nullptr;
            }
            borders = std::move(found).value();
        }
    }

    // The paper step and the level everything is painted with.
    std::uint8_t raise = 0;
    // Raises the levels only for one uniform paper that is not white yet. Otherwise the step still
    // counts as run, raise stays 0 and the note says why.
    if (steps.paper && paper.found) {
        PrepareStepReport& step = report->Of(PrepareStep::Paper);
        step.ran = true;
        if (!paper.uniform)
            step.note = "the page is not one uniform paper; its levels are left as they are";
        else if (paper.level >= kWhitePaperLevel)
            step.note = "the paper is white already";
        else
            raise = static_cast<std::uint8_t>(255 - paper.level);
    }
    // The level that holes, borders and margins are filled with. Paper at 230 that is raised by 25
    // gives 255; without a raise the fill keeps the paper's own level, so it blends in. The sum
    // cannot pass 255.
    const std::uint8_t paperLevel = static_cast<std::uint8_t>(paper.level + raise);

    // The margin bands the detector partly reads on the right and bottom.
    std::vector<PixelBox> bands;
    if (steps.margins && paper.found) {
        PrepareStepReport& step = report->Of(PrepareStep::Margins);
        const std::int32_t band = QuarterInchPixels(dpi);
        // At 300 dpi a band is 75 pixels, so a page under 300 pixels either way is left alone.
        if (width < 4 * band || height < 4 * band) {
            step.note = "the page is smaller than an inch: the detector leaves it no margin";
        } else {
            step.ran = true;
            bands.push_back(PixelBox{width - band, 0, band, height});
            // Stops short of the right band, so the shared corner is painted and counted once. A
            // 2550 x 3300 page at 300 dpi gets a right band from x = 2475 and a bottom band 2475
            // wide from y = 3225.
            bands.push_back(PixelBox{0, height - band, width - band, band});
        }
    }

    bool bordersFound = false;
    if (borders) {
        // Starts as empty, so borders count as found only when pixZero reports a set pixel. A mask
        // handle alone is no proof, as the mask may hold nothing.
        l_int32 empty = 1;
        pixZero(borders.get(), &empty);
        bordersFound = empty == 0;
    }
    if (report->Of(PrepareStep::Holes).ran && holes.empty())
        report->Of(PrepareStep::Holes).note = "no punch hole was found";
    if (report->Of(PrepareStep::Borders).ran && !bordersFound)
        report->Of(PrepareStep::Borders).note = "no border was found";
    bool bandsDiffer = false;
    // Compares the levels before any raise. That does no harm, because a raise makes the copy
    // necessary anyway and the answer then decides nothing.
    for (const PixelBox& band : bands) bandsDiffer = bandsDiffer || BoxHoldsOtherLevel(view, band, paperLevel);
    // The stretch changes nearly every page: it is run on the copy, and the
    // copy dropped at the end when it changed nothing.
    const bool stretches = steps.faint && paper.found;
    // Leaves before a copy is made when no step has anything to do. The notes and ran flags set
    // above stay in the report.
    if (work == nullptr && raise == 0 && holes.empty() && !bordersFound && !bandsDiffer && !stretches) return nullptr;

    // One copy, raised for the paper step, then painted.
    if (work == nullptr) {
        // With no show-through copy, view already points at these pixels, so they need no copying.
        // Painting them as width-byte rows relies on the converted record having that stride.
        if (source.converted) {
            work = source.converted->pixels;
        } else {
            ownedWork.reset(static_cast<std::uint8_t*>(AllocBuffer(pageBytes)));
            if (!ownedWork) {
                Fail(report, page::Status(page::Failure::OutOfMemory, "memory full while making the prepared copy"));
                return nullptr;
            }
            work = ownedWork.get();
            // With a raise this copy would be wasted, as CopyRaised below writes the whole page
            // from view.
            if (raise == 0)
                for (std::int32_t y = 0; y < height; ++y)
                    std::memcpy(work + static_cast<std::size_t>(y) * width, view.Row(y),
                                static_cast<std::size_t>(width));
        }
    }
    // Comes before the fills, which use the raised level; raising afterwards would go over painted
    // pixels again. When view and work are the same memory this runs in place, which CopyRaised
    // allows.
    if (raise > 0) {
        std::uint64_t changed = 0;
        for (std::int32_t y = 0; y < height; ++y)
            changed +=
                prepare_kernels::CopyRaised(view.Row(y), work + static_cast<std::size_t>(y) * width, width, raise);
        PrepareStepReport& step = report->Of(PrepareStep::Paper);
        step.pixelsPainted = changed;
        step.changed = changed > 0;
        report->paperLevelAfter = paperLevel;
    }

    std::size_t listed = 0;
    PrepareStepReport& holeStep = report->Of(PrepareStep::Holes);
    // At least one pixel, also at low resolutions: 0.4 mm at 25 dpi rounds to 0.
    const std::int32_t growth = std::max(1, MillimetresToPixels(kHoleGrowthMillimetres, dpi));
    for (const FoundHole& hole : holes) {
        // Where two grown holes overlap, the second finds the pixels at paperLevel already, so
        // they are counted once.
        holeStep.pixelsPainted += PaintEllipse(work, width, height, hole.box, growth, paperLevel);
        AddRegion(report, PrepareStep::Holes, hole.box, &listed);
    }

    listed = 0;
    PrepareStepReport& borderStep = report->Of(PrepareStep::Borders);
    // The mask decides which pixels are painted, while the boxes only describe them in the report.
    // Painting by box would also cover unmarked pixels inside it.
    if (bordersFound) {
        const l_uint32* words = pixGetData(borders.get());
        const std::int32_t wordsPerRow = pixGetWpl(borders.get());
        for (std::int32_t y = 0; y < height; ++y)
            borderStep.pixelsPainted +=
                prepare_kernels::PaintMasked(work + static_cast<std::size_t>(y) * width,
                                             words + static_cast<std::ptrdiff_t>(y) * wordsPerRow, width, paperLevel);
        for (const PixelBox& box : borderBoxes) AddRegion(report, PrepareStep::Borders, box, &listed);
    }

    listed = 0;
    PrepareStepReport& marginStep = report->Of(PrepareStep::Margins);
    for (const PixelBox& band : bands) {
        const std::uint64_t changed = PaintBox(work, width, band, paperLevel);
        marginStep.pixelsPainted += changed;
        // A band that was at the paper's level already, or was filled by an earlier step, is not
        // reported as a painted region.
        if (changed > 0) AddRegion(report, PrepareStep::Margins, band, &listed);
    }

    // The depth from the paper of the painted copy, as the evidence takes it
    // from the pixels it judges: a tile is stretched into content exactly
    // when its faint marks make that copy uncertain.
    const PaperEstimate painted = stretches ? FaintPaperOf(GrayImage{work, width, height, width, dpi})
                                            : PaperEstimate{};
    // The fills and the raise can change the estimate, so a page whose paper was found earlier may
    // still end here without one. The stretch is then skipped and the other steps' work is kept.
    if (stretches && !painted.found)
        report->Of(PrepareStep::Faint).note = "the prepared page shows no single paper level";
    if (stretches && painted.found) {
        PrepareStepReport& step = report->Of(PrepareStep::Faint);
        step.ran = true;
        const int depth = FaintDepth(painted.spread);
        FaintStretch stretch;
        // The tiles are laid out from the record's own resolution, not from the dpi used for the
        // geometry here. The stretch works in place and comes last, so it sees the page as the
        // other steps left it.
        page::Status stretched =
            StretchFaintMarks(work, DetectorTilesOf(width, height, page.resolution), paperLevel, depth, &stretch);
        if (!stretched.ok()) {
            Fail(report, std::move(stretched));
            return nullptr;
        }
        step.pixelsPainted = stretch.pixelsChanged;
        report->faintDepth = depth;
        report->faintMarkTiles = stretch.markTiles;
        if (paperLevel >= kLowestPaperMode) report->paperLevelAfter = 255;  // the page's paper is stretched to white
        if (stretch.markTiles == 0) step.note = "no tile holds faint marks";
    }

    std::uint64_t total = 0;
    for (PrepareStepReport& step : report->step) {
        // The pixel count has the last word on whether a step changed the page, over any flag set
        // earlier.
        step.changed = step.pixelsPainted > 0;
        total += step.pixelsPainted;
    }
    // A copy may have been made and painted without any level changing, for instance by a stretch
    // that found nothing to do. It is freed here and the caller keeps its page.
    if (total == 0) return nullptr;
    report->changed = true;

    // Tells which buffer was worked on: after show-through it is ownedWork even if the page had
    // been converted. The move hands the record out, as a RecordPtr member is not moved by a plain
    // return.
    if (source.converted && work == source.converted->pixels) return std::move(source.converted);
    RecordPtr copy(new BitmapData);
    if (!copy) {
        Fail(report, page::Status(page::Failure::OutOfMemory, "memory full while making the prepared copy"));
        return nullptr;
    }
    // The buffer is released only once there is a record to take it, so the failure return above
    // still frees it. The record keeps the page's resolution as given, not the 300 that may have
    // stood in for it in the geometry.
    copy->Init(ownedWork.release(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
               static_cast<std::uint32_t>(width), page.resolution, kFormatGray, 0, nullptr);
    return copy;
}

}  // namespace blankpage::prepare
