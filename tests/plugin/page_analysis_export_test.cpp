// kto_analyze_page: the grid and tiles it reports, and its verdict, against
// the detector that IsBlankPage runs.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Reports {
    std::vector<KtoTileReport> tiles;
    static void Collect(const KtoTileReport* tile, void* context) {
        static_cast<Reports*>(context)->tiles.push_back(*tile);
    }
};

struct TileRecorder final : TileObserver {
    std::vector<TileVerdict> tiles;
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

struct Page {
    std::int32_t width, height, stride, resolution;
    std::vector<std::uint8_t> bytes;
};

// Light noisy paper with a few dark specks placed at random.
Page RandomPage(std::mt19937& random) {
    std::uniform_int_distribution<int> size(0, 640), resolution(-5, 320), padding(0, 7), specks(0, 3);
    std::uniform_int_distribution<int> paper(235, 255);
    Page page{size(random), size(random), 0, resolution(random), {}};
    page.stride = page.width + padding(random);
    page.bytes.resize(static_cast<std::size_t>(page.stride) * page.height);
    for (auto& byte : page.bytes) byte = static_cast<std::uint8_t>(paper(random));
    for (int s = specks(random); s > 0 && page.width > 0 && page.height > 0; --s) {
        std::uniform_int_distribution<int> x(0, page.width - 1), y(0, page.height - 1);
        const int sx = x(random), sy = y(random);
        for (int dy = 0; dy < 5 && sy + dy < page.height; ++dy)
            for (int dx = 0; dx < 5 && sx + dx < page.width; ++dx)
                page.bytes[static_cast<std::size_t>(sy + dy) * page.stride + sx + dx] = 20;
    }
    return page;
}

}  // namespace

TEST(AnalyzePageExport, AgreesWithTheDetectorOnRandomPages) {
    std::mt19937 random(7001);
    Engine engine;
    for (int i = 0; i < 200; ++i) {
        const Page page = RandomPage(random);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(page.width) + "x" +
                     std::to_string(page.height) + " at " + std::to_string(page.resolution));
        const GrayPage view{page.bytes.data(), page.width, page.height, page.stride, page.resolution};
        TileRecorder recorder;
        const bool blank = AnalyzePage(view, &recorder);
        engine_channel::testing::ForgetLastPercent();
        EXPECT_EQ(DetectBlankPage(engine.State(), view.pixels, view.width, view.height, view.stride,
                                  view.resolution),
                  blank);

        Reports reports;
        KtoTileGrid grid{};
        EXPECT_EQ(kto_analyze_page(view.pixels, view.width, view.height, view.stride, view.resolution, &grid,
                                   Reports::Collect, &reports),
                  blank ? 1 : 0);
        EXPECT_EQ(kto_analyze_page(view.pixels, view.width, view.height, view.stride, view.resolution, nullptr,
                                   nullptr, nullptr),
                  blank ? 1 : 0);
        ASSERT_EQ(reports.tiles.size(), recorder.tiles.size());
        for (std::size_t t = 0; t < reports.tiles.size(); ++t) {
            const KtoTileReport& r = reports.tiles[t];
            const TileVerdict& v = recorder.tiles[t];
            EXPECT_EQ(r.x, v.x);
            EXPECT_EQ(r.y, v.y);
            EXPECT_EQ(r.width, v.width);
            EXPECT_EQ(r.height, v.height);
            EXPECT_EQ(r.mode, v.mode);
            EXPECT_EQ(r.threshold, v.threshold);
            EXPECT_EQ(r.dark, v.dark);
            EXPECT_EQ(r.bright, v.bright);
            EXPECT_EQ(r.blank, v.blank ? 1 : 0);
            // Each tile sits on the reported grid, in reading order.
            const std::int32_t column = static_cast<std::int32_t>(t) % grid.columns;
            const std::int32_t row = static_cast<std::int32_t>(t) / grid.columns;
            EXPECT_EQ(r.x, grid.margin + column * grid.tileWidth);
            EXPECT_EQ(r.y, grid.margin + row * grid.tileHeight);
        }
        if (blank) {
            EXPECT_EQ(reports.tiles.size(), static_cast<std::size_t>(grid.columns) * grid.rows);
        }
    }
}

// The example of page_analysis_export.h.
TEST(AnalyzePageExport, ReportsTheDocumentedA4Grid) {
    const std::vector<std::uint8_t> white(std::size_t{2480} * 3508, 255);
    KtoTileGrid grid{};
    EXPECT_EQ(kto_analyze_page(white.data(), 2480, 3508, 2480, 300, &grid, nullptr, nullptr), 1);
    EXPECT_EQ(grid.margin, 75);
    EXPECT_EQ(grid.tileWidth, 68);
    EXPECT_EQ(grid.tileHeight, 71);
    EXPECT_EQ(grid.columns, 35);
    EXPECT_EQ(grid.rows, 48);
}

TEST(AnalyzePageExport, RefusesArgumentsThatDescribeNoReadablePage) {
    const std::uint8_t pixels[16] = {};
    struct Case {
        const char* name;
        const std::uint8_t* pixels;
        std::int32_t width, height, stride, expected;
    };
    const Case cases[] = {
        {"negative width", pixels, -1, 4, 4, -1},
        {"negative height", pixels, 4, -1, 4, -1},
        {"stride below width", pixels, 4, 4, 3, -1},
        {"no pixels", nullptr, 4, 4, 4, -1},
        {"empty page without pixels", nullptr, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        KtoTileGrid grid{7, 7, 7, 7, 7};
        EXPECT_EQ(kto_analyze_page(c.pixels, c.width, c.height, c.stride, 300, &grid, Reports::Collect, &reports),
                  c.expected);
        EXPECT_TRUE(reports.tiles.empty());
        if (c.expected == -1) {
            EXPECT_EQ(grid.margin, 7) << "nothing written on refusal";
        }
    }
}
