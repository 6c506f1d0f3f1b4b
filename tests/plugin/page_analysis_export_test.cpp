// kto_analyze_page and kto_analyze_page_tiles: the grid and tiles they
// report, and their verdicts, against the detector that IsBlankPage runs and
// against the plain reference walk.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "lua_engine/engine.h"
#include "support/reference_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Reports {
    std::vector<KtoTileReport> tiles;
    // The context pointer comes back as it was passed in, which lets a plain C callback reach this
    // object. The report is copied, so nothing depends on how long the tile pointer stays valid.
    static void Collect(const KtoTileReport* tile, void* context) {
        static_cast<Reports*>(context)->tiles.push_back(*tile);
    }
};

struct TileRecorder final : TileObserver {
    std::vector<TileVerdict> tiles;
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

struct Page {
    // The stride is in bytes and at least the width; what lies beyond the width in a row is
    // padding.
    std::int32_t width, height, stride, resolution;
    std::vector<std::uint8_t> bytes;
};

// Light noisy paper with a few dark specks placed at random.
Page RandomPage(std::mt19937& random) {
    // The ranges include the edge cases on purpose: sides of 0, which make an empty page, and
    // resolutions of 0 or below.
    std::uniform_int_distribution<int> size(0, 640), resolution(-5, 320), padding(0, 7), specks(0, 3);
    std::uniform_int_distribution<int> paper(235, 255);
    // Braces evaluate their initializers from left to right, so the draws come in a fixed order
    // and a seed gives the same pages on each run. The stride stays 0 until the width is known.
    Page page{size(random), size(random), 0, resolution(random), {}};
    page.stride = page.width + padding(random);
    page.bytes.resize(static_cast<std::size_t>(page.stride) * page.height);
    for (auto& byte : page.bytes) byte = static_cast<std::uint8_t>(paper(random));
    // The size checks come before the distributions below, whose range 0 to -1 would be invalid on
    // an empty page.
    for (int s = specks(random); s > 0 && page.width > 0 && page.height > 0; --s) {
        std::uniform_int_distribution<int> x(0, page.width - 1), y(0, page.height - 1);
        const int sx = x(random), sy = y(random);
        // Specks are 5 x 5 but are cut at the page edges: one starting at column 638 of a
        // 640-pixel row gets 2 columns.
        for (int dy = 0; dy < 5 && sy + dy < page.height; ++dy)
            for (int dx = 0; dx < 5 && sx + dx < page.width; ++dx)
                page.bytes[static_cast<std::size_t>(sy + dy) * page.stride + sx + dx] = 20;
    }
    return page;
}

// What kto_analyze_page_tiles reported, with a limit after which the
// visitor asks for no more (0: none).
struct Visits {
    std::vector<KtoTileReport> tiles;
    std::size_t wanted = 0;
    static int32_t Visit(const KtoTileReport* tile, void* context) {
        auto* visits = static_cast<Visits*>(context);
        visits->tiles.push_back(*tile);
        // The tile that reaches the limit has already been stored, so wanted = 5 yields exactly 5
        // reports. The return value 1 asks for no more and 0 for the next tile.
        return visits->wanted != 0 && visits->tiles.size() >= visits->wanted ? 1 : 0;
    }
};

// Paper with marks of every kind the scan treats apart: dark blocks (a mode
// below 160 when large), grey smudges (a ratio near the cut), uniform bands
// (the scan's shortcuts) and lone specks, anywhere, the last rows and
// columns included.
Page MarkedPage(std::mt19937& random) {
    Page page = RandomPage(random);
    // An empty page has no place for a mark, and the position distributions below need at least
    // one column and one row.
    if (page.width == 0 || page.height == 0) return page;
    std::uniform_int_distribution<int> marks(0, 8), kind(0, 3), level(0, 200), side(1, 90);
    std::uniform_int_distribution<int> x(0, page.width - 1), y(0, page.height - 1);
    for (int m = marks(random); m > 0; --m) {
        const int left = x(random), top = y(random), k = kind(random);
        // A band of kind 2 runs from its left end to the right edge and draws no random width, so
        // the kinds use up different numbers of draws.
        const int width = k == 2 ? page.width - left : side(random), height = side(random);
        // Kind 1 gives 200 + 0 / 8 = 200 up to 200 + 200 / 8 = 225, set on every third diagonal
        // only, which leaves paper between. Kinds 0 and 3 are both solid blocks of level 0 to 200.
        const auto value = static_cast<std::uint8_t>(k == 2 ? 250 : k == 1 ? 200 + level(random) / 8 : level(random));
        // Marks are clipped to the page, so a start at row 630 with a height of 90 on a 640-row
        // page fills 10 rows. Padding bytes are never marked.
        for (int row = top; row < std::min(page.height, top + height); ++row)
            for (int column = left; column < std::min(page.width, left + width); ++column)
                if (k != 1 || (row + column) % 3 == 0)
                    page.bytes[static_cast<std::size_t>(row) * page.stride + column] = value;
    }
    return page;
}

void ExpectSameTile(const KtoTileReport& reported, const TileVerdict& expected) {
    EXPECT_EQ(reported.x, expected.x);
    EXPECT_EQ(reported.y, expected.y);
    EXPECT_EQ(reported.width, expected.width);
    EXPECT_EQ(reported.height, expected.height);
    EXPECT_EQ(reported.mode, expected.mode);
    EXPECT_EQ(reported.threshold, expected.threshold);
    EXPECT_EQ(reported.dark, expected.dark);
    EXPECT_EQ(reported.bright, expected.bright);
    // The C report holds the flag as an integer, so the bool is mapped to exactly 1 or 0; another
    // nonzero value would fail.
    EXPECT_EQ(reported.blank, expected.blank ? 1 : 0);
}

}  // namespace

