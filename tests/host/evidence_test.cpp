// The evidence of every verdict through the built blankpage: pages made
// here whose deciding tile is known to the pixel, checked in the JSON
// (decided_by, content_tiles, tiles, uncertain) and the text; the uncertain
// rule at both sides of its limits, faint marks included; --review and
// --keep-uncertain; the explanation picture's legend; page.count, page.side
// and page.analysis() in engine scripts.
//
// The pages: 400 x 400 gray pixels at 100 dpi, white. The detector's grid
// there: a quarter inch (25 pixels) of margin, 18 x 18 tiles of 20 x 20
// pixels from (25, 25); tile (c, r) starts at 25 + 20c, 25 + 20r.
#include "fixtures/sample_writers.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kSide = 400, kDpi = 100, kTile = 20, kMargin = 25, kTiles = 18;

struct Mark {
    std::uint32_t column, row;  // the tile
    std::uint32_t pixels;       // how many pixels of it (row by row from its corner) take level
    std::uint16_t level;
};

SampleImage PageWith(const std::vector<Mark>& marks) {
    SampleImage image(kSide, kSide, 1, 8, 255);
    image.resolution = kDpi;
    for (const Mark& mark : marks)
        for (std::uint32_t i = 0; i < mark.pixels; ++i)
            image.At(kMargin + kTile * mark.column + i % kTile, kMargin + kTile * mark.row + i / kTile) = mark.level;
    return image;
}

std::string WritePage(const TempFolder& folder, const std::string& name, const std::vector<Mark>& marks) {
    const std::string path = folder.Path(name + ".png");
    std::string error;
    EXPECT_TRUE(WritePng(path, PageWith(marks), PngLayout{}, &error)) << error;
    return path;
}

// The JSON records of a run on files, one per page.
std::vector<Json> JsonRecords(const std::vector<std::string>& files, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--quiet", "--json"});
    options.insert(options.end(), files.begin(), files.end());
    const RunResult run = RunBlankpage(options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Json> records;
    for (const std::string& line : Lines(run.out)) records.push_back(Json::parse(line));
    return records;
}

}  // namespace

