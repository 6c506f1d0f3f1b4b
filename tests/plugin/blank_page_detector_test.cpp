// The blank-page detector: tile geometry, the judgement of a tile, progress
// and cancellation, and the fast scan against a plain per-pixel walk.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "lua_engine/engine.h"
#include "support/kernel_families.h"
#include "support/reference_detector.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A gray page in a buffer of exactly height * stride bytes.
struct Page {
    // The stride counts the padding bytes at the end of a row as well as the width. The resolution
    // stays writable because View() copies it on each call, so one set of pixels can be judged at
    // several resolutions.
    std::int32_t width, height, stride, resolution;
    std::vector<std::uint8_t> bytes;

    // Padding bytes start at the same level as the pixels. A width or height of 0 is allowed;
    // without padding such a page holds no bytes.
    Page(std::int32_t w, std::int32_t h, std::int32_t res, std::uint8_t level = 255, std::int32_t padding = 0)
        : width(w),
          height(h),
          stride(w + padding),
          resolution(res),
          bytes(static_cast<std::size_t>(h) * static_cast<std::size_t>(w + padding), level) {}

    // The view borrows the bytes, so it holds only while this Page lives and its vector is not
    // resized.
    GrayPage View() const { return GrayPage{bytes.data(), width, height, stride, resolution}; }
    // There is no bounds check. An x from width up to stride - 1 reaches the padding of row y.
    std::uint8_t& At(std::int32_t x, std::int32_t y) { return bytes[static_cast<std::size_t>(y) * stride + x]; }
    // The right and bottom edges are exclusive: Fill(10, 10, 30, 30, 0) darkens 20 x 20 pixels,
    // the last at (29, 29).
    void Fill(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint8_t level) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) At(x, y) = level;
    }
};

// The tiles the scan judged, in order.
struct TileRecorder : TileObserver {
    std::vector<TileVerdict> tiles;
    // Stores a copy, so the recorded tiles can be compared after the scan has returned.
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

void ExpectSameTiles(const std::vector<TileVerdict>& actual, const std::vector<TileVerdict>& expected) {
    // A failed ASSERT leaves only this helper, which is enough to keep the loop from indexing past
    // the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const TileVerdict& a = actual[i];
        const TileVerdict& e = expected[i];
        EXPECT_EQ(std::make_pair(a.x, a.y), std::make_pair(e.x, e.y));
        EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(e.width, e.height));
        EXPECT_EQ(a.mode, e.mode);
        EXPECT_EQ(a.threshold, e.threshold);
        EXPECT_EQ(a.dark, e.dark);
        EXPECT_EQ(a.bright, e.bright);
        EXPECT_EQ(a.blank, e.blank);
    }
}

// A page of fewer than 75 x 75 pixels at 300 dpi is one tile, the whole page.
// The levels are laid out in the order given.
Page SingleTilePage(std::int32_t width, std::int32_t height, const std::vector<std::pair<int, int>>& levelCounts) {
    Page page(width, height, 300);
    std::size_t at = 0;
    // Counts that add up to too much make at() throw instead of writing past the page, and counts
    // that add up to too little are caught by the check below. The page has no padding, so the
    // levels run on from row to row.
    for (auto [level, count] : levelCounts)
        for (int i = 0; i < count; ++i) page.bytes.at(at++) = static_cast<std::uint8_t>(level);
    EXPECT_EQ(at, page.bytes.size()) << "the levels must fill the page";
    return page;
}

TileVerdict JudgeSingleTile(const Page& page) {
    TileRecorder recorder;
    AnalyzePage(page.View(), &recorder);
    EXPECT_EQ(recorder.tiles.size(), 1u);
    // The count check above does not stop the function, and front() on an empty vector is
    // undefined, so a default verdict is returned in that case.
    return recorder.tiles.empty() ? TileVerdict{} : recorder.tiles.front();
}

