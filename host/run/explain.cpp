// AnalyzeWithModule and DrawExplanation.
#include "host/run/explain.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kLongestSide = 1200;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBorder{90, 110, 160};
constexpr Rgb kDecidingFrame{220, 0, 0};

// What the detector made of the page pixel at (x, y).
enum class Area { NeverRead, Blank, Deciding, NotReached };

// Three parts page level to one part tint, so the page stays readable under the colour: level 200
// gives 213 with tint 255 and 150 with tint 0.
std::uint8_t Mix(std::uint32_t level, std::uint32_t tint) {
    return static_cast<std::uint8_t>((level * 3 + tint) / 4);
}

// Called by the module once per tile report; context is the PageAnalysis that AnalyzeWithModule
// passed in. The report is copied, so the pointer is not kept after the call.
void CollectTile(const KtoTileReport* tile, void* context) {
    static_cast<PageAnalysis*>(context)->tiles.push_back(*tile);
}

// Whether the block of pixels first..last holds a tile border: the first
// pixel of a tile (origin + k * step, below end) or the grid's last pixel.
bool HoldsBorder(std::int64_t first, std::int64_t last, std::int64_t origin, std::int64_t step, std::int64_t end) {
    // Also keeps a zero step away from the division below.
    if (step <= 0 || last < origin || first >= end) return false;
    if (first <= end - 1 && end - 1 <= last) return true;
    // Rounds up to the first tile start at or after first. With origin 10, step 50 and block
    // 58..60, k is 97 / 50 = 1 and the border 60 lies in the block; for 61..63, k is 2 and border
    // 110 lies beyond it.
    const std::int64_t k = first <= origin ? 0 : (first - origin + step - 1) / step;
    const std::int64_t border = origin + k * step;
    return border <= last && border < end;
}

}  // namespace

bool AnalyzeWithModule(KtoAnalyzePageFunction analyze, const BitmapData& gray, PageAnalysis* analysis,
                       std::string* error) {
    // CollectTile only appends, so tiles left from an earlier page would shift every index
    // DrawExplanation computes.
    analysis->tiles.clear();
    analysis->verdict = analyze(gray.pixels, static_cast<std::int32_t>(gray.width),
                                static_cast<std::int32_t>(gray.height), static_cast<std::int32_t>(gray.stride),
                                static_cast<std::int32_t>(gray.resolution), &analysis->grid, CollectTile, analysis);
    if (analysis->verdict < 0) {
        *error = "the module refused to analyse the page";
        return false;
    }
    return true;
}