TEST(Evidence, TheDecidingTileOfPagesWhoseEvidenceIsKnown) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        bool blank;
        std::uint32_t column, row;  // decided_by
        Json mode, threshold, dark, bright, ratio;
        const char* why;
        int contentTiles;
        bool uncertain;
    };
    const Case cases[] = {
        // 30 black pixels of 400: dark / bright = 30 / 370.
        {"a tile with a known ratio",
         {{4, 5, 30, 0}},
         false,
         4,
         5,
         255,
         3,
         30,
         370,
         0.081081,
         "8.1 % dark pixels, more than 5 %",
         1,
         false},
        {"a paper level below 160",
         {{3, 2, 400, 140}},
         false,
         3,
         2,
         140,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "paper level 140 is below 160",
         1,
         false},
        // One mark, in the outermost row of tiles: an edge shadow or a staple rather than content.
        {"a mark in the last tile row",
         {{8, 17, 40, 0}},
         false,
         8,
         17,
         255,
         3,
         40,
         360,
         0.111111,
         "11.1 % dark pixels, more than 5 %",
         1,
         true},
        // 19 of 400: 19 / 381 = 0.0499, just within the cut; the closest of all tiles.
        {"a page near the cut",
         {{9, 9, 19, 0}, {2, 3, 3, 0}},
         true,
         9,
         9,
         255,
         3,
         19,
         381,
         0.049869,
         "closest to the cut: 4.99 % dark pixels, at most 5 %",
         0,
         true},
        // 21 of 400: 21 / 379 = 0.0554, just over it.
        {"a page just over the cut",
         {{9, 9, 21, 0}},
         false,
         9,
         9,
         255,
         3,
         21,
         379,
         0.055409,
         "5.5 % dark pixels, more than 5 %",
         1,
         false},
        {"white paper",
         {},
         true,
         0,
         0,
         255,
         1,
         0,
         400,
         0.0,
         "closest to the cut: 0.0 % dark pixels, at most 5 %",
         0,
         false},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(WritePage(folder, c.name, c.marks));
    // The module's evidence on the pages as scanned.
    const std::vector<Json> records = JsonRecords(files, {"--prepare=none"});
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Case& c = cases[i];
        const Json& record = records[i];
        SCOPED_TRACE(std::string(c.name) + ": " + record.dump());
        EXPECT_EQ(record["blank"], c.blank);
        EXPECT_EQ(record["tiles"], kTiles * kTiles);
        EXPECT_EQ(record["content_tiles"], c.contentTiles);
        EXPECT_EQ(record["uncertain"], c.uncertain);
        const Json& tile = record["decided_by"];
        ASSERT_TRUE(tile.is_object());
        const std::uint32_t x = kMargin + kTile * c.column, y = kMargin + kTile * c.row;
        EXPECT_EQ(tile["x"], x);
        EXPECT_EQ(tile["y"], y);
        EXPECT_EQ(tile["width"], kTile);
        EXPECT_EQ(tile["height"], kTile);
        // Millimetres to one decimal.
        EXPECT_NEAR(tile["x_mm"].get<double>(), x * 25.4 / kDpi, 0.05 + 1e-9);
        EXPECT_NEAR(tile["y_mm"].get<double>(), y * 25.4 / kDpi, 0.05 + 1e-9);
        EXPECT_EQ(tile["width_mm"], 5.1);
        EXPECT_EQ(tile["height_mm"], 5.1);
        EXPECT_EQ(tile["mode"], c.mode);
        EXPECT_EQ(tile["threshold"], c.threshold);
        EXPECT_EQ(tile["dark"], c.dark);
        EXPECT_EQ(tile["bright"], c.bright);
        if (c.ratio.is_null()) {
            EXPECT_TRUE(tile["ratio"].is_null());
        } else {
            EXPECT_NEAR(tile["ratio"].get<double>(), c.ratio.get<double>(), 1e-6);
        }
        EXPECT_EQ(tile["why"], c.why);
        EXPECT_EQ(record.size(), 18u) << "the 13 fields of every page, the 4 of the evidence and the file's hash";
    }
    // The text form carries the flag; a settled scan of the text run agrees
    // with the full scan of the JSON run.
    std::vector<std::string> arguments = {"--quiet"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const RunResult text = RunBlankpage(arguments);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], files[i] + ": page 1: " + (cases[i].blank ? "blank" : "content") +
                                (cases[i].uncertain ? " (uncertain)" : ""));
    EXPECT_TRUE(Contains(text.err, "2 of 6 pages uncertain")) << text.err;
    EXPECT_TRUE(Contains(text.err, files[2] + " page 1 (content), " + files[3] + " page 1 (blank)")) << text.err;
}