class DetectorTest : public ::testing::Test {
protected:
    // The last percent sent outlives a test. The cancellation test at the end leaves 20 behind,
    // for example, and a following test would then lose its first "%20" message as a repeat.
    void SetUp() override { engine_channel::testing::ForgetLastPercent(); }
    Engine engine_;
};

}  // namespace

// The example of blank_page_detector.h.
TEST(TileGeometry, WhiteA4At300DpiHasTheDocumentedGrid) {
    const Page page(2480, 3508, 300);
    TileRecorder recorder;
    EXPECT_TRUE(AnalyzePage(page.View(), &recorder));
    // 35 tiles of 68 columns cover columns 75 to 2454, and 48 tiles of 71 rows cover rows 75 to
    // 3482. The 25 columns and 25 rows after them belong to no tile.
    ASSERT_EQ(recorder.tiles.size(), 35u * 48u);
    const TileVerdict& first = recorder.tiles.front();
    const TileVerdict& last = recorder.tiles.back();
    EXPECT_EQ(std::make_pair(first.x, first.y), std::make_pair(75, 75));
    EXPECT_EQ(std::make_pair(last.x, last.y), std::make_pair(2387, 3412));
    for (std::size_t i = 0; i < recorder.tiles.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const TileVerdict& tile = recorder.tiles[i];
        // Tiles arrive row by row from the left: tile 36 is column 1, row 1, and so starts at
        // (143, 146).
        const auto column = static_cast<std::int32_t>(i % 35), row = static_cast<std::int32_t>(i / 35);
        EXPECT_EQ(std::make_pair(tile.x, tile.y), std::make_pair(75 + column * 68, 75 + row * 71));
        EXPECT_EQ(std::make_pair(tile.width, tile.height), std::make_pair(68, 71));
        EXPECT_EQ(tile.mode, 255);
        EXPECT_EQ(tile.threshold, 1);
        EXPECT_EQ(tile.dark, 0u);
        EXPECT_EQ(tile.bright, 68u * 71u);
        EXPECT_TRUE(tile.blank);
    }
}

TEST(TileGeometry, OnlyTheTilesCountInTheA4MarginBands) {
    struct Case {
        const char* name;
        std::int32_t x0, y0, x1, y1;
        bool blank;
    };
    // Each black rectangle has exclusive right and bottom edges. The last tile row spans rows 3412
    // to 3482, so the band 3433-3482 darkens 50 of its 71 rows, while a band from 3483 on touches
    // no tile. The columns work alike, with the last tile at 2387 to 2454.
    const Case cases[] = {
        {"top margin rows 0-74", 0, 0, 2480, 75, true},
        {"left margin columns 0-74", 0, 0, 75, 3508, true},
        {"rows 3433-3482 in the last tile row", 0, 3433, 2480, 3483, false},
        {"rows 3483 on never read", 0, 3483, 2480, 3508, true},
        {"columns 2405-2454 in the last tile column", 2405, 0, 2455, 3508, false},
        {"columns 2455 on never read", 2455, 0, 2480, 3508, true},
    };
    Page page(2480, 3508, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one page, so the band of the previous case has to be wiped first.
        page.Fill(0, 0, 2480, 3508, 255);
        page.Fill(c.x0, c.y0, c.x1, c.y1, 0);
        EXPECT_EQ(AnalyzePage(page.View(), nullptr), c.blank);
    }
}

TEST(TileJudgement, ModeMustBeAtLeast160) {
    EXPECT_FALSE(JudgeSingleTile(SingleTilePage(20, 20, {{159, 400}})).blank);
    // The 50 pixels at 131 must not count as dark, since 50 / 350 is far above the limit of 0.05.
    // The threshold search therefore has to stay below them.
    const TileVerdict light = JudgeSingleTile(SingleTilePage(20, 20, {{160, 300}, {131, 50}, {200, 50}}));
    EXPECT_EQ(light.mode, 160);
    EXPECT_TRUE(light.blank);
}