// Works block by block: factor by factor page pixels become one picture pixel, holding their
// average gray, tinted by the area the block's centre falls in. Borders replace the tint, and the
// deciding tile's frame is drawn last, over both.
Picture DrawExplanation(const BitmapData& gray, const PageAnalysis& analysis) {
    Picture picture;
    const std::uint32_t longest = std::max(gray.width, gray.height);
    // Rounded up so the longer side never exceeds the limit: 3508 pixels give 4707 / 1200 = 3 and
    // a side of 1170, while 1200 pixels give 1 and stay unreduced.
    const std::uint32_t factor = std::max<std::uint32_t>(1, (longest + kLongestSide - 1) / kLongestSide);
    picture.width = (gray.width + factor - 1) / factor;
    picture.height = (gray.height + factor - 1) / factor;
    picture.resolution = std::max<std::uint32_t>(1, gray.resolution / factor);
    picture.rgb.assign(std::size_t{picture.width} * picture.height * 3, 0);
    const KtoTileGrid& grid = analysis.grid;
    // The grid's edges are exclusive and clipped to the page, so the last column or row may be cut
    // short.
    const std::int64_t gridRight = std::min<std::int64_t>(
        gray.width, std::int64_t{grid.margin} + std::int64_t{grid.columns} * grid.tileWidth);
    const std::int64_t gridBottom = std::min<std::int64_t>(
        gray.height, std::int64_t{grid.margin} + std::int64_t{grid.rows} * grid.tileHeight);
    const bool decided = analysis.DecidingTile() != nullptr;
    const std::size_t judged = analysis.tiles.size();

    // Turns a page pixel into a row-by-row tile index and compares it with the number of reports,
    // which relies on tiles being in that same order. With five reports and the last not blank,
    // indexes 0 to 3 are Blank, 4 is Deciding and 5 onwards NotReached; if all five were blank, 4
    // is Blank too. An empty grid returns before the divisions by tile size.
    auto areaAt = [&](std::int64_t x, std::int64_t y) {
        if (grid.columns == 0 || x < grid.margin || y < grid.margin || x >= gridRight || y >= gridBottom)
            return Area::NeverRead;
        const std::size_t index = static_cast<std::size_t>((y - grid.margin) / grid.tileHeight) * grid.columns +
                                  static_cast<std::size_t>((x - grid.margin) / grid.tileWidth);
        if (index + 1 < judged || (index + 1 == judged && !decided)) return Area::Blank;
        return index + 1 == judged ? Area::Deciding : Area::NotReached;
    };
    // Borders only where a reduced tile keeps room inside them.
    const bool showBorders = std::min(grid.tileWidth, grid.tileHeight) >= static_cast<std::int32_t>(3 * factor);

    for (std::uint32_t py = 0; py < picture.height; ++py) {
        const std::int64_t y0 = std::int64_t{py} * factor;
        // Inclusive end, cut at the page edge: the last block may hold fewer than factor rows, and
        // the average below divides by the pixels really summed.
        const std::int64_t y1 = std::min<std::int64_t>(y0 + factor, gray.height) - 1;
        for (std::uint32_t px = 0; px < picture.width; ++px) {
            const std::int64_t x0 = std::int64_t{px} * factor;
            const std::int64_t x1 = std::min<std::int64_t>(x0 + factor, gray.width) - 1;
            std::uint64_t sum = 0;
            for (std::int64_t y = y0; y <= y1; ++y) {
                const std::uint8_t* row = gray.pixels + static_cast<std::size_t>(y) * gray.stride;
                for (std::int64_t x = x0; x <= x1; ++x) sum += row[x];
            }
            const std::uint32_t level =
                static_cast<std::uint32_t>(sum / static_cast<std::uint64_t>((y1 - y0 + 1) * (x1 - x0 + 1)));
            // One pixel decides for the whole block, so a block straddling two tiles takes the
            // colour of the one under its centre.
            const Area area = areaAt((x0 + x1) / 2, (y0 + y1) / 2);
            Rgb colour{static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                       static_cast<std::uint8_t>(level)};
            switch (area) {
                case Area::NeverRead: {
                    const auto dim = static_cast<std::uint8_t>(level * 5 / 8);
                    colour = Rgb{dim, dim, dim};
                    break;
                }
                case Area::Blank: colour = Rgb{Mix(level, 0), Mix(level, 255), Mix(level, 0)}; break;
                case Area::Deciding: colour = Rgb{Mix(level, 255), Mix(level, 0), Mix(level, 0)}; break;
                case Area::NotReached: break;
            }
            if (area != Area::NeverRead && showBorders &&
                (HoldsBorder(x0, x1, grid.margin, grid.tileWidth, gridRight) ||
                 HoldsBorder(y0, y1, grid.margin, grid.tileHeight, gridBottom)))
                colour = kBorder;
            std::uint8_t* out = picture.rgb.data() + (std::size_t{py} * picture.width + px) * 3;
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
    // Frame the deciding tile, two reduced pixels thick.
    if (const KtoTileReport* tile = analysis.DecidingTile()) {
        // Page coordinates become picture coordinates. The right and bottom edges come from the
        // tile's last pixel, not the one after it: x 64 and width 64 at factor 3 give 21 to 42.
        // The clamp keeps writes inside rgb when a tile reaches past the page.
        const std::int64_t left = tile->x / factor, top = tile->y / factor;
        const std::int64_t right = std::min<std::int64_t>((tile->x + tile->width - 1) / factor, picture.width - 1);
        const std::int64_t bottom = std::min<std::int64_t>((tile->y + tile->height - 1) / factor, picture.height - 1);
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x) {
                // A tile reduced to four pixels or fewer in either direction is filled entirely
                // with the frame colour.
                const bool edge = x - left < 2 || right - x < 2 || y - top < 2 || bottom - y < 2;
                if (!edge) continue;
                std::uint8_t* out = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
                out[0] = kDecidingFrame.r;
                out[1] = kDecidingFrame.g;
                out[2] = kDecidingFrame.b;
            }
    }
    return picture;
}
