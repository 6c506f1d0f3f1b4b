// The accuracy goals of page preparation on the labelled set, judged by the
// built module loaded at run time as blankpage loads it:
//   - the stage off hands over each page's own bytes, and the verdict is the module's;
//   - with preparation no content page is judged blank;
//   - with preparation at least 95 % of the blank sheets are judged blank;
//   - faint marks: without options a blank page is uncertain when they make
//     it so, and --sensitive judges content exactly the blank sheets whose
//     faint marks make --prepare's verdict uncertain, and no others;
//   - every note of the faint notes set (pencil and ink of levels 180-230 on
//     papers of 235-250) is judged content or uncertain without options, and
//     content with --sensitive.
// The content scenes are tests of their own (they run side by side); the
// blank sheets form one test, since their goal is a share of all of them.
#include "fixtures/faint_notes.h"
#include "fixtures/prepare_evaluation.h"
#include "host/prepare/detector_tiles.h"
#include "host/prepare/faint_marks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

ModuleJudge& Judge() {
    static std::unique_ptr<ModuleJudge> judge = [] {
        std::string error;
        std::unique_ptr<ModuleJudge> loaded = ModuleJudge::Load(KTO_MODULE_PATH, &error);
        if (!loaded) ADD_FAILURE() << "cannot load the module: " << error;
        return loaded;
    }();
    return *judge;
}

// The stage off: what it hands over is the page itself, and the module's
// verdict stays its verdict on the page's own bytes.
void ExpectOffIsTheModule(const LabelledSheet& sheet, const SheetOutcome& outcome) {
    EXPECT_TRUE(outcome.offHandsPageItself) << sheet.name;
    EXPECT_EQ(outcome.offBlank, outcome.moduleBlank) << sheet.name;
}

class ContentScene : public testing::TestWithParam<Scene> {};

TEST_P(ContentScene, StaysContentWithAndWithoutPreparation) {
    int sheets = 0;
    for (std::size_t i = 0; i < LabelledSet().size(); ++i) {
        const LabelledSheet& sheet = LabelledSet()[i];
        if (sheet.scene != GetParam()) continue;
        ASSERT_EQ(sheet.label, SheetLabel::Content);
        ++sheets;
        const SheetOutcome outcome = EvaluateSheet(Judge(), i);
        ASSERT_EQ(outcome.error, "") << sheet.name;
        ExpectOffIsTheModule(sheet, outcome);
        EXPECT_FALSE(outcome.moduleBlank) << sheet.name << ": the module itself must see the trap";
        EXPECT_FALSE(outcome.preparedBlank) << sheet.name << ": judged blank after --prepare";
        EXPECT_FALSE(outcome.fullBlank) << sheet.name << ": judged blank after --prepare with showthrough";
        EXPECT_FALSE(outcome.sensitiveBlank) << sheet.name << ": judged blank with --sensitive";
    }
    EXPECT_GE(sheets, 9);
}