TEST(TileJudgement, TiedModeIsTheBrighterLevel) {
    // Levels 180 and 155 tie at 200 pixels each. Had 155 won, the mode would be below 160 and the
    // tile not blank, so the verdict checks the tie as well.
    const TileVerdict tile = JudgeSingleTile(SingleTilePage(20, 21, {{180, 200}, {155, 200}, {170, 20}}));
    EXPECT_EQ(tile.mode, 180);
    EXPECT_EQ(tile.threshold, 1);  // nothing darker than 155: the search runs to the bottom
    EXPECT_EQ(tile.dark, 0u);
    EXPECT_TRUE(tile.blank);
}

TEST(TileJudgement, RatioOfExactlyOneTwentiethIsBlank) {
    // 20 / 400 is exactly 0.05 and still blank; moving one pixel over gives 21 / 399, about 0.053.
    // The threshold is 3 because the search, coming down, first finds more pixels in the three
    // levels below t than in the three from t up: levels 0-2 hold 20, levels 3-5 none.
    const TileVerdict atLimit = JudgeSingleTile(SingleTilePage(21, 20, {{0, 20}, {255, 400}}));
    EXPECT_EQ(atLimit.threshold, 3);
    EXPECT_EQ(std::make_pair(atLimit.dark, atLimit.bright), std::make_pair(20u, 400u));
    EXPECT_TRUE(atLimit.blank);
    const TileVerdict overLimit = JudgeSingleTile(SingleTilePage(21, 20, {{0, 21}, {255, 399}}));
    EXPECT_FALSE(overLimit.blank);
}

TEST(TileJudgement, PixelsAtTheThresholdCountAsDark) {
    // Dark levels 97-99 and one pixel at 100, under a plateau of 5 per level
    // over 101-132: the search stops at 100. Counting level 100 as dark makes
    // 21 / 404 > 0.05; as bright it would be 20 / 405, blank.
    std::vector<std::pair<int, int>> levels = {{97, 6}, {98, 5}, {99, 9}, {100, 1}};
    // The plateau keeps the search going down to 100. At t = 101, levels 98-100 hold 15 and levels
    // 101-103 also hold 15, and a tie does not stop it. At t = 100, levels 97-99 hold 20 against
    // 11. The plateau has to reach 132 because t = 130 compares levels 127-129 with 130-132.
    for (int level = 101; level <= 132; ++level) levels.push_back({level, 5});
    levels.push_back({160, 244});
    const TileVerdict tile = JudgeSingleTile(SingleTilePage(17, 25, levels));
    EXPECT_EQ(tile.mode, 160);
    EXPECT_EQ(tile.threshold, 100);
    EXPECT_EQ(std::make_pair(tile.dark, tile.bright), std::make_pair(21u, 404u));
    EXPECT_FALSE(tile.blank);
}

TEST(TileJudgement, SearchTriesThresholdTwoWithLevelMinusOneEmpty) {
    // Level 0: 3, level 2: 1, then a plateau of 4 per level over 5-132 that
    // stops the search nowhere above 2. At t = 2, c[-1] + c[0] + c[1] = 3
    // exceeds c[2] + c[3] + c[4] = 1, so the level-2 pixel counts as dark.
    std::vector<std::pair<int, int>> levels = {{0, 3}, {2, 1}};
    // At t = 3 the search meets a tie, 3 + 0 + 1 below against 0 + 0 + 4 from there up, and goes
    // on to 2. The tile holds 4 + 128 * 4 + 96 = 612 pixels, which is 18 x 34.
    for (int level = 5; level <= 132; ++level) levels.push_back({level, 4});
    levels.push_back({160, 96});
    const TileVerdict tile = JudgeSingleTile(SingleTilePage(18, 34, levels));
    EXPECT_EQ(tile.threshold, 2);
    EXPECT_EQ(tile.dark, 4u);
    EXPECT_TRUE(tile.blank);
}