TEST(Evidence, TheUncertainRuleAtBothSidesOfItsLimits) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        bool blank, uncertain;
        bool faint = false;  // uncertain for its faint marks ("faint_marks" in the record)
    };
    const Case cases[] = {
        // A blank page: closest ratio at least 0.025 (half the cut) or not.
        {"blank, 10 of 400 dark (0.0256)", {{6, 6, 10, 0}}, true, true},
        {"blank, 9 of 400 dark (0.0230)", {{6, 6, 9, 0}}, true, false},
        // A page with content: at most two content tiles, all in the outermost row or column.
        {"one content tile in the first column", {{0, 7, 60, 0}}, false, true},
        {"two content tiles on two edges", {{0, 0, 60, 0}, {17, 9, 60, 0}}, false, true},
        {"three content tiles on the edges", {{0, 0, 60, 0}, {17, 9, 60, 0}, {5, 17, 60, 0}}, false, false},
        {"one at the edge, one inside", {{0, 3, 60, 0}, {1, 3, 60, 0}}, false, false},
        {"one content tile one tile inside", {{1, 1, 60, 0}}, false, false},
        {"a dark edge shadow tile (paper level 90)", {{17, 4, 400, 90}}, false, true},
        // The deciding tile inside, an edge tile after it: the rule needs every tile.
        {"the last row after an inner tile", {{4, 4, 60, 0}, {4, 17, 60, 0}}, false, false},
        // The deciding tile at the edge, a second edge tile at the end of the scan.
        {"the first row and the last", {{4, 0, 60, 0}, {4, 17, 60, 0}}, false, true},
        // Faint marks on a blank page (white paper of spread 0: D is 20): pixels
        // at least 20 below the tile's mode that, were they dark, would make
        // it content (20 x faint > 400 - faint), though the module sees no
        // dark pixel above level 220.
        {"blank, 20 of 400 faint, 25 below the paper", {{6, 6, 20, 230}}, true, true, true},
        {"blank, 19 of 400 faint", {{6, 6, 19, 230}}, true, false},
        {"blank, 20 of 400 exactly 20 below the paper", {{6, 6, 20, 235}}, true, true, true},
        {"blank, 20 of 400 only 19 below the paper", {{6, 6, 20, 236}}, true, false},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(WritePage(folder, c.name, c.marks));
    const std::vector<Json> records = JsonRecords(files);
    ASSERT_EQ(records.size(), std::size(cases));
    std::vector<std::string> arguments = {"--quiet"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const std::vector<std::string> lines = Lines(RunBlankpage(arguments).out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(records[i]["blank"], cases[i].blank);
        EXPECT_EQ(records[i]["uncertain"], cases[i].uncertain) << records[i].dump();
        EXPECT_EQ(Contains(lines[i], "(uncertain)"), cases[i].uncertain) << lines[i];
        EXPECT_EQ(records[i].contains("faint_marks"), cases[i].faint);
    }
    // The faint marks' record: the tile, its paper, their area and depth.
    const Json& faint = records[10]["faint_marks"];
    EXPECT_EQ(faint, Json::parse(R"({"x": 145, "y": 145, "width": 20, "height": 20, "x_mm": 36.8, "y_mm": 36.8,
                                     "width_mm": 5.1, "height_mm": 5.1, "paper_level": 255, "area_mm2": 1.29,
                                     "levels_below_paper": 25.0, "depth": 20, "tiles": 1})"));
    EXPECT_EQ(records[10]["decided_by"]["why"],
              "closest to the cut: 0.0 % dark pixels, at most 5 %; faint marks at 36.8, 36.8 mm: 1.3 square mm, 25 "
              "levels below the paper (255), in 1 tile");
}

TEST(Evidence, ReviewGetsTheUncertainPagesAndKeepUncertainKeepsTheBlankOnes) {
    TempFolder folder;
    // A multi-page TIFF: content, blank near the cut (uncertain), white, a mark at the edge (uncertain).
    std::vector<TiffPage> pages;
    for (const std::vector<Mark>& marks :
         std::vector<std::vector<Mark>>{{{5, 5, 200, 0}}, {{6, 6, 12, 0}}, {}, {{17, 8, 60, 0}}}) {
        TiffPage page;
        page.image = PageWith(marks);
        pages.push_back(page);
    }
    const std::string input = folder.Path("stack.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(input, pages, &error)) << error;
    auto pageCount = [](const std::string& path) {
        // Pages of a TIFF output: each page's judged JSON record.
        const RunResult run = RunBlankpage({"--quiet", "--json", path});
        return Lines(run.out).size();
    };
    struct Case {
        const char* name;
        bool keep;
        std::size_t kept, blank;
        const char* removedSummary;
    };
    const Case cases[] = {
        {"without --keep-uncertain", false, 2, 2, "removed 2 blank pages: "},
        {"with --keep-uncertain", true, 3, 1, "removed 1 blank page: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clean = folder.Path(std::string(c.keep ? "keep" : "plain") + "-clean.tif");
        const std::string blanks = folder.Path(std::string(c.keep ? "keep" : "plain") + "-blank.tif");
        const std::string review = folder.Path(std::string(c.keep ? "keep" : "plain") + "-review.pdf");
        std::vector<std::string> arguments = {"--quiet", "--remove-blank", clean,  "--blank-pages",
                                              blanks,    "--review",       review, input};
        if (c.keep) arguments.insert(arguments.begin(), "--keep-uncertain");
        const RunResult run = RunBlankpage(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Lines(run.out),
                  (std::vector<std::string>{input + ": page 1: content", input + ": page 2: blank (uncertain)",
                                            input + ": page 3: blank", input + ": page 4: content (uncertain)"}));
        EXPECT_EQ(pageCount(clean), c.kept);
        EXPECT_EQ(pageCount(blanks), c.blank);
        EXPECT_EQ(pageCount(review), 2u);
        EXPECT_TRUE(Contains(run.err, std::string("blankpage: ") + c.removedSummary)) << run.err;
        EXPECT_TRUE(Contains(run.err, "wrote " + review + ": 2 pages (" + input + " page 2, " + input + " page 4)"))
            << run.err;
        EXPECT_TRUE(Contains(run.err, "2 of 4 pages uncertain")) << run.err;
        EXPECT_EQ(Contains(run.err, "(--keep-uncertain): " + input + " page 2"), c.keep) << run.err;
    }
    // --keep-uncertain only makes sense with --remove-blank.
    const RunResult alone = RunBlankpage({"--keep-uncertain", input});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_TRUE(Contains(alone.err, "give --remove-blank too")) << alone.err;
}

TEST(Evidence, ThePictureCarriesItsLegend) {
    TempFolder folder;
    const std::string content = WritePage(folder, "content", {{4, 5, 30, 0}});
    const std::string blank = WritePage(folder, "blank", {{6, 6, 12, 0}});
    const std::string pictures = folder.Path("pictures");
    const RunResult run = RunBlankpage(
        {"--quiet", "--json", "--explain", pictures, "--explain-scale", "1", "--explain-pages", "1", content, blank});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Json record = Json::parse(lines[i]);
        const std::string picture = pictures + (i == 0 ? "/content-p1.png" : "/blank-p1.png");
        SCOPED_TRACE(picture);
        ASSERT_EQ(record["explain"]["picture"], picture);
        OpenResult opened = OpenScanFile(picture, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        const PageRecord image = opened.file->ReadPage(0).record;
        ASSERT_NE(image, nullptr);
        // Full resolution: the page part is the page's own size; the legend
        // fills the rows below it.
        ASSERT_GE(image->width, kSide);
        ASSERT_GT(image->height, kSide + 200);
        auto colourAt = [&](std::uint32_t x, std::uint32_t y) {
            return std::array<int, 3>{image->GetRed(x, y), image->GetGreen(x, y), image->GetBlue(x, y)};
        };
        // The deciding tile's frame, at the tile's own pixels.
        const std::array<int, 3> frame = i == 0 ? std::array<int, 3>{220, 0, 0} : std::array<int, 3>{0, 90, 220};
        const std::uint32_t column = i == 0 ? 4 : 6, row = i == 0 ? 5 : 6;
        EXPECT_EQ(colourAt(kMargin + kTile * column, kMargin + kTile * row + 10), frame);
        // The legend: the five swatches, each beside a line of black text.
        std::map<std::array<int, 3>, std::uint32_t> swatchRows;
        std::size_t textPixels = 0, pageColoured = 0;
        for (std::uint32_t y = kSide; y < image->height; ++y)
            for (std::uint32_t x = 0; x < image->width; ++x) {
                const auto colour = colourAt(x, y);
                if (x < 40) ++swatchRows[colour];
                textPixels += x >= 50 && colour == std::array<int, 3>{0, 0, 0};
            }
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) pageColoured += colourAt(x, y) == std::array<int, 3>{0, 0, 0};
        const std::array<int, 3> swatches[] = {{159, 159, 159}, {191, 255, 191}, {255, 216, 191}, {90, 110, 160}};
        for (const auto& swatch : swatches) EXPECT_GT(swatchRows[swatch], 50u) << swatch[0] << "," << swatch[1];
        EXPECT_GT(swatchRows[frame], 50u);
        EXPECT_GT(textPixels, 2000u) << "the legend's words and the deciding tile's facts";
        EXPECT_EQ(pageColoured, 0u) << "black stays in the legend: the page's black is tinted";
    }
    // --explain-pages 1 of each file: both are page 1; a page 2 would not be drawn.
    EXPECT_EQ(FilesIn(pictures), (std::vector<std::string>{"blank-p1.png", "content-p1.png"}));
}

// The report's pictures are written on threads of their own: one that
// cannot be written is still told, fails the run, and loses its link.
TEST(Evidence, AReportPictureThatCannotBeWrittenIsToldAndLeftUnlinked) {
    TempFolder folder;
    const std::string content = WritePage(folder, "content", {{4, 5, 30, 0}});
    const std::string blank = WritePage(folder, "blank", {{6, 6, 12, 0}});
    const std::string report = folder.Path("report.html");
    // Folders in the place of two of the pictures: no file can replace them.
    const std::string pictures = folder.Path("report_files");
    for (const std::string& taken : {pictures, pictures + "/content-p1.png", pictures + "/blank-p1.thumb.png"})
        ASSERT_TRUE(std::filesystem::create_directory(taken)) << taken;
    const RunResult run = RunBlankpage({"--quiet", "--force", "--report", report, content, blank});
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_TRUE(Contains(run.err, pictures + "/content-p1.png: not a regular file")) << run.err;
    EXPECT_TRUE(Contains(run.err, pictures + "/blank-p1.thumb.png: not a regular file")) << run.err;
    const std::string html = ReadWholeFile(report);
    EXPECT_FALSE(Contains(html, "report_files/content-p1.png")) << html;
    EXPECT_FALSE(Contains(html, "report_files/blank-p1.thumb.png")) << html;
    for (const char* written : {"content-p1.thumb.png", "blank-p1.png"}) {
        EXPECT_TRUE(Contains(html, std::string("report_files/") + written)) << written;
        EXPECT_GT(std::filesystem::file_size(pictures + "/" + written), 100u) << written;
    }
}

TEST(Evidence, ScriptsSeeTheSideTheCountAndTheAnalysis) {
    TempFolder folder;
    std::vector<TiffPage> pages;
    for (const std::vector<Mark>& marks : std::vector<std::vector<Mark>>{
             {{4, 5, 30, 0}}, {}, {{3, 2, 400, 140}}, {{8, 17, 40, 0}}, {{2, 3, 3, 0}}, {{6, 6, 20, 230}}}) {
        TiffPage page;
        page.image = PageWith(marks);
        pages.push_back(page);
    }
    const std::string input = folder.Path("duplex.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(input, pages, &error)) << error;
    const std::string script = folder.Path("engine.lua");
    WriteWholeFile(script, R"lua(
function CallBack(message) blankpage.Message(message) end
asked = 0
function JudgePage(page)
    local facts = {page.number, page.count, page.side}
    if page.number ~= 2 then
        local a = page.analysis()
        local again = page.analysis()
        assert(a.blank == again.blank and a.decided_by.why == again.decided_by.why)
        asked = asked + 1
        local d = a.decided_by
        facts[#facts + 1] = tostring(a.blank)
        facts[#facts + 1] = tostring(a.uncertain)
        facts[#facts + 1] = a.content_tiles .. "/" .. a.tiles
        facts[#facts + 1] = d.x .. "," .. d.y .. " " .. d.x_mm .. "mm " .. d.mode .. " " .. tostring(d.threshold)
        facts[#facts + 1] = tostring(d.ratio) .. " " .. d.why
        local f = a.faint_marks
        if f then
            facts[#facts + 1] = f.x .. "," .. f.y .. " " .. f.x_mm .. "mm " .. f.paper_level .. " " .. f.area_mm2 ..
                " " .. f.levels_below_paper .. " " .. f.depth .. " " .. f.tiles
        end
    end
    blankpage.Log(table.concat(facts, " | "))
    page.bitmap:Delete()
    if page.number == 5 then blankpage.Log("after delete: " .. tostring(page.analysis())) end
    return page.number % 2 == 0
end
)lua");
    const RunResult run = RunBlankpage({"--quiet", "--json", "--script", script, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "1 | 6 | front | false | false | 1/324 | 105,125 26.7mm 255 3 | 0.081081 8.1 % dark "
                  "pixels, more than 5 %",
                  "2 | 6 | back",
                  "3 | 6 | front | false | false | 1/324 | 85,65 21.6mm 140 nil | nil paper level 140 "
                  "is below 160",
                  "4 | 6 | back | false | true | 1/324 | 185,365 47mm 255 3 | 0.111111 11.1 % dark "
                  "pixels, more than 5 %",
                  "5 | 6 | front | true | false | 0/324 | 65,85 16.5mm 255 3 | 0.007557 closest to the "
                  "cut: 0.8 % dark pixels, at most 5 %",
                  "after delete: nil",
                  // Faint marks: blank, uncertain, and where they are.
                  "6 | 6 | back | true | true | 0/324 | 25,25 6.4mm 255 1 | 0 closest to the cut: 0.0 % dark "
                  "pixels, at most 5 %; faint marks at 36.8, 36.8 mm: 1.3 square mm, 25 levels below the paper "
                  "(255), in 1 tile | 145,145 36.8mm 255 1.29 25 20 1",
                  // The script called page 4 blank; its evidence says content at the edge.
                  "blankpage: 2 of 6 pages uncertain (the verdict rests on little): " + input + " page 4 (blank), " +
                      input + " page 6 (blank)"}))
        << run.err;
}

TEST(Evidence, TheExampleScriptsApplyTheirPolicies) {
    TempFolder folder;
    // A duplex stack: a blank front, its blank back, a written front, its
    // blank back; then a separator sheet (dark all over), a blank page, a
    // blank page.
    std::vector<TiffPage> pages;
    SampleImage separator(kSide, kSide, 1, 8, 60);
    separator.resolution = kDpi;
    for (const SampleImage& image : {PageWith({}), PageWith({}), PageWith({{5, 5, 200, 0}}), PageWith({}), separator,
                                     PageWith({}), PageWith({})}) {
        TiffPage page;
        page.image = image;
        pages.push_back(page);
    }
    const std::string input = folder.Path("stack.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(input, pages, &error)) << error;
    struct Case {
        const char* script;
        std::vector<const char*> verdicts;
        const char* log;
    };
    const Case cases[] = {
        {"remove-blank-backs.lua", {"content", "blank", "content", "blank", "content", "blank", "content"}, ""},
        {"keep-after-separator.lua",
         {"blank", "blank", "content", "blank", "content", "content", "blank"},
         ": page 6: blank, kept: it follows a separator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const RunResult run =
            RunBlankpage({"--quiet", "--script", std::string(kExamplesFolder) + "/" + c.script, input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), c.verdicts.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, lines[i].find(" (uncertain)")),
                      input + ": page " + std::to_string(i + 1) + ": " + c.verdicts[i]);
        EXPECT_TRUE(Contains(run.err, c.log)) << run.err;
    }
}