TEST(AnalyzePageTilesExport, EveryTileEqualsThePlainWalkAndTheVerdictTheDetectors) {
    std::mt19937 random(7013);
    Engine engine;
    int pagesWithTilesAfterTheDecidingOne = 0;
    for (int i = 0; i < 300; ++i) {
        const Page page = MarkedPage(random);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(page.width) + "x" +
                     std::to_string(page.height) + " at " + std::to_string(page.resolution));
        const GrayPage view{page.bytes.data(), page.width, page.height, page.stride, page.resolution};
        bool expectedBlank = false, stoppingBlank = false;
        // Two reference lists are needed: one goes on to the last tile, the other ends at the tile
        // that decides. Both must reach the same verdict before either can serve as the expected
        // value.
        const std::vector<TileVerdict> all = ReferenceScanAll(view, &expectedBlank);
        const std::vector<TileVerdict> toVerdict = ReferenceScan(view, &stoppingBlank);
        ASSERT_EQ(expectedBlank, stoppingBlank);
        // DetectBlankPage reports its progress through the engine, so the remembered percent is
        // cleared to start each page from the same state.
        engine_channel::testing::ForgetLastPercent();
        ASSERT_EQ(DetectBlankPage(engine.State(), view.pixels, view.width, view.height, view.stride, view.resolution),
                  expectedBlank);

        Visits every, stopping;
        KtoTileGrid grid{}, stoppingGrid{};
        EXPECT_EQ(kto_analyze_page_tiles(view.pixels, view.width, view.height, view.stride, view.resolution,
                                         KTO_SCAN_ALL_TILES, &grid, Visits::Visit, &every),
                  expectedBlank ? 1 : 0);
        EXPECT_EQ(kto_analyze_page_tiles(view.pixels, view.width, view.height, view.stride, view.resolution,
                                         KTO_SCAN_TO_VERDICT, &stoppingGrid, Visits::Visit, &stopping),
                  expectedBlank ? 1 : 0);
        // The product is formed in 64 bits. The grid describes the whole page even when the scan
        // stops early, which is why the stopping call below must report the same columns and rows.
        EXPECT_EQ(std::int64_t{grid.columns} * grid.rows, static_cast<std::int64_t>(all.size()));
        EXPECT_EQ(stoppingGrid.columns, grid.columns);
        EXPECT_EQ(stoppingGrid.rows, grid.rows);
        // An assertion rather than an expectation, because the loop indexes both lists with the
        // same counter and would read past the end of the shorter one.
        ASSERT_EQ(every.tiles.size(), all.size());
        for (std::size_t t = 0; t < all.size(); ++t) {
            SCOPED_TRACE("tile " + std::to_string(t));
            ExpectSameTile(every.tiles[t], all[t]);
        }
        ASSERT_EQ(stopping.tiles.size(), toVerdict.size());
        for (std::size_t t = 0; t < toVerdict.size(); ++t) ExpectSameTile(stopping.tiles[t], toVerdict[t]);
        // Counts pages on which the two scans really differ. If the generator changed so that few
        // pages had tiles after the deciding one, the comparison would show little, and the check
        // after the loop would fail.
        if (all.size() > toVerdict.size()) ++pagesWithTilesAfterTheDecidingOne;
    }
    // The marks leave tiles after the deciding one on most pages with content.
    EXPECT_GT(pagesWithTilesAfterTheDecidingOne, 100);
}