TEST(PagesWithoutMargin, EmptyAndTinyPagesAreJudgedWithoutReadingOutside) {
    for (auto [width, height] : {std::pair{0, 0}, {0, 10}, {10, 0}, {1, 1}, {1, 500}, {500, 1}, {299, 4000}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Page page(width, height, 300);
        TileRecorder recorder;
        // A page without pixels counts as blank. The others are all white, so no dark tile ends
        // the scan early and the sum below can reach the whole area.
        EXPECT_TRUE(AnalyzePage(page.View(), &recorder));
        std::int64_t covered = 0;
        for (const TileVerdict& tile : recorder.tiles) {
            EXPECT_GT(tile.width, 0);
            EXPECT_GT(tile.height, 0);
            EXPECT_LE(tile.x + tile.width, width);
            EXPECT_LE(tile.y + tile.height, height);
            covered += std::int64_t{tile.width} * tile.height;
        }
        EXPECT_EQ(covered, std::int64_t{width} * height);  // without a margin every pixel is read
    }
}

TEST(PagesWithoutMargin, ResolutionBelow12IsJudgedAs300) {
    Page page(400, 400, 300);
    // The dark square near the corner makes a different margin or tile size show up in the verdict
    // or the tile counts, where plain white would look much the same.
    page.Fill(10, 10, 30, 30, 0);
    TileRecorder at300;
    const bool verdict300 = AnalyzePage(page.View(), &at300);
    for (std::int32_t resolution : {-5, 0, 1, 3, 4, 7, 8, 11}) {
        SCOPED_TRACE(resolution);
        page.resolution = resolution;
        TileRecorder recorder;
        EXPECT_EQ(AnalyzePage(page.View(), &recorder), verdict300);
        ExpectSameTiles(recorder.tiles, at300.tiles);
    }
}

TEST(FastScan, AgreesWithThePlainWalkOnRandomPagesInEveryFamily) {
    // The fixed seed makes one build draw the same pages on each run. Another compiler or standard
    // library may draw others, as neither the distributions nor the order of the constructor's
    // arguments below is fixed by the language.
    std::mt19937 random(20261222);
    // The ranges take in the edge cases: sizes start at 0, resolutions reach below 12, where 300
    // is used instead, and padding makes the stride differ from the width.
    std::uniform_int_distribution<int> size(0, 700);
    std::uniform_int_distribution<int> resolution(-2, 400);
    std::uniform_int_distribution<int> padding(0, 9);
    std::uniform_int_distribution<int> kind(0, 4);
    for (int i = 0; i < 300; ++i) {
        Page page(size(random), size(random), resolution(random), 255, padding(random));
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(page.width) + "x" +
                     std::to_string(page.height) + " at " + std::to_string(page.resolution));
        // Paper with noise, uniform rows of varying light levels, pages of one
        // level (light or dark), and a few dark specks or blots, so tiles and
        // rows of tiles fall on both sides of each shortcut.
        const int pageKind = kind(random);
        std::uniform_int_distribution<int> noise(pageKind == 0 ? 240 : 250, 255);
        const std::uint8_t pageLevel = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(120, 255)(random));
        for (std::int32_t y = 0; y < page.height; ++y) {
            const std::uint8_t rowLevel = static_cast<std::uint8_t>(noise(random));
            // The loop runs to the stride, so the padding gets levels of its own as well.
            for (std::int32_t x = 0; x < page.stride; ++x)
                page.At(x, y) = pageKind == 1   ? rowLevel
                                : pageKind == 2 ? 255
                                : pageKind == 4 ? pageLevel
                                                : static_cast<std::uint8_t>(noise(random));
        }
        // One-level pages get at most three specks, so that tiles of a single level remain among
        // them.
        std::uniform_int_distribution<int> specks(0, pageKind == 4 ? 3 : 40);
        // The size checks guard the distributions below: on an empty page their upper bound would
        // be -1, below the lower bound, which is not allowed.
        for (int s = specks(random); s > 0 && page.width > 0 && page.height > 0; --s) {
            std::uniform_int_distribution<int> x(0, page.width - 1), y(0, page.height - 1), level(0, 150);
            page.At(x(random), y(random)) = static_cast<std::uint8_t>(level(random));
        }
        bool expectedBlank = false;
        // The plain walk runs once per page, and its result is the yardstick for each
        // instruction-set family.
        const std::vector<TileVerdict> expected = ReferenceScan(page.View(), &expectedBlank);
        for (platform::InstructionSet family : kEveryFamily) {
            // A named object lives to the end of the loop body, so the scan falls within its
            // lifetime.
            FamilyLimit limit(family);
            SCOPED_TRACE(FamilyName(family));
            TileRecorder recorder;
            EXPECT_EQ(AnalyzePage(page.View(), &recorder), expectedBlank);
            // Comparing the lists also checks their length, so both scans must stop after the same
            // tile.
            ExpectSameTiles(recorder.tiles, expected);
        }
    }
}

