// Registration and subtraction of the front's show-through. Darkness means
// levels below the side's paper: 0 on paper, larger for ink.
#include "host/prepare/show_through.h"

#include "host/prepare/paper_level.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace blankpage::prepare {

namespace {

constexpr double kCoarseDpi = 25.0;   // registration first at about a millimetre per cell
constexpr int kBackDarknessCap = 64;  // the back's own ink would outweigh faint marks
constexpr int kFrontInk = 32;         // front darkness that counts as ink when refining
constexpr std::size_t kRefineSamples = 40000;
constexpr std::int32_t kLargestCell = 32;        // pixels; finer than a millimetre above 800 dpi
constexpr std::uint64_t kRefineWork = 40000000;  // shifts x samples, at most, when refining
// Compared with the coarse score. Darkness is never negative, so that score lies between 0 and 1.
constexpr double kLeastCorrelation = 0.2;
// A fitted opacity outside this range leaves the back as it was.
constexpr double kLeastOpacity = 0.02, kMostOpacity = 0.6;
// At 600 dpi these become 0, 2, 4 and 8 pixels; at 100 dpi the 1 rounds to 0 and is skipped.
constexpr int kBlurRadii[] = {0, 1, 2, 4};  // at 300 dpi; scaled to the resolution

// A plane of darkness values, row by row.
struct Plane {
    std::int32_t width = 0, height = 0;
    std::vector<float> values;
    float At(std::int32_t x, std::int32_t y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

// The front as the back sees it: mirrored.
struct MirroredFront {
    // Borrowed, so the image must outlive this view.
    const GrayImage* front;
    // True flips columns, false flips rows: with a width of 100, x = 0 then reads column 99.
    bool leftRight;
    std::uint8_t paper;
    // Darkness of the mirrored front at (x, y); 0 outside it.
    int Darkness(std::int32_t x, std::int32_t y) const {
        // Lets callers pass shifted coordinates unchecked; places the front does not cover count
        // as its paper and have nothing to subtract.
        if (x < 0 || y < 0 || x >= front->width || y >= front->height) return 0;
        const std::int32_t fx = leftRight ? front->width - 1 - x : x;
        const std::int32_t fy = leftRight ? y : front->height - 1 - y;
        // Levels lighter than the paper count as 0. The result never exceeds the paper's level, so
        // it fits a byte.
        return std::max(0, paper - front->Row(fy)[fx]);
    }
};

int BackDarkness(const GrayImage& back, std::uint8_t paper, std::int32_t x, std::int32_t y) {
    // With paper 230, level 220 gives 10, while level 50 gives 180 and is capped at 64.
    return std::min(kBackDarknessCap, std::max(0, paper - back.Row(y)[x]));
}

// The mean darkness of cell x cell blocks.
template <typename Darkness>
Plane Reduce(std::int32_t width, std::int32_t height, std::int32_t cell, Darkness darkness) {
    Plane plane;
    // Rounded up so that a partial last cell is kept: 105 pixels in cells of 10 make 11 cells.
    plane.width = (width + cell - 1) / cell;
    plane.height = (height + cell - 1) / cell;
    plane.values.assign(static_cast<std::size_t>(plane.width) * plane.height, 0.0f);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            plane.values[static_cast<std::size_t>(y / cell) * plane.width + x / cell] +=
                static_cast<float>(darkness(x, y));
    // Partial edge cells are divided by the full area too, so a cell with 5 of its 10 columns at
    // darkness 40 reads 20.
    const float area = static_cast<float>(cell) * static_cast<float>(cell);
    for (float& value : plane.values) value /= area;
    return plane;
}

double Energy(const Plane& plane) {
    double energy = 0;
    for (float value : plane.values) energy += static_cast<double>(value) * value;
    return energy;
}

// The correlation of back with front moved by (sx, sy), normalised by the
// whole planes' energies (a lower bound of the overlap's own correlation).
double Correlation(const Plane& back, const Plane& front, std::int32_t sx, std::int32_t sy, double energies) {
    // One side without any darkness would otherwise divide by zero.
    if (energies == 0) return 0;
    // Back cell x faces front cell x - sx, so both indices must stay inside their planes. With
    // both 100 wide and sx = 3, x runs from 3 to 99; without overlap the loops do nothing and the
    // score is 0.
    const std::int32_t firstX = std::max(0, sx), endX = std::min(back.width, front.width + sx);
    const std::int32_t firstY = std::max(0, sy), endY = std::min(back.height, front.height + sy);
    double product = 0;
    for (std::int32_t y = firstY; y < endY; ++y) {
        const float* backRow = back.values.data() + static_cast<std::size_t>(y) * back.width;
        const float* frontRow = front.values.data() + static_cast<std::size_t>(y - sy) * front.width;
        for (std::int32_t x = firstX; x < endX; ++x) product += static_cast<double>(backRow[x]) * frontRow[x - sx];
    }
    return product / std::sqrt(energies);
}

// A box blur of radius pixels (0: a copy), separable, on width x height bytes.
void BoxBlur(const std::vector<std::uint8_t>& source, std::int32_t width, std::int32_t height, std::int32_t radius,
             std::vector<std::uint8_t>& target, std::vector<std::uint16_t>& across) {
    target.resize(source.size());
    if (radius == 0) {
        target = source;
        return;
    }
    // Holds the horizontal sums, which the vertical pass then adds up. A sum reaches at most 255 *
    // (2 * radius + 1), which fits 16 bits up to radius 128.
    across.resize(source.size());
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = source.data() + static_cast<std::size_t>(y) * width;
        std::uint16_t* sums = across.data() + static_cast<std::size_t>(y) * width;
        std::uint32_t sum = 0;
        // A running sum makes the cost independent of the radius. Starting radius pixels before
        // the row fills the window first: with radius 1, x = -1 adds pixel 0, x = 0 adds pixel 1
        // and stores their sum, and x = 2 drops pixel 0.
        for (std::int32_t x = -radius; x < width + radius; ++x) {
            if (x + radius < width) sum += row[x + radius];
            if (x - radius - 1 >= 0) sum -= row[x - radius - 1];
            if (x >= 0 && x < width) sums[x] = static_cast<std::uint16_t>(sum);
        }
    }
    // The full window is the divisor even at the edges, so pixels outside the page count as 0 and
    // darkness fades there.
    const std::uint32_t area = static_cast<std::uint32_t>((2 * radius + 1) * (2 * radius + 1));
    std::vector<std::uint32_t> column(static_cast<std::size_t>(width), 0);
    for (std::int32_t y = -radius; y < height + radius; ++y) {
        // The same running window, down the page: row in enters each column's sum and row out
        // leaves it.
        const std::int32_t in = y + radius, out = y - radius - 1;
        for (std::int32_t x = 0; x < width; ++x) {
            if (in < height) column[static_cast<std::size_t>(x)] += across[static_cast<std::size_t>(in) * width + x];
            if (out >= 0) column[static_cast<std::size_t>(x)] -= across[static_cast<std::size_t>(out) * width + x];
        }
        // Rows before the page only fill the sums; they have no output.
        if (y < 0 || y >= height) continue;
        std::uint8_t* row = target.data() + static_cast<std::size_t>(y) * width;
        // Adding half the area rounds to nearest: with radius 1, a sum of 100 gives 104 / 9 = 11.
        for (std::int32_t x = 0; x < width; ++x)
            row[x] = static_cast<std::uint8_t>((column[static_cast<std::size_t>(x)] + area / 2) / area);
    }
}

// The opacity that best explains the back's darkness by the front's, and
// the squared error left, over every second row.
void FitOpacity(const GrayImage& back, std::uint8_t paper, const std::vector<std::uint8_t>& front, double* opacity,
                double* residual) {
    // Least squares through zero: the opacity is the sum of b * f over the sum of f * f. For f =
    // 100, 50 and b = 20, 10 that is 2500 / 12500 = 0.2, and the residual is 500 - 2500 * 2500 /
    // 12500 = 0.
    double product = 0, energy = 0, backEnergy = 0;
    for (std::int32_t y = 0; y < back.height; y += 2) {
        const std::uint8_t* row = front.data() + static_cast<std::size_t>(y) * back.width;
        for (std::int32_t x = 0; x < back.width; ++x) {
            // Where the front has no darkness, a pixel would add only the back's own ink to the
            // error and say nothing of the opacity.
            if (row[x] == 0) continue;
            const double b = BackDarkness(back, paper, x, y), f = row[x];
            product += b * f;
            energy += f * f;
            backEnergy += b * b;
        }
    }
    *opacity = energy == 0 ? 0 : product / energy;
    *residual = backEnergy - (energy == 0 ? 0 : product * product / energy);
}

struct Registration {
    bool leftRight = true;
    std::int32_t shiftX = 0, shiftY = 0;
    // Below any real score, so the first shift tried always replaces it.
    double correlation = -2;
};

// Searches both mirrorings on coarse planes, then refines the winning shift on full pixels. Pixel
// (x, y) of the mirrored front lies at (x + shiftX, y + shiftY) on the back. The correlation
// returned is the coarse one; refining changes only the shifts.
Registration Register(const GrayImage& back, const GrayImage& front, std::uint8_t backPaper, std::uint8_t frontPaper) {
    // The coarse cell and the refinement's window grow with the resolution;
    // both are bounded so that any resolution costs what 800 dpi costs.
    const std::int32_t cell = std::clamp<std::int32_t>(
        static_cast<std::int32_t>(std::lround(std::min(back.resolution / kCoarseDpi, double{kLargestCell}))), 1,
        kLargestCell);
    // At 300 dpi a cell is 12 pixels, at 800 dpi 32, and it stays 32 above that.
    const Plane backPlane = Reduce(back.width, back.height, cell,
                                   [&](std::int32_t x, std::int32_t y) { return BackDarkness(back, backPaper, x, y); });
    // Shifts beyond the plane leave nothing to compare.
    const std::int32_t reach =
        std::clamp<std::int32_t>(MillimetresToPixels(kShowThroughSearchMillimetres, back.resolution) / cell, 1,
                                 std::max(backPlane.width, backPlane.height));
    Registration best;
    // The sheet may have been turned about either axis. Left-right goes first and a later score
    // must be strictly greater, so a tie keeps it.
    for (bool leftRight : {true, false}) {
        const MirroredFront mirrored{&front, leftRight, frontPaper};
        const Plane frontPlane = Reduce(front.width, front.height, cell,
                                        [&](std::int32_t x, std::int32_t y) { return mirrored.Darkness(x, y); });
        // Shifting does not change these energies, so one value serves all shifts of a mirroring.
        const double energies = Energy(backPlane) * Energy(frontPlane);
        for (std::int32_t sy = -reach; sy <= reach; ++sy)
            for (std::int32_t sx = -reach; sx <= reach; ++sx) {
                const double score = Correlation(backPlane, frontPlane, sx, sy, energies);
                // Shifts are in cells here and stored in pixels: 3 cells of 12 become 36.
                if (score > best.correlation) best = Registration{leftRight, sx * cell, sy * cell, score};
            }
    }
    // Refine to the pixel on a sample of the front's ink.
    const MirroredFront mirrored{&front, best.leftRight, frontPaper};
    std::vector<std::pair<std::int32_t, std::int32_t>> ink;
    // The ink is counted in a first pass because the sampling stride depends on the total.
    std::size_t inkCount = 0;
    for (std::int32_t y = 0; y < front.height; ++y)
        for (std::int32_t x = 0; x < front.width; ++x) inkCount += mirrored.Darkness(x, y) > kFrontInk;
    // A cell of 12 gives 25 * 25 = 625 shifts and room for 64000 samples, so kRefineSamples
    // decides; a cell of 32 gives 4225 shifts and 9467 samples.
    const std::uint64_t window = std::uint64_t(2 * cell + 1) * std::uint64_t(2 * cell + 1);
    const std::size_t samples = static_cast<std::size_t>(std::min<std::uint64_t>(kRefineSamples, kRefineWork / window));
    // At least 1, so that sparse ink is taken whole and the modulo below never divides by zero.
    const std::size_t every = std::max<std::size_t>(1, inkCount / samples);
    // Advances on ink pixels only, since the darkness test comes first in the condition; the picks
    // therefore spread over the ink of the whole page.
    std::size_t seen = 0;
    for (std::int32_t y = 0; y < front.height; ++y)
        for (std::int32_t x = 0; x < front.width; ++x)
            if (mirrored.Darkness(x, y) > kFrontInk && seen++ % every == 0) ink.emplace_back(x, y);
    double bestScore = -1;
    Registration refined = best;
    // One cell either way covers what the coarse grid could not resolve.
    for (std::int32_t sy = best.shiftY - cell; sy <= best.shiftY + cell; ++sy)
        for (std::int32_t sx = best.shiftX - cell; sx <= best.shiftX + cell; ++sx) {
            double score = 0;
            for (const auto& [x, y] : ink) {
                const std::int32_t bx = x + sx, by = y + sy;
                if (bx < 0 || by < 0 || bx >= back.width || by >= back.height) continue;
                // No normalising is needed, because every shift is scored on the same samples;
                // those that fall off the back add nothing.
                score += BackDarkness(back, backPaper, bx, by) * static_cast<double>(mirrored.Darkness(x, y));
            }
            if (score > bestScore) {
                bestScore = score;
                refined.shiftX = sx;
                refined.shiftY = sy;
            }
        }
    return refined;
}

// Packs the rows without padding, so out must hold width * height bytes.
void CopyBack(const GrayImage& back, std::uint8_t* out) {
    for (std::int32_t y = 0; y < back.height; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * back.width, back.Row(y), static_cast<std::size_t>(back.width));
}

}  // namespace

page::Status SubtractShowThroughGray(const GrayImage& back, const GrayImage& front, std::uint8_t* out,
                                     ShowThroughResult* result) {
    *result = ShowThroughResult{};
    // Done first so that each early return leaves a complete, unchanged page in out.
    CopyBack(back, out);
    if (back.width <= 0 || back.height <= 0 || front.width <= 0 || front.height <= 0) return {};
    const PaperEstimate backPaper = EstimatePaper(back), frontPaper = EstimatePaper(front);
    // Darkness is measured from the paper, so both sides need a paper level.
    if (!backPaper.found || !frontPaper.found) return {};
    // The vectors of the search tell of a shortage of memory by std::bad_alloc only.
    try {
        const Registration registration = Register(back, front, backPaper.level, frontPaper.level);
        result->mirroredLeftRight = registration.leftRight;
        result->shiftX = registration.shiftX;
        result->shiftY = registration.shiftY;
        result->correlation = registration.correlation;
        // The registration is already in the result, so a caller can see what was rejected; found
        // stays false.
        if (registration.correlation < kLeastCorrelation) return {};

        // The registered front's darkness under every back pixel.
        const MirroredFront mirrored{&front, registration.leftRight, frontPaper.level};
        // The shift leads from front to back, so it is subtracted to find the front pixel under a
        // back pixel.
        std::vector<std::uint8_t> under(static_cast<std::size_t>(back.width) * back.height);
        for (std::int32_t y = 0; y < back.height; ++y)
            for (std::int32_t x = 0; x < back.width; ++x)
                under[static_cast<std::size_t>(y) * back.width + x] =
                    static_cast<std::uint8_t>(mirrored.Darkness(x - registration.shiftX, y - registration.shiftY));

        std::vector<std::uint8_t> blurred, bestBlurred;
        std::vector<std::uint16_t> across;
        double bestResidual = 0;
        // Show-through is spread by the paper, so the front is fitted at several blurs and the one
        // with the smallest residual wins. The buffers are swapped rather than copied, and the
        // losing one is reused.
        for (int radiusAt300 : kBlurRadii) {
            const std::int32_t radius = static_cast<std::int32_t>(std::lround(radiusAt300 * back.resolution / 300.0));
            // Rounding to 0 would only repeat the unblurred fit.
            if (radiusAt300 != 0 && radius == 0) continue;
            BoxBlur(under, back.width, back.height, radius, blurred, across);
            double opacity = 0, residual = 0;
            FitOpacity(back, backPaper.level, blurred, &opacity, &residual);
            // The empty test accepts the first radius whatever its residual, so a blurred front
            // always exists afterwards; ties keep the smaller radius.
            if (bestBlurred.empty() || residual < bestResidual) {
                bestResidual = residual;
                bestBlurred.swap(blurred);
                result->blurRadius = radius;
                result->opacity = opacity;
            }
        }
        // Also ends here when the shifted front puts no darkness on the back, since the opacity is
        // then 0.
        if (result->opacity < kLeastOpacity || result->opacity > kMostOpacity) return {};
        result->found = true;
        for (std::int32_t y = 0; y < back.height; ++y) {
            std::uint8_t* row = out + static_cast<std::size_t>(y) * back.width;
            const std::uint8_t* darkness = bestBlurred.data() + static_cast<std::size_t>(y) * back.width;
            for (std::int32_t x = 0; x < back.width; ++x) {
                if (darkness[x] == 0) continue;
                // At opacity 0.25 a front darkness of 100 raises the pixel by 25 levels.
                const long raised = row[x] + std::lround(result->opacity * darkness[x]);
                // Raising stops at the paper, and a pixel already lighter keeps its level: with
                // paper 230, a pixel of 220 raised to 245 becomes 230, while one of 240 stays 240.
                const std::uint8_t level = static_cast<std::uint8_t>(
                    std::min<long>(255, std::min<long>(raised, std::max<int>(row[x], backPaper.level))));
                result->pixelsChanged += level != row[x];
                row[x] = level;
            }
        }
    } catch (const std::bad_alloc&) {
        // Gives the caller the same state as an early return, the unchanged back and an empty
        // result, with the failure in the status.
        CopyBack(back, out);
        *result = ShowThroughResult{};
        return page::Status(page::Failure::OutOfMemory, "memory full while removing the show-through");
    }
    return {};
}

}  // namespace blankpage::prepare