TEST(AnalyzePageTilesExport, AVisitorThatWantsNoMoreEndsTheReportsNotTheVerdict) {
    // White paper at 100 dpi (18 x 18 tiles of 20 x 20 pixels from 25, 25),
    // black from the fourth tile of the second row (the 21st) to the end.
    const std::int32_t side = 400;
    std::vector<std::uint8_t> pixels(std::size_t{side} * side, 255);
    // The first row of tiles covers y 25 to 44 and stays white. The 21st tile, 18 + 3, starts at x
    // = 25 + 2 * 20 = 65 and y = 45; columns 71 to 84 of rows 48 to 64 are black in it, 14 * 17 =
    // 238 of its 400 pixels, so it is the first that is not blank.
    for (std::int32_t y = 48; y < side; ++y)
        for (std::int32_t x = 71; x < side; ++x) pixels[static_cast<std::size_t>(y) * side + x] = 0;
    struct Case {
        std::int32_t scan;
        std::size_t wanted, reported;
    };
    // With a limit of 5 the reports end inside the white first row, yet the verdict is still 0, so
    // the scan must go on without the visitor. With a limit of 30 the full scan passes the
    // deciding tile, while the scan to the verdict ends at 21 before the limit is met.
    const Case cases[] = {
        {KTO_SCAN_ALL_TILES, 0, 324},  {KTO_SCAN_ALL_TILES, 5, 5},   {KTO_SCAN_ALL_TILES, 21, 21},
        {KTO_SCAN_ALL_TILES, 30, 30},  {KTO_SCAN_TO_VERDICT, 0, 21}, {KTO_SCAN_TO_VERDICT, 5, 5},
        {KTO_SCAN_TO_VERDICT, 30, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scan " + std::to_string(c.scan) + ", wanted " + std::to_string(c.wanted));
        Visits visits;
        visits.wanted = c.wanted;
        EXPECT_EQ(kto_analyze_page_tiles(pixels.data(), side, side, side, 100, c.scan, nullptr, Visits::Visit, &visits),
                  0);
        ASSERT_EQ(visits.tiles.size(), c.reported);
        // Tile 5 lies in the white row; tiles 21, 30 and 324 all lie in the black area.
        EXPECT_EQ(visits.tiles.back().blank, c.reported >= 21 ? 0 : 1);
    }
    // Grid and visitor are both optional, and the verdict must not depend on either.
    EXPECT_EQ(
        kto_analyze_page_tiles(pixels.data(), side, side, side, 100, KTO_SCAN_ALL_TILES, nullptr, nullptr, nullptr), 0);
}

TEST(AnalyzePageTilesExport, RefusesWhatDescribesNoPageAndUnknownScans) {
    // 16 bytes are exactly a 4 x 4 page without padding, so in each refused case with pixels one
    // other argument is what rules it out.
    const std::uint8_t pixels[16] = {};
    struct Case {
        const char* name;
        const std::uint8_t* pixels;
        std::int32_t width, height, stride, scan, expected;
    };
    const Case cases[] = {
        {"negative width", pixels, -1, 4, 4, KTO_SCAN_ALL_TILES, -1},
        {"stride below width", pixels, 4, 4, 3, KTO_SCAN_ALL_TILES, -1},
        {"no pixels", nullptr, 4, 4, 4, KTO_SCAN_TO_VERDICT, -1},
        {"unknown scan", pixels, 4, 4, 4, 2, -1},
        {"negative scan", pixels, 4, 4, 4, -1, -1},
        {"empty page without pixels", nullptr, 0, 0, 0, KTO_SCAN_ALL_TILES, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Visits visits;
        // The sevens are markers: a refused call must leave them in place. An accepted call may
        // overwrite them, so they are checked only when -1 is expected.
        KtoTileGrid grid{7, 7, 7, 7, 7};
        EXPECT_EQ(kto_analyze_page_tiles(c.pixels, c.width, c.height, c.stride, 300, c.scan, &grid, Visits::Visit,
                                         &visits),
                  c.expected);
        // This holds for the accepted case too: an empty page has no tiles and counts as blank, so
        // the result is 1 without a visit.
        EXPECT_TRUE(visits.tiles.empty());
        if (c.expected == -1) {
            EXPECT_EQ(grid.margin, 7) << "nothing written on refusal";
        }
    }
}

TEST(AnalyzePageExport, AgreesWithTheDetectorOnRandomPages) {
    std::mt19937 random(7001);
    Engine engine;
    for (int i = 0; i < 200; ++i) {
        const Page page = RandomPage(random);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(page.width) + "x" +
                     std::to_string(page.height) + " at " + std::to_string(page.resolution));
        const GrayPage view{page.bytes.data(), page.width, page.height, page.stride, page.resolution};
        TileRecorder recorder;
        // The C++ entry point with an observer supplies the expected tiles; the C export must
        // report the same ones in the same order.
        const bool blank = AnalyzePage(view, &recorder);
        engine_channel::testing::ForgetLastPercent();
        EXPECT_EQ(DetectBlankPage(engine.State(), view.pixels, view.width, view.height, view.stride, view.resolution),
                  blank);

        Reports reports;
        KtoTileGrid grid{};
        EXPECT_EQ(kto_analyze_page(view.pixels, view.width, view.height, view.stride, view.resolution, &grid,
                                   Reports::Collect, &reports),
                  blank ? 1 : 0);
        // Repeated without grid and visitor, to show that asking for reports does not alter the
        // verdict.
        EXPECT_EQ(kto_analyze_page(view.pixels, view.width, view.height, view.stride, view.resolution, nullptr, nullptr,
                                   nullptr),
                  blank ? 1 : 0);
        // Must hold before the loop, which reads both lists at the same index.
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
            // Tiles are numbered along the rows: with 35 columns tile 36 is column 1 of row 1, and
            // on the A4 grid it starts at x = 75 + 68 = 143 and y = 75 + 71 = 146. A grid without
            // columns causes no division by zero, as there is then no tile to loop over.
            const std::int32_t row = static_cast<std::int32_t>(t) / grid.columns;
            EXPECT_EQ(r.x, grid.margin + column * grid.tileWidth);
            EXPECT_EQ(r.y, grid.margin + row * grid.tileHeight);
        }
        // A blank verdict needs every tile looked at. Otherwise the scan may stop at the deciding
        // tile, so the number of reports is then not compared with the grid.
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
    // A quarter inch at 300 dpi. From there 35 tiles of 68 reach column 75 + 2380 = 2455 and 48
    // tiles of 71 reach row 75 + 3408 = 3483, so the grid ends 25 pixels short of both far edges.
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
    // A null pointer is refused only when the page has pixels to read: 4 x 4 gives -1, while 0 x 0
    // is accepted and blank.
    const Case cases[] = {
        {"negative width", pixels, -1, 4, 4, -1},           {"negative height", pixels, 4, -1, 4, -1},
        {"stride below width", pixels, 4, 4, 3, -1},        {"no pixels", nullptr, 4, 4, 4, -1},
        {"empty page without pixels", nullptr, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        // Filled with a value the test can recognise, so that a write made before the arguments
        // are refused would be noticed.
        KtoTileGrid grid{7, 7, 7, 7, 7};
        EXPECT_EQ(kto_analyze_page(c.pixels, c.width, c.height, c.stride, 300, &grid, Reports::Collect, &reports),
                  c.expected);
        EXPECT_TRUE(reports.tiles.empty());
        if (c.expected == -1) {
            EXPECT_EQ(grid.margin, 7) << "nothing written on refusal";
        }
    }
}