TEST_F(DetectorTest, ReportsTwentyThenOneHundred) {
    const Page white(2480, 3508, 300);
    EXPECT_TRUE(DetectBlankPage(engine_.State(), white.bytes.data(), 2480, 3508, 2480, 300));
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:%20", "IsBlankPage:%100"}));
}

TEST_F(DetectorTest, FirstTileNotBlankEndsTheScan) {
    Page page(2480, 3508, 300);
    // Tile (75, 75) of 68 x 71 pixels ends before column 143 and row 146, so all of it is black.
    // The second blot must never be reached.
    page.Fill(75, 75, 143, 146, 0);  // the first tile
    page.Fill(2000, 3000, 2480, 3508, 0);
    TileRecorder recorder;
    EXPECT_FALSE(AnalyzePage(page.View(), &recorder));
    EXPECT_EQ(recorder.tiles.size(), 1u);
    EXPECT_FALSE(DetectBlankPage(engine_.State(), page.bytes.data(), 2480, 3508, 2480, 300));
    // The final 100 is sent even though the scan stopped after one of 1680 tiles.
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:%20", "IsBlankPage:%100"}));
}

TEST_F(DetectorTest, CancellationBeforeTheStartGivesFalseWithoutMessages) {
    const Page white(400, 400, 300);
    ASSERT_TRUE(engine_.CreateCancelEvent());
    ASSERT_TRUE(engine_.SignalCancelEvent());
    EXPECT_FALSE(DetectBlankPage(engine_.State(), white.bytes.data(), 400, 400, 400, 300));
    // The first report already finds the signal, so not even the 20 goes out.
    EXPECT_TRUE(engine_.Messages().empty());
    EXPECT_FALSE(IsCanceled());  // the probe reset the event
}

namespace {
// Lua calls a plain C function, which cannot capture the fixture, so the engine is passed through
// this variable. It must be set before the script calls SignalCancel.
Engine* signalTarget = nullptr;
int SignalCancelFromScript(lua_State*) {
    signalTarget->SignalCancelEvent();
    return 0;
}
}  // namespace

TEST_F(DetectorTest, CancellationDuringTheScanKeepsTheVerdictAndDropsTheLastReport) {
    const Page white(400, 400, 300);
    ASSERT_TRUE(engine_.CreateCancelEvent());
    signalTarget = &engine_;
    lua_register(engine_.State(), "SignalCancel", SignalCancelFromScript);
    // The wrapper records a message first and signals afterwards. The 20 is thus delivered, and
    // the probe before the 100 finds the signal. The local keeps the engine's own CallBack
    // reachable after the global is replaced.
    ASSERT_EQ(engine_.Run("local record = CallBack\n"
                          "function CallBack(m) record(m); SignalCancel() end"),
              "");
    // Only the last report is cancelled; by then the page has been judged, and that verdict is
    // returned.
    EXPECT_TRUE(DetectBlankPage(engine_.State(), white.bytes.data(), 400, 400, 400, 300));
    EXPECT_EQ(engine_.Messages(), Strings{"IsBlankPage:%20"});
    EXPECT_FALSE(IsCanceled());
}