INSTANTIATE_TEST_SUITE_P(Traps, ContentScene,
                         testing::Values(Scene::PageNumber, Scene::TypedLine, Scene::Signature, Scene::PencilMark,
                                         Scene::TickMark, Scene::TextWithHoles, Scene::DarkPhotoAtEdge,
                                         Scene::TextOnDarkPaper, Scene::ShowThroughFront),
                         [](const testing::TestParamInfo<Scene>& scene) {
                             std::string name = SceneName(scene.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(BlankSheets, AtLeast95PercentAreJudgedBlankWithPreparation) {
    Confusion module, prepared, full, sensitive;
    int moduleUncertain = 0, moduleFaint = 0, preparedUncertain = 0, preparedFaint = 0;
    for (std::size_t i = 0; i < LabelledSet().size(); ++i) {
        const LabelledSheet& sheet = LabelledSet()[i];
        if (sheet.label != SheetLabel::Blank) continue;
        const SheetOutcome outcome = EvaluateSheet(Judge(), i);
        ASSERT_EQ(outcome.error, "") << sheet.name;
        ExpectOffIsTheModule(sheet, outcome);
        module.Add(sheet.label, outcome.moduleBlank);
        prepared.Add(sheet.label, outcome.preparedBlank);
        full.Add(sheet.label, outcome.fullBlank);
        sensitive.Add(sheet.label, outcome.sensitiveBlank);
        if (!outcome.preparedBlank) std::printf("kept after --prepare: %s\n", sheet.name.c_str());
        // Faint marks are looked for on blank pages only, and make them uncertain.
        EXPECT_TRUE(outcome.moduleFaintTiles == 0 || (outcome.moduleBlank && outcome.moduleUncertain)) << sheet.name;
        EXPECT_TRUE(outcome.preparedFaintTiles == 0 || (outcome.preparedBlank && outcome.preparedUncertain))
            << sheet.name;
        moduleUncertain += outcome.moduleBlank && outcome.moduleUncertain;
        moduleFaint += outcome.moduleFaintTiles > 0;
        preparedUncertain += outcome.preparedBlank && outcome.preparedUncertain;
        preparedFaint += outcome.preparedFaintTiles > 0;
        if (outcome.moduleFaintTiles > 0)
            std::printf("faint marks without options: %s (%lld tiles)\n", sheet.name.c_str(),
                        static_cast<long long>(outcome.moduleFaintTiles));
        if (outcome.preparedFaintTiles > 0)
            std::printf("faint marks after --prepare: %s (%lld tiles)\n", sheet.name.c_str(),
                        static_cast<long long>(outcome.preparedFaintTiles));
        // --sensitive is --prepare with faint: it changes a verdict exactly
        // where faint marks made --prepare's blank verdict uncertain.
        EXPECT_EQ(outcome.sensitiveBlank, outcome.preparedBlank && outcome.preparedFaintTiles == 0) << sheet.name;
    }
    std::printf("%s\n%s\n%s\n%s", module.Table("without preparation").c_str(), prepared.Table("--prepare").c_str(),
                full.Table("--prepare with showthrough").c_str(), sensitive.Table("--sensitive").c_str());
    std::printf("blank sheets judged blank and uncertain: %d without options (%d for faint marks), %d with --prepare "
                "(%d for faint marks)\n",
                moduleUncertain, moduleFaint, preparedUncertain, preparedFaint);
    ASSERT_GE(module.Blanks(), 100);
    EXPECT_GE(prepared.BlankRecall(), 0.95);
    EXPECT_GE(full.BlankRecall(), prepared.BlankRecall());
    EXPECT_LT(module.BlankRecall(), 0.8) << "the set must hold sheets the module keeps without preparation";
}

// The faint notes set: without options every note is content or an
// uncertain blank; with --sensitive every note is content.
TEST(FaintNotes, EveryNoteIsFlaggedWithoutOptionsAndContentWithSensitive) {
    int content = 0, uncertain = 0, faint = 0, preparedContent = 0, sensitiveContent = 0;
    for (const FaintNoteSheet& sheet : FaintNotesSet()) {
        std::string error;
        FaintNoteFacts facts;
        const RecordPtr page = MakeFaintNoteSheet(sheet, &error, &facts);
        ASSERT_TRUE(page) << sheet.name << ": " << error;
        // The set holds what it says: notes of 180-230 on papers of 235-250.
        EXPECT_GE(facts.paperLevel, 235) << sheet.name;
        EXPECT_LE(facts.paperLevel, 250) << sheet.name;
        EXPECT_GE(facts.noteLevel, 180) << sheet.name;
        EXPECT_LE(facts.noteLevel, 230) << sheet.name;

        const blankpage::judge::Judgement judged = Judge().Judge(*page);
        ASSERT_TRUE(judged.status.ok()) << sheet.name << ": " << judged.status.message();
        blankpage::judge::PageEvidence evidence;
        ASSERT_TRUE(Judge().Evidence(*page, &evidence, &error)) << sheet.name << ": " << error;
        EXPECT_EQ(evidence.blank, judged.blank) << sheet.name << ": the evidence is of another verdict";
        EXPECT_TRUE(!judged.blank || evidence.uncertain) << sheet.name << ": judged blank and certain";

        blankpage::prepare::PrepareReport preparedReport, sensitiveReport;
        const RecordPtr prepared =
            blankpage::prepare::PreparePage(*page, blankpage::prepare::DefaultPrepareSteps(), &preparedReport);
        const blankpage::judge::Judgement preparedJudged = Judge().Judge(prepared ? *prepared : *page);
        blankpage::judge::PageEvidence preparedEvidence;
        ASSERT_TRUE(Judge().Evidence(prepared ? *prepared : *page, &preparedEvidence, &error)) << error;
        EXPECT_TRUE(!preparedJudged.blank || preparedEvidence.uncertain)
            << sheet.name << ": judged blank and certain with --prepare";
        const RecordPtr sensitive = blankpage::prepare::PreparePage(
            *page, blankpage::prepare::SensitiveSteps(blankpage::prepare::PrepareSteps{}), &sensitiveReport);
        ASSERT_TRUE(sensitiveReport.status.ok()) << sheet.name << ": " << sensitiveReport.status.message();
        ASSERT_TRUE(sensitive) << sheet.name << ": --sensitive handed over the page itself";
        const blankpage::judge::Judgement sensitiveJudged = Judge().Judge(*sensitive);
        EXPECT_FALSE(sensitiveJudged.blank) << sheet.name << ": judged blank with --sensitive";
        // Tile by tile: the stretch makes content exactly the tiles whose
        // faint marks made --prepare's blank verdict uncertain.
        if (preparedJudged.blank) {
            blankpage::judge::PageEvidence stretched;
            ASSERT_TRUE(Judge().Evidence(*sensitive, &stretched, &error, blankpage::judge::AnalysisDepth::AllTiles))
                << error;
            EXPECT_EQ(sensitiveReport.faintMarkTiles, preparedEvidence.faint.tiles) << sheet.name;
            EXPECT_EQ(stretched.contentTiles, preparedEvidence.faint.tiles) << sheet.name;
        }

        content += !judged.blank;
        uncertain += judged.blank && evidence.uncertain;
        faint += evidence.faint.tiles > 0;
        preparedContent += !preparedJudged.blank;
        sensitiveContent += !sensitiveJudged.blank;
        std::printf("%-36s paper %5.1f notes %5.1f: %-7s%s%s, --prepare %s, --sensitive %s (%lld tiles)\n",
                    sheet.name.c_str(), facts.paperLevel, facts.noteLevel, judged.blank ? "blank" : "content",
                    judged.blank && evidence.uncertain ? " (uncertain)" : "",
                    evidence.faint.tiles > 0
                        ? (" faint marks in " + std::to_string(evidence.faint.tiles) + " tiles").c_str()
                        : "",
                    preparedJudged.blank ? "blank" : "content", sensitiveJudged.blank ? "blank" : "content",
                    static_cast<long long>(sensitiveReport.faintMarkTiles));
    }
    const auto sheets = static_cast<int>(FaintNotesSet().size());
    std::printf("faint notes: %d sheets; without options %d content, %d blank and uncertain (%d for faint marks), "
                "%d blank and certain; --prepare %d content; --sensitive %d content\n",
                sheets, content, uncertain, faint, sheets - content - uncertain, preparedContent, sensitiveContent);
    EXPECT_GE(sheets, 30);
    EXPECT_EQ(content + uncertain, sheets);
    EXPECT_EQ(sensitiveContent, sheets);
    EXPECT_LT(content, sheets) << "the set must hold notes the module judges blank";
}

// The host's copy of the detector's grid (faint works on its tiles) against
// the grid and the tiles the module reports, in scan order (row by row), on
// pages with and without margin, at edge sizes and odd resolutions.
TEST(DetectorTiles, TheHostsGridIsTheModules) {
    const struct {
        std::int32_t width, height;
        std::uint32_t resolution;
    } cases[] = {
        {2480, 3508, 300}, {1240, 1754, 150}, {1654, 2339, 200}, {300, 300, 300}, {299, 1200, 300},
        {100, 100, 300},   {1, 1, 300},       {17, 900, 600},    {901, 3, 100},   {64, 64, 12},
        {64, 64, 11},      {50, 80, 0},       {400, 400, 100},   {640, 480, 72},  {333, 777, 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                     std::to_string(c.resolution));
        const std::vector<std::uint8_t> white(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height),
                                              255);
        KtoTileGrid grid{};
        std::vector<KtoTileReport> reported;
        const std::int32_t verdict = Judge().AnalyzePageTiles()(
            white.data(), c.width, c.height, c.width, static_cast<std::int32_t>(c.resolution), KTO_SCAN_ALL_TILES,
            &grid,
            [](const KtoTileReport* tile, void* context) {
                static_cast<std::vector<KtoTileReport>*>(context)->push_back(*tile);
                return std::int32_t{0};
            },
            &reported);
        ASSERT_EQ(verdict, 1);
        const blankpage::prepare::DetectorTiles tiles =
            blankpage::prepare::DetectorTilesOf(c.width, c.height, c.resolution);
        EXPECT_EQ(tiles.margin, grid.margin);
        EXPECT_EQ(tiles.tileWidth, grid.tileWidth);
        EXPECT_EQ(tiles.tileHeight, grid.tileHeight);
        EXPECT_EQ(tiles.columns, grid.columns);
        EXPECT_EQ(tiles.rows, grid.rows);
        ASSERT_EQ(reported.size(), static_cast<std::size_t>(tiles.columns) * static_cast<std::size_t>(tiles.rows));
        for (std::size_t k = 0; k < reported.size(); ++k) {
            const auto column = static_cast<std::int32_t>(k % static_cast<std::size_t>(tiles.columns));
            const auto row = static_cast<std::int32_t>(k / static_cast<std::size_t>(tiles.columns));
            ASSERT_EQ(reported[k].x, tiles.XOf(column)) << "tile " << k;
            ASSERT_EQ(reported[k].y, tiles.YOf(row)) << "tile " << k;
            ASSERT_EQ(reported[k].width, tiles.TileWidthAt(column)) << "tile " << k;
            ASSERT_EQ(reported[k].height, tiles.TileHeightAt(row)) << "tile " << k;
        }
    }
}

// FindFaintMarks as the rule says it, pixel by pixel and tile by tile.
blankpage::judge::FaintMarks FaintMarksReference(const BitmapData& gray,
                                                 const blankpage::judge::PageAnalysis& analysis) {
    blankpage::judge::FaintMarks faint;
    if (analysis.verdict != 1 || !analysis.complete || analysis.tiles.empty()) return faint;
    const blankpage::prepare::PaperEstimate paper = blankpage::prepare::FaintPaperOf(blankpage::prepare::GrayImage{
        gray.pixels, static_cast<std::int32_t>(gray.width), static_cast<std::int32_t>(gray.height),
        static_cast<std::int32_t>(gray.stride), blankpage::prepare::GeometryResolution(gray.resolution)});
    if (!paper.found) return faint;
    faint.looked = true;
    faint.depth = blankpage::prepare::FaintDepth(paper.spread);
    faint.paperLevel = paper.level;
    double bestShare = 0;
    for (std::size_t i = 0; i < analysis.tiles.size(); ++i) {
        const KtoTileReport& tile = analysis.tiles[i];
        if (tile.mode < blankpage::prepare::kLowestPaperMode) continue;
        std::uint64_t count = 0, sum = 0;
        for (std::int32_t y = tile.y; y < tile.y + tile.height; ++y)
            for (std::int32_t x = tile.x; x < tile.x + tile.width; ++x) {
                const int level = gray.pixels[static_cast<std::size_t>(y) * gray.stride + static_cast<std::size_t>(x)];
                if (level <= tile.mode - faint.depth) {
                    ++count;
                    sum += static_cast<std::uint64_t>(level);
                }
            }
        const std::uint64_t area = static_cast<std::uint64_t>(tile.width) * static_cast<std::uint64_t>(tile.height);
        if (!blankpage::prepare::HoldsFaintMarks(count, area)) continue;
        ++faint.tiles;
        const double share = static_cast<double>(count) / static_cast<double>(area);
        if (share <= bestShare) continue;
        bestShare = share;
        faint.index = i;
        faint.pixels = static_cast<std::uint32_t>(count);
        faint.levelsBelowPaper = static_cast<double>(tile.mode) - static_cast<double>(sum) / static_cast<double>(count);
    }
    return faint;
}

// A gray page of paper (a level or two of grain) with faint marks: boxes
// of levels 19 to 27 below it, 2 to largestBox pixels on a side.
RecordPtr FaintBoxesPage(std::mt19937& random, std::int32_t width, std::int32_t height, std::uint32_t dpi,
                         std::int32_t largestBox) {
    const auto paper = static_cast<int>(std::uniform_int_distribution<int>(240, 252)(random));
    RecordPtr page(new BitmapData);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(static_cast<std::size_t>(width) * height));
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
        pixels[i] = static_cast<std::uint8_t>(paper - static_cast<int>(random() % 3));
    for (int box = std::uniform_int_distribution<int>(1, 12)(random); box > 0; --box) {
        const auto level = static_cast<std::uint8_t>(paper - std::uniform_int_distribution<int>(19, 27)(random));
        const std::int32_t side = std::uniform_int_distribution<std::int32_t>(2, largestBox)(random);
        const std::int32_t x0 = std::uniform_int_distribution<std::int32_t>(0, width - side)(random);
        const std::int32_t y0 = std::uniform_int_distribution<std::int32_t>(0, height - side)(random);
        for (std::int32_t y = y0; y < y0 + side; ++y)
            for (std::int32_t x = x0; x < x0 + side; ++x)
                pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = level;
    }
    page->Init(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
               static_cast<std::uint32_t>(width), dpi, kFormatGray, 0, nullptr);
    return page;
}

// The evidence's count of faint marks (one pass of column counts, at most
// 255 rows at a time) against the plain reference: on painted pages of
// faint boxes, tiles of up to 475 rows among them, and on the faint notes.
TEST(FaintMarks, TheCountIsTheRulesPixelByPixel) {
    std::mt19937 random(24);
    const struct {
        std::int32_t width, height;
        std::uint32_t dpi;
    } sizes[] = {{400, 400, 100}, {827, 1169, 100}, {1900, 1900, 2000}, {300, 520, 72}, {1240, 1754, 150}};
    int withMarks = 0, compared = 0;
    std::uint32_t lastPixels = 0;  // the strongest tile's faint pixels on the last page compared
    auto compare = [&](const BitmapData& page, const std::string& name) {
        SCOPED_TRACE(name);
        blankpage::judge::PageAnalysis analysis;
        ASSERT_TRUE(blankpage::judge::AnalyzeRecord(Judge().AnalyzePageTiles(), page,
                                                    blankpage::judge::AnalysisDepth::AllTiles, &analysis)
                        .ok());
        const blankpage::judge::GrayPixelsOf gray(page);
        ASSERT_NE(gray.Get(), nullptr);
        const blankpage::judge::FaintMarks expected = FaintMarksReference(*gray.Get(), analysis);
        const blankpage::judge::FaintMarks& found = analysis.faint;
        EXPECT_EQ(found.looked, expected.looked);
        EXPECT_EQ(found.depth, expected.depth);
        EXPECT_EQ(found.tiles, expected.tiles);
        if (expected.tiles > 0) {
            EXPECT_EQ(found.index, expected.index);
            EXPECT_EQ(found.pixels, expected.pixels);
            EXPECT_DOUBLE_EQ(found.levelsBelowPaper, expected.levelsBelowPaper);
        }
        lastPixels = found.pixels;
        compared += expected.looked;
        withMarks += expected.tiles > 0;
    };
    for (const auto& size : sizes)
        for (int trial = 0; trial < 6; ++trial) {
            // Boxes up to a twentieth of the width, or a third (more than 255 rows on the largest tiles).
            const RecordPtr page =
                FaintBoxesPage(random, size.width, size.height, size.dpi, size.width / (trial % 2 == 0 ? 20 : 3));
            compare(*page, std::to_string(size.width) + " x " + std::to_string(size.height) + " at " +
                               std::to_string(size.dpi) + ", trial " + std::to_string(trial));
        }
    {
        // A box of 300 x 300 faint pixels inside one 475-row tile (columns of
        // more than 255 of them), of seven levels so that the paper stays the mode.
        const RecordPtr page = FaintBoxesPage(random, 1900, 1900, 2000, 2);
        const int paper = page->pixels[0];
        for (std::uint32_t y = 525; y < 825; ++y)
            for (std::uint32_t x = 525; x < 825; ++x)
                page->pixels[std::size_t{y} * page->stride + x] = static_cast<std::uint8_t>(paper - 24 - x % 7);
        compare(*page, "a box of 300 x 300 in one tile");
        EXPECT_EQ(lastPixels, 90000u);
    }
    for (const FaintNoteSheet& sheet : FaintNotesSet()) {
        if (sheet.dpi != 150) continue;
        std::string error;
        const RecordPtr page = MakeFaintNoteSheet(sheet, &error);
        ASSERT_TRUE(page) << error;
        compare(*page, sheet.name);
    }
    EXPECT_GE(compared, 20) << "most pages must be blank, with one paper";
    EXPECT_GE(withMarks, 10) << "the pages must hold faint marks";
}

}  // namespace
