// The faint step's stretch, StretchFaintMarks, against a plain per-pixel
// reference byte for byte: each pixel stretched by FaintStretchedLevel
// against its detector tile's mode (from the tile's own histogram, the
// brightest of a tie), tiles of a mode below 160 left, the pixels outside
// every tile against the page's paper; and PreparePage's faint step on a
// page of a faint note.
#include "host/prepare/faint_marks.h"
#include "host/prepare/prepare_page.h"
#include "prepare_pages.h"

#include "support/kernel_families.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

using namespace blankpage::prepare;

namespace {

struct Reference {
    std::vector<std::uint8_t> pixels;
    std::uint64_t changed = 0;
    std::int64_t markTiles = 0;
};

Reference StretchReference(const std::vector<std::uint8_t>& page, const DetectorTiles& tiles, int pagePaper,
                           int depth) {
    Reference result;
    result.pixels = page;
    const std::int32_t width = tiles.width;
    auto at = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
        return result
            .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    std::vector<bool> inTile(page.size(), false);
    for (std::int32_t row = 0; row < tiles.rows; ++row)
        for (std::int32_t column = 0; column < tiles.columns; ++column) {
            const std::int32_t x0 = tiles.XOf(column), y0 = tiles.YOf(row);
            const std::int32_t x1 = x0 + tiles.TileWidthAt(column), y1 = y0 + tiles.TileHeightAt(row);
            std::array<std::uint64_t, 256> counts{};
            for (std::int32_t y = y0; y < y1; ++y)
                for (std::int32_t x = x0; x < x1; ++x) {
                    ++counts[at(x, y)];
                    inTile[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)] = true;
                }
            int mode = 255;
            for (int level = 255; level >= 0; --level)
                if (counts[static_cast<std::size_t>(level)] > counts[static_cast<std::size_t>(mode)]) mode = level;
            if (mode < kLowestPaperMode) continue;
            std::uint64_t faint = 0;
            for (int level = 0; level <= mode - depth; ++level) faint += counts[static_cast<std::size_t>(level)];
            result.markTiles += HoldsFaintMarks(faint, static_cast<std::uint64_t>(x1 - x0) * (y1 - y0)) ? 1 : 0;
            for (std::int32_t y = y0; y < y1; ++y)
                for (std::int32_t x = x0; x < x1; ++x) {
                    const std::uint8_t stretched =
                        FaintStretchedLevel(at(x, y), static_cast<std::uint8_t>(mode), depth);
                    result.changed += stretched != at(x, y);
                    at(x, y) = stretched;
                }
        }
    if (pagePaper >= kLowestPaperMode)
        for (std::size_t i = 0; i < page.size(); ++i) {
            if (inTile[i]) continue;
            const std::uint8_t stretched =
                FaintStretchedLevel(result.pixels[i], static_cast<std::uint8_t>(pagePaper), depth);
            result.changed += stretched != result.pixels[i];
            result.pixels[i] = stretched;
        }
    return result;
}

// Paper of a level with grain, faint and dark marks, and here and there a
// dark block (a tile of a mode below 160).
std::vector<std::uint8_t> RandomPage(std::mt19937& random, std::int32_t width, std::int32_t height, int paper) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::uint8_t& level : page) level = static_cast<std::uint8_t>(std::max(0, paper - int(random() % 4)));
    for (int mark = std::uniform_int_distribution<int>(0, 30)(random); mark > 0; --mark) {
        const int below = std::uniform_int_distribution<int>(5, paper)(random);
        const std::int32_t side = std::uniform_int_distribution<std::int32_t>(1, std::max(2, width / 6))(random);
        const std::int32_t x0 = std::uniform_int_distribution<std::int32_t>(0, std::max(0, width - side))(random);
        const std::int32_t y0 = std::uniform_int_distribution<std::int32_t>(0, std::max(0, height - side))(random);
        for (std::int32_t y = y0; y < std::min(height, y0 + side); ++y)
            for (std::int32_t x = x0; x < std::min(width, x0 + side); ++x)
                page[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(paper - below);
    }
    return page;
}

}  // namespace

TEST(FaintStretch, EveryPixelIsStretchedAgainstItsTilesModeInEveryFamily) {
    std::mt19937 random(25);
    const struct {
        std::int32_t width, height;
        std::uint32_t resolution;
    } sizes[] = {{400, 400, 100}, {333, 517, 100}, {100, 100, 300}, {37, 1, 300}, {260, 180, 0}, {1, 1, 300}};
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (const auto& size : sizes)
            for (int trial = 0; trial < 8; ++trial) {
                const int paper = std::uniform_int_distribution<int>(trial == 0 ? 100 : 160, 255)(random);
                const int pagePaper = trial == 1 ? 150 : paper;  // a page paper under 160 leaves the margins
                const int depth = std::uniform_int_distribution<int>(kLeastFaintDepth, kMostFaintDepth)(random);
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " paper " +
                             std::to_string(paper) + " depth " + std::to_string(depth));
                std::vector<std::uint8_t> page = RandomPage(random, size.width, size.height, paper);
                const DetectorTiles tiles = DetectorTilesOf(size.width, size.height, size.resolution);
                const Reference expected = StretchReference(page, tiles, pagePaper, depth);
                FaintStretch stretch;
                ASSERT_TRUE(
                    StretchFaintMarks(page.data(), tiles, static_cast<std::uint8_t>(pagePaper), depth, &stretch).ok());
                ASSERT_EQ(page, expected.pixels);
                EXPECT_EQ(stretch.pixelsChanged, expected.changed);
                EXPECT_EQ(stretch.markTiles, expected.markTiles);
            }
    }
}

// The step through PreparePage: faint runs last, on the copy the paper step
// raised, and reports its depth and the tiles holding faint marks.
TEST(FaintStretch, PreparePageRunsFaintLastAndReportsIt) {
    // 400 x 400 at 100 dpi: tiles of 20 x 20 from (25, 25). Paper of 230
    // (raised by the paper step to 255), a pencil stroke 25 levels below it
    // filling 30 pixels of tile (6, 6).
    TestPage sheet(101.6, 101.6, 100, 230);
    BitmapData& page = sheet.Record();
    ASSERT_EQ(page.width, 400u);
    ASSERT_EQ(page.height, 400u);
    for (int i = 0; i < 30; ++i) page.pixels[static_cast<std::size_t>(145 + i / 20) * page.stride + 145 + i % 20] = 205;
    PrepareSteps steps = DefaultPrepareSteps();
    steps.faint = true;
    PrepareReport report;
    const RecordPtr copy = PreparePage(page, steps, &report);
    ASSERT_TRUE(report.status.ok()) << report.status.message();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(report.Of(PrepareStep::Faint).ran);
    EXPECT_EQ(report.faintDepth, kLeastFaintDepth);  // a paper of spread 0
    EXPECT_EQ(report.faintMarkTiles, 1);
    EXPECT_EQ(report.paperLevelAfter, 255);
    // The stroke, raised with the paper to 230, lies at 220 or below; the paper is white.
    EXPECT_EQ(copy->pixels[145 * 400 + 145], 230 - (255 - kLeastFaintDepth - kHighestStretchedMark));
    EXPECT_EQ(copy->pixels[10 * 400 + 10], 255);
    EXPECT_LE(copy->pixels[146 * 400 + 150], kHighestStretchedMark);
}
