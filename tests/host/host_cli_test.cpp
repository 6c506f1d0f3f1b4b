// blankpage end to end: the built program with the real module, on the
// examples and on files of every variant made here, its outputs, engine
// scripts, cancellation, bad input (files of hostile_files.h) and usage errors.
#include "fixtures/hostile_files.h"
#include "fixtures/variant_catalog.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;

using namespace std::chrono_literals;

namespace {

// Joins by plain text, so it also takes a whole verdict such as "letter-bw-g4.tif: page 1: blank":
// the host prints the path as it was given, and the prefix turns the short text into the full
// expected line.
std::string Example(const std::string& name) { return std::string(kExamplesFolder) + "/" + name; }

// A folder in folder holding only an empty folder: its path.
std::string FolderOfFolders(const TempFolder& folder, const std::string& name) {
    // Creates both levels at once; the inner folder stays empty, so a search for scans finds a
    // folder but no file.
    std::filesystem::create_directories(folder.Path(name + "/inner"));
    return folder.Path(name);
}

// The value of "key": in a JSON line, as its raw text (a number, true,
// false, null or a quoted string), "" when absent. Enough for the flat
// fields the host writes.
std::string JsonField(const std::string& line, const std::string& key) {
    // The quotes and colon belong to the marker, so asking for "page" does not stop at "pages".
    // The search ignores nesting and takes the first match, so a key that also occurs inside a
    // nested object is found there if that object comes earlier in the line.
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    std::size_t start = at + marker.size(), end = start;
    if (line[start] == '"') {
        // The value ends at the next quote, with no handling of escapes, and keeps both quotes,
        // which is why expected strings in the tests are written with quotes of their own.
        end = line.find('"', start + 1) + 1;
    } else if (line[start] == '{') {
        // Returns a nested object whole by counting braces, so the result can be passed to
        // JsonField again. For {"a":{"b":1}} the depth goes 1, 2, 1, 0 and the value ends after
        // the last brace. Braces inside quoted strings would be counted too.
        int depth = 0;
        for (end = start; end < line.size(); ++end) {
            depth += line[end] == '{' ? 1 : line[end] == '}' ? -1 : 0;
            if (depth == 0) {
                ++end;
                break;
            }
        }
    } else {
        while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    }
    // For {"page":3,"blank":true} and the key page, start is at the 3 and end at the comma, which
    // gives "3". An array would be cut at its first comma.
    return line.substr(start, end - start);
}

// The pages of a TIFF file as the host decodes them.
std::vector<PageRecord> DecodeAll(const std::string& path) {
    // A file that cannot be opened gives an empty list, so callers check the size before they
    // index into it.
    std::vector<PageRecord> pages;
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    if (opened.file == nullptr) return pages;
    // The record is stored without a look at the page's status, so the list has one entry per page
    // and an index here is the page number less one.
    for (std::uint32_t i = 0; i < opened.file->PageCount(); ++i) pages.push_back(opened.file->ReadPage(i).record);
    return pages;
}

// Compares the colours read through the getters, not the stored rows, so row padding and the order
// of palette entries make no difference. Resolution is not compared; the tests that care check it
// on their own.
bool SamePixels(const BitmapData& a, const BitmapData& b) {
    // Equal sizes are settled first because the loops run over a's width and height and read b at
    // the same positions.
    if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            if (a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) ||
                a.GetBlue(x, y) != b.GetBlue(x, y))
                return false;
    return true;
}

// Asks libtiff directly, since what matters here is how the page is stored and not what it decodes
// to. The page counts from 0. A file or page that cannot be reached gives 0, which matches none of
// the compressions the tests expect.
std::uint16_t CompressionOfPage(const std::string& path, std::uint32_t page) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    std::uint16_t compression = 0;
    if (tif != nullptr && TIFFSetDirectory(tif, page) == 1) TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (tif != nullptr) TIFFClose(tif);
    return compression;
}

// One entry per page, in the order of ExampleFiles and then of the pages within each file: 1 + 2 +
// 4 + 1 = 8. The tests compare by position, so a change to one list needs the same change in the
// other.
const std::vector<std::string> kExampleVerdicts = {
    "blank-gray-noisy.png: page 1: blank",   "flyer-color-duplex.tif: page 1: content",
    "flyer-color-duplex.tif: page 2: blank", "letter-bw-g4.tif: page 1: content",
    "letter-bw-g4.tif: page 2: content",     "letter-bw-g4.tif: page 3: blank",
    "letter-bw-g4.tif: page 4: content",     "memo-gray-noisy.png: page 1: content",
};

// The order is part of the contract with kExampleVerdicts, because the host's output is checked
// line by line against it.
std::vector<std::string> ExampleFiles() {
    return {Example("blank-gray-noisy.png"), Example("flyer-color-duplex.tif"), Example("letter-bw-g4.tif"),
            Example("memo-gray-noisy.png")};
}

}  // namespace

TEST(Blankpage, JudgesTheExamples) {
    const RunResult run = RunBlankpage(ExampleFiles());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // An assertion that stops the test, because the loop below indexes the expected verdicts by
    // the number of lines printed.
    ASSERT_EQ(lines.size(), kExampleVerdicts.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], Example(kExampleVerdicts[i]));
    // The module's announcement is not shown without --verbose.
    EXPECT_FALSE(Contains(run.err, "registered")) << run.err;
}

// "registered - Blank page detection plug-in": once on standard error with
// --verbose (from the first worker only when several judge), never on
// standard output, not at all by default or when --quiet is given too.
TEST(Blankpage, TheModuleAnnouncesItselfOnlyWithVerbose) {
    // The line end is part of the text, so an announcement with anything added after it would not
    // be counted.
    const std::string announcement = "registered - Blank page detection plug-in\n";
    // Options to put before the example files, and how many announcements standard error must then
    // hold.
    struct Case {
        std::vector<std::string> options;
        std::size_t announcements;
    };
    // The pair with both options in either order shows that --quiet wins whatever comes last; the
    // case with three jobs shows that more workers do not repeat the line.
    const Case cases[] = {
        {{}, 0},
        {{"--verbose"}, 1},
        {{"--verbose", "--jobs", "3"}, 1},
        {{"--verbose", "--quiet"}, 0},
        {{"--quiet", "--verbose"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        for (const std::string& file : ExampleFiles()) arguments.push_back(file);
        // Safe for the case without options too: the files have been appended by now, so the first
        // argument is then the first example's path.
        SCOPED_TRACE(arguments.front());
        const RunResult run = RunBlankpage(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Lines(run.out).size(), kExampleVerdicts.size()) << run.out;
        // Counts occurrences rather than testing for one, since a second announcement from another
        // worker is just what the case with --jobs must catch.
        std::size_t shown = 0;
        for (std::size_t at = run.err.find(announcement); at != std::string::npos;
             at = run.err.find(announcement, at + 1))
            ++shown;
        EXPECT_EQ(shown, c.announcements) << run.err;
        EXPECT_FALSE(Contains(run.out, "registered")) << run.out;
    }
}

// Writes each variant as a blank and as a content page and has one run judge them all, so the test
// also covers a long list of mixed file kinds in a single process.
TEST(Blankpage, JudgesEveryVariantBlankAndContent) {
    TempFolder folder;
    std::vector<std::string> files;
    for (const Variant& variant : Variants())
        for (bool content : {false, true}) {
            // Blank and content files of a variant differ in name, e.g.
            // tiff-gray4-deflate-blank.tif and tiff-gray4-deflate-content.tif, so neither
            // overwrites the other in the shared folder.
            const std::string path =
                folder.Path(variant.name + (content ? "-content" : "-blank") + variant.Extension());
            std::string error;
            ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 240, 330, 120, content)}, path, &error)) << error;
            files.push_back(path);
        }
    std::vector<std::string> arguments = {"--json"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const RunResult run = RunBlankpage(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), files.size());
    // Walks files and lines in step: the loops below must nest in the same order as those that
    // wrote the files, or lines would be checked against the wrong variant.
    std::size_t i = 0;
    for (const Variant& variant : Variants())
        for (bool content : {false, true}) {
            SCOPED_TRACE(lines[i]);
            EXPECT_EQ(JsonField(lines[i], "file"), "\"" + files[i] + "\"");
            EXPECT_EQ(JsonField(lines[i], "blank"), content ? "false" : "true");
            // Indexed by the record format number: 3 is rgb, 5 gray, 6 black-white and 8 indexed.
            // A variant with a new format needs its name added here, and a number above 8 a longer
            // table.
            const char* formats[] = {"", "", "", "\"rgb\"", "", "\"gray\"", "\"black-white\"", "", "\"indexed\""};
            EXPECT_EQ(JsonField(lines[i], "format"), formats[variant.format]);
            // CMYK JPEGs carry no JFIF marker, so no density: the default.
            const bool noDensity = variant.kind == FileKind::Jpeg && variant.channels == 4;
            EXPECT_EQ(JsonField(lines[i], "resolution"), noDensity ? "300" : "120");
            ++i;
        }
}

// Checks the flat fields on a file whose size, resolution and verdicts are known, one JSON object
// per page.
TEST(Blankpage, JsonLinesCarryEveryField) {
    const RunResult run = RunBlankpage({"--json", Example("letter-bw-g4.tif")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].front(), '{');
        EXPECT_EQ(lines[i].back(), '}');
        EXPECT_EQ(JsonField(lines[i], "file"), "\"" + Example("letter-bw-g4.tif") + "\"");
        // Pages are numbered from 1 in the output, so index 0 is page 1, and index 2 below is the
        // letter's blank page 3.
        EXPECT_EQ(JsonField(lines[i], "page"), std::to_string(i + 1));
        EXPECT_EQ(JsonField(lines[i], "pages"), "4");
        EXPECT_EQ(JsonField(lines[i], "blank"), i == 2 ? "true" : "false");
        // 1240 x 1754 pixels at 150 dpi is about 8.27 x 11.69 inches, an A4 page.
        EXPECT_EQ(JsonField(lines[i], "width"), "1240");
        EXPECT_EQ(JsonField(lines[i], "height"), "1754");
        EXPECT_EQ(JsonField(lines[i], "resolution"), "150");
        EXPECT_EQ(JsonField(lines[i], "format"), "\"black-white\"");
        // The times vary from run to run, so only their presence and sign are checked; std::stod
        // throws on a missing field, which fails the test as well.
        EXPECT_GE(std::stod(JsonField(lines[i], "decode_ms")), 0.0);
        EXPECT_GE(std::stod(JsonField(lines[i], "judge_ms")), 0.0);
    }
}

// One run splits seven input pages into five kept and two removed. The outputs are then decoded
// again and each page is compared with the input page it came from, found by index.
TEST(Blankpage, RemoveBlankWritesTheOtherPagesLosslesslyAndKeepsTheBlankOnes) {
    TempFolder folder;
    const std::string kept = folder.Path("clean.tif"), removed = folder.Path("removed.tif");
    const RunResult run = RunBlankpage({"--remove-blank", kept, "--blank-pages", removed, Example("letter-bw-g4.tif"),
                                        Example("flyer-color-duplex.tif"), Example("memo-gray-noisy.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "removed 2 blank pages: " + Example("letter-bw-g4.tif") + " page 3, " +
                                      Example("flyer-color-duplex.tif") + " page 2"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "wrote " + kept + ": 5 pages")) << run.err;
    EXPECT_TRUE(Contains(run.err, "wrote " + removed + ": 2 pages")) << run.err;
    // The exact list of files also shows that no temporary file is left beside the outputs.
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"clean.tif", "removed.tif"}));

    // The pages, byte for byte as decoded from the inputs, in order.
    std::vector<PageRecord> inputs;
    // Gathers the input pages in command line order: the letter takes indexes 0 to 3, the flyer 4
    // and 5, the memo 6.
    for (const char* name : {"letter-bw-g4.tif", "flyer-color-duplex.tif", "memo-gray-noisy.png"})
        for (PageRecord& page : DecodeAll(Example(name))) inputs.push_back(std::move(page));
    const std::vector<PageRecord> keptPages = DecodeAll(kept), removedPages = DecodeAll(removed);
    ASSERT_EQ(keptPages.size(), 5u);
    ASSERT_EQ(removedPages.size(), 2u);
    // Output page to input index: the kept list skips 2 (the letter's page 3) and 5 (the flyer's
    // page 2), and exactly these two make up the removed file.
    const std::size_t keptFrom[] = {0, 1, 3, 4, 6}, removedFrom[] = {2, 5};
    // Copied as they came: the letter's G4 pages and the flyer's JPEG one;
    // the PNG page is encoded, with Deflate.
    const std::uint16_t keptCompression[] = {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4,
                                             COMPRESSION_JPEG, COMPRESSION_ADOBE_DEFLATE};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("kept page " + std::to_string(i));
        // Equality must hold for the JPEG page too, which it does because the compressed data is
        // copied; encoding it as JPEG again could change pixel values.
        EXPECT_TRUE(SamePixels(*keptPages[i], *inputs[keptFrom[i]]));
        EXPECT_EQ(keptPages[i]->resolution, 150u);
        // Equal pixels alone would not tell a copied page from one encoded again without loss, so
        // the stored compression is checked as well.
        EXPECT_EQ(CompressionOfPage(kept, static_cast<std::uint32_t>(i)), keptCompression[i]);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("removed page " + std::to_string(i));
        EXPECT_TRUE(SamePixels(*removedPages[i], *inputs[removedFrom[i]]));
        EXPECT_EQ(removedPages[i]->resolution, 150u);
    }
}

// Each refused run must leave the folder exactly as it was, which lets all the cases share one
// folder; a final run with --force then shows that replacing works when it is asked for.
TEST(Blankpage, OutputsNeverReplaceInputsOrExistingFilesWithoutForce) {
    TempFolder folder;
    const std::string existing = folder.Path("existing.tif");
    // Plain text and no TIFF, so a replacement shows both in the content and in whether the file
    // can be decoded.
    WriteWholeFile(existing, "keep me");
    const std::string input = folder.Path("input.tif");
    std::string error;
    const Variant& variant = FindVariant("tiff-bw-g4-miniswhite");
    // The page has content, so --remove-blank has a page to keep and the forced run at the end has
    // something to write.
    ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 200, 300, 100, true)}, input, &error)) << error;

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // An existing output has an exit code of its own, 4, while the conflicts between arguments
    // give 2. The two cases that name the input as output also pass --force, which shows that
    // force does not lift that protection.
    const Case cases[] = {
        {"existing output", {"--remove-blank", existing, input}, 4, "exists (use --force to replace it)"},
        {"output is the input", {"--force", "--remove-blank", input, input}, 2, "is also an input file"},
        {"two outputs on one path",
         {"--remove-blank", folder.Path("a.tif"), "--blank-pages", folder.Path("a.tif"), input},
         2,
         "is given for two outputs"},
        {"explain onto the input", {"--force", "--explain", input, input}, 2, "is also an input file"},
        {"output folder missing",
         {"--remove-blank", folder.Path("no/such/folder/out.tif"), input},
         2,
         "out.tif: cannot be written: its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(ReadWholeFile(existing), "keep me");
        // Also catches a half-made output or a folder created on the way, not just a replaced
        // file.
        EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"existing.tif", "input.tif"}));
    }
    const RunResult forced = RunBlankpage({"--force", "--remove-blank", existing, input});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // The old text would decode to no pages, so a count of one shows that the file was replaced by
    // a readable TIFF with the input's single page.
    EXPECT_EQ(DecodeAll(existing).size(), 1u);
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"existing.tif", "input.tif"}));
}

// Checks the explanation twice: first that its numbers agree with the verdict and with each other,
// then that the colours in the drawn picture tell the same story.
TEST(Blankpage, ExplainDrawsTheGridAndNamesTheDecidingTile) {
    TempFolder folder;
    struct Case {
        const char* example;
        bool blank;
    };
    // The flag is the verdict on the first page, so the flyer counts as content although its
    // second page is blank.
    const Case cases[] = {{"letter-bw-g4.tif", false},
                          {"blank-gray-noisy.png", true},
                          {"memo-gray-noisy.png", false},
                          {"flyer-color-duplex.tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.example);
        const std::string picture = folder.Path(std::string(c.example) + ".png");
        // The grid over the page as scanned (a prepared page's frames are ExplainFramesThePaintedRegions').
        const RunResult run = RunBlankpage({"--json", "--prepare=none", "--explain", picture, Example(c.example)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The checks below concern page 1 alone, so for the longer TIFF files the other lines are
        // left aside.
        const std::string first = Lines(run.out).at(0);
        // The nested object comes back as text, and its own fields are read from that text. This
        // keeps equal names apart: "blank" is read once from the line and once from the object.
        const std::string explain = JsonField(first, "explain");
        ASSERT_FALSE(explain.empty()) << first;
        // The analysis agrees with the verdict the script got from IsBlankPage.
        EXPECT_EQ(JsonField(explain, "blank"), JsonField(first, "blank"));
        EXPECT_EQ(JsonField(first, "blank"), c.blank ? "true" : "false");
        const int columns = std::stoi(JsonField(explain, "columns")), rows = std::stoi(JsonField(explain, "rows"));
        // Judging stops at the tile that decides, so this count reaches the full grid when no tile
        // decides and may be smaller on a content page.
        const int judged = std::stoi(JsonField(explain, "tiles_judged"));
        EXPECT_EQ(JsonField(explain, "margin"), "37");  // a quarter inch at 150 dpi
        const std::string tile = JsonField(explain, "deciding_tile");
        if (c.blank) {
            EXPECT_EQ(tile, "null");
            EXPECT_EQ(judged, columns * rows);
        } else {
            ASSERT_NE(tile, "null");
            EXPECT_LE(judged, columns * rows);
            // Two kinds of deciding tile: from mode 160 up it carries a ratio of dark to bright,
            // which must be over 0.05; below 160 no threshold was applied, and the field is null.
            const int mode = std::stoi(JsonField(tile, "mode"));
            if (mode >= 160) {
                EXPECT_GT(std::stod(JsonField(tile, "ratio")), 0.05) << tile;
                // The tolerance allows for the rounding of the three numbers when they were
                // written as decimal text.
                EXPECT_NEAR(std::stod(JsonField(tile, "ratio")),
                            std::stod(JsonField(tile, "dark")) / std::stod(JsonField(tile, "bright")), 1e-6);
            } else {
                EXPECT_EQ(JsonField(tile, "threshold"), "null");
            }
            // The tile lies on the grid, at its position in the scan.
            const int x = std::stoi(JsonField(tile, "x")), y = std::stoi(JsonField(tile, "y"));
            const int tileWidth = std::stoi(JsonField(explain, "tile_width"));
            const int tileHeight = std::stoi(JsonField(explain, "tile_height"));
            // Turns the position back into a count, row by row and from 1, less the margin of 37.
            // With 5 columns and tiles of 100 x 80, a tile at x 337, y 197 gives 160 / 80 * 5 +
            // 300 / 100 + 1 = 14. The divisions are on whole numbers, so the order of the factors
            // matters.
            EXPECT_EQ((y - 37) / tileHeight * columns + (x - 37) / tileWidth + 1, judged);
        }
        // The picture: the page at half its size, the legend below it.
        OpenResult opened = OpenScanFile(picture, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        const PageRecord image = opened.file->ReadPage(0).record;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, kFormatIndexed) << "a palette of tinted levels and fixed colours";
        // Half the size rounded up, so an odd width keeps its last column: 1240 gives 620 and 1241
        // gives 621.
        const std::uint32_t pageWidth = (std::stoi(JsonField(first, "width")) + 1) / 2;
        const std::uint32_t pageHeight = (std::stoi(JsonField(first, "height")) + 1) / 2;
        EXPECT_GE(image->width, pageWidth);
        EXPECT_GT(image->height, pageHeight + 100) << "room for the legend";
        // In the page part: the deciding tile is framed in red (a blank page's
        // closest tile in blue instead); tiles judged blank are tinted green,
        // tiles with content orange.
        std::size_t frame = 0, closestFrame = 0, greenish = 0, orange = 0;
        // Stops at the page's height, so that colours used in the legend below are not taken for
        // frames or tints.
        for (std::uint32_t y = 0; y < pageHeight; ++y)
            for (std::uint32_t x = 0; x < pageWidth; ++x) {
                const int r = image->GetRed(x, y), g = image->GetGreen(x, y), b = image->GetBlue(x, y);
                // The frames are counted by their exact colours, the tints by how far the channels
                // lie apart, since a tint varies with the level of the page beneath it. Neither
                // frame colour passes for a tint: red 220, 0, 0 fails the orange test because its
                // green is not above its blue.
                frame += r == 220 && g == 0 && b == 0;
                closestFrame += r == 0 && g == 90 && b == 220;
                greenish += g > r + 40 && g > b + 40;
                orange += r > g + 20 && g > b + 20;
            }
        EXPECT_EQ(frame > 0, !c.blank);
        EXPECT_EQ(closestFrame > 0, c.blank);
        const int contentTiles = std::stoi(JsonField(first, "content_tiles"));
        const int tiles = std::stoi(JsonField(first, "tiles"));
        // The line's own count covers the whole grid, unlike tiles_judged, which may end at the
        // deciding tile.
        EXPECT_EQ(tiles, columns * rows);
        if (c.blank) {
            EXPECT_EQ(contentTiles, 0);
            // More than half, not all of it: the margin carries no tiles, and grid lines and
            // frames take some pixels.
            EXPECT_GT(greenish, std::size_t{pageWidth} * pageHeight / 2);
        } else {
            EXPECT_GE(contentTiles, 1);
            // Green must appear exactly when some tile is without content, so a page with content
            // in every tile may show none.
            EXPECT_EQ(greenish > 0, contentTiles < tiles);
        }
        EXPECT_EQ(orange > 0, contentTiles > 0);
    }
}

// The script returns the opposite of the module's answer, so the verdicts can come only from its
// return value. It also tests its page fields with assert, where a mismatch would fail the page
// and with it the run.
TEST(Blankpage, RunsTheUsersEngineScript) {
    TempFolder folder;
    const std::string script = folder.Path("engine.lua");
    WriteWholeFile(script, R"lua(
messages = 0
function CallBack(message)
    messages = messages + 1
    blankpage.Message(message)
end
function JudgePage(page)
    assert(page.bitmap:Width() == page.width and page.bitmap:Height() == page.height)
    assert(page.bitmap:Resolution() == page.resolution)
    local blank = IsBlankPage(page.bitmap)
    blankpage.Log(string.format("%s %d/%d %s %s messages=%d", page.file:match("[^/]*$"), page.number, page.pages,
                                page.format, tostring(blank), messages))
    print("via print", page.number)
    return not blank   -- this engine keeps blank pages only
end
)lua");
    const RunResult run = RunBlankpage({"--prepare=none", "--script", script, Example("letter-bw-g4.tif")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The letter's usual verdicts turned round: pages 1, 2 and 4 have content and come out as
    // blank, and blank page 3 comes out as content.
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Example("letter-bw-g4.tif: page 1: blank"),
                                                        Example("letter-bw-g4.tif: page 2: blank"),
                                                        Example("letter-bw-g4.tif: page 3: content"),
                                                        Example("letter-bw-g4.tif: page 4: blank")}));
    // The script's global counter lives on between pages: three messages for each page make 3
    // after page 1 and 9 after page 3.
    EXPECT_TRUE(Contains(run.err, "letter-bw-g4.tif 1/4 black-white false messages=3")) << run.err;
    EXPECT_TRUE(Contains(run.err, "letter-bw-g4.tif 3/4 black-white true messages=9")) << run.err;
    // Lua's print puts a tab between its arguments. The text must arrive on standard error,
    // because standard output holds nothing but the verdicts checked above.
    EXPECT_TRUE(Contains(run.err, "via print\t4")) << run.err;
}

// Separates a script that cannot be used at all from one that fails on a page, and checks that
// neither ends the program by a signal.
TEST(Blankpage, EngineScriptFailuresAreReported) {
    TempFolder folder;
    struct Case {
        const char* name;
        const char* script;
        int exitCode;
        const char* message;
    };
    // Exit code 2 stands for a script that does not load or lacks JudgePage, found before a page
    // is judged; 1 stands for a failure while judging or writing a page, with the page named in
    // the first of these messages.
    const Case cases[] = {
        {"syntax error", "function JudgePage(", 2, "the engine script failed"},
        {"no JudgePage", "x = 1", 2, "defines no function JudgePage"},
        {"error in JudgePage", "function JudgePage(page) error('no paper') end", 1, "page 1: engine script error"},
        {"not a boolean", "function JudgePage(page) return 42 end", 1, "JudgePage returned number, not a boolean"},
        {"image deleted, then written", "function JudgePage(page) page.bitmap:Delete() return false end", 1,
         "the engine script deleted the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = folder.Path("script.lua");
        WriteWholeFile(script, c.script);
        // The page as scanned: a script deleting a prepared copy loses nothing (prepare_cli_test).
        const RunResult run = RunBlankpage({"--prepare=none", "--force", "--remove-blank", folder.Path("out.tif"),
                                            "--script", script, Example("memo-gray-noisy.png")});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

TEST(Blankpage, InterruptStopsTheBatchWritesNothingAndExits130) {
    TempFolder folder;
    // A long batch: one 300-dpi gray page, given many times.
    const std::string page = folder.Path("page.png");
    const Variant& variant = FindVariant("png-gray8");
    std::string error;
    // 2480 x 3508 pixels at 300 dpi is an A4 page, large enough that 2000 of them keep the program
    // busy well beyond the first verdict.
    ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 2480, 3508, 300, false)}, page, &error)) << error;
    std::vector<std::string> arguments = {"--remove-blank", folder.Path("clean.tif"), "--blank-pages",
                                          folder.Path("blank.tif")};
    for (int i = 0; i < 2000; ++i) arguments.push_back(page);
    Child child(arguments);
    // Waits for the first verdict, so that the signal arrives in the middle of the batch and not
    // during start-up, when there would be no work to stop.
    ASSERT_TRUE(child.WaitForOutput("page 1: blank", false, 20s));
    // On Linux a named semaphore /NAME appears as the file /dev/shm/sem.NAME. The process id in
    // the name keeps programs that run side by side apart.
    const std::string eventFile = "/dev/shm/sem.PAGEPROC_CANCELED_EVENT_" + std::to_string(child.Pid());
    EXPECT_FALSE(std::filesystem::exists(eventFile)) << "no event on the normal path";
    child.Signal(SIGINT);
    const RunResult run = child.Finish();
    // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_LT(Lines(run.out).size(), 2000u);
    EXPECT_TRUE(Contains(run.err, "cancelled")) << run.err;
    // Neither output exists and no partial one is left: pages already judged before the signal
    // must not appear as a finished file.
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"page.png"}));
    EXPECT_FALSE(std::filesystem::exists(eventFile));
}

TEST(Blankpage, InterruptReachesTheModuleThroughItsCancellationEvent) {
    // The script waits in a system call (opening a FIFO nobody writes yet)
    // when SIGTERM comes, so nothing probes the event the watcher creates:
    // it is seen signalled from here. Then the script goes on straight into
    // IsBlankPage (a few instructions, too few for the host's stop to come
    // first), whose probe takes the signal: the count drops to 0.
    TempFolder folder;
    const std::string fifo = folder.Path("fifo");
    // Opening a FIFO for reading blocks until some process opens it for writing, which gives the
    // test control over how long the script waits.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string script = folder.Path("engine.lua");
    // The log line comes before the open, so the test knows on seeing it that JudgePage is running
    // and about to wait.
    WriteWholeFile(script, "function JudgePage(page)\n"
                           "    blankpage.Log('waiting')\n"
                           "    io.open('" +
                               fifo +
                               "', 'r')\n"
                               "    return IsBlankPage(page.bitmap)\n"
                               "end\n");
    Child child({"--script", script, Example("memo-gray-noisy.png")});
    ASSERT_TRUE(child.WaitForOutput("waiting", true, 20s));
    const std::string eventFile = "/dev/shm/sem.PAGEPROC_CANCELED_EVENT_" + std::to_string(child.Pid());
    child.Signal(SIGTERM);
    // Polls for up to 2000 x 10 ms = 20 seconds, as the event is created some time after the
    // signal has been sent.
    for (int i = 0; i < 2000 && !std::filesystem::exists(eventFile); ++i) std::this_thread::sleep_for(10ms);
    // Without O_CREAT this opens an existing semaphore and never makes one, so success proves that
    // the program created it. The name here has a leading slash and no "sem." prefix, unlike the
    // file.
    sem_t* event = sem_open(("/PAGEPROC_CANCELED_EVENT_" + std::to_string(child.Pid())).c_str(), 0);
    ASSERT_NE(event, SEM_FAILED) << "the watcher made no event";
    int count = -1;
    EXPECT_EQ(sem_getvalue(event, &count), 0);
    EXPECT_EQ(count, 1) << "the event is signalled";
    // Opening for writing waits for a reader in the same way; the script is already in its open,
    // so the two calls release each other. Nothing is written, since the script does not read.
    const int writer = open(fifo.c_str(), O_WRONLY);  // lets the script's open return
    EXPECT_GE(writer, 0);
    close(writer);
    const RunResult run = child.Finish();
    // The semaphore can still be read after the program has ended and removed its name, because
    // the handle opened here keeps it alive until sem_close.
    EXPECT_EQ(sem_getvalue(event, &count), 0);
    EXPECT_EQ(count, 0) << "the module's probe never took the signal";
    sem_close(event);
    // SIGTERM gives the same 130 as SIGINT, not the 143 (128 + 15) that the shell's convention
    // would give.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    // The page in hand when the signal came gets no verdict, rather than one from a judgement that
    // was broken off.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(eventFile));
}

// Runs each bad file together with a good one, so that every case shows both the error and that
// the next file is still judged.
TEST(Blankpage, BadInputGivesOneErrorAndTheRunGoesOn) {
    TempFolder folder;
    const std::string good = PaperFile(folder, "good.png", "png-gray8", 200, 260);
    const std::string tiff = PaperFile(folder, "source.tif", "tiff-gray8-packbits", 200, 260);
    const std::string jpeg = PaperFile(folder, "source.jpg", "jpeg-rgb", 400, 400);
    // A Deflate page garbled in its middle. (A G4 decoder resynchronises on
    // damaged lines; libtiff only warns then.)
    const std::string deflate = PaperFile(folder, "deflate.tif", "tiff-gray4-deflate-miniswhite", 200, 260);
    const std::string hugeTiff = TiffDeclaring(folder, "huge.tif", 100000, 100000);
    struct Case {
        std::string file;
        std::string message;  // part of the one error line
    };
    // The helpers write their files while this table is built, so all of them exist before the
    // first run, and some are used again after the loop.
    const Case cases[] = {
        {FirstHalfOf(folder, "truncated.tif", tiff), "truncated.tif: not a readable TIFF file"},
        {TiffCutAtPage(folder, "cut.tif", tiff, 1), "cut.tif: page 2: cannot read the page"},
        {TiffWithGarbledStrip(folder, "corrupt.tif", deflate), "corrupt.tif: page 1: "},
        {FirstHalfOf(folder, "truncated.png", good), "truncated.png: page 1: "},
        {FirstHalfOf(folder, "truncated.jpg", jpeg),
         "truncated.jpg: page 1: the file ends inside the image data (truncated?): Premature end of JPEG file"},
        {FileOf(folder, "empty.tif", ""), "empty.tif: the file is empty"},
        {FileOf(folder, "notes.png", "GIF89a this is no PNG at all"),
         "notes.png: a GIF image, which blankpage does not read; convert it first, e.g. with `convert " +
             folder.Path("notes.png") + " " + folder.Path("notes-converted.png") + "`"},
        {FileOf(folder, "notes.txt", "these are no scans at all"),
         "notes.txt: not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file"},
        {folder.Path("missing.tif"), "missing.tif: cannot open: No such file or directory"},
        {FolderOfFolders(folder, "only-folders"),
         "only-folders: the folder holds no scan file, only folders: --recursive (-r) reads the files in its folders"},
        {hugeTiff, "huge.tif: page 1: the page of 100000 x 100000 pixels is over the limit"},
        {PngDeclaring(folder, "huge.png", good, 100000, 100000),
         "huge.png: page 1: the page of 100000 x 100000 pixels is over the limit"},
        {JpegDeclaring(folder, "huge.jpg", jpeg, 60000, 60000),
         "huge.jpg: page 1: the page of 60000 x 60000 pixels is over the limit"},
        {TiffOf32BitSamples(folder, "deep.tif"), "deep.tif: page 1: unsupported pixel type: 32 bits per sample"},
        // The host takes libjpeg's warning for damage and stops at the first repeat.
        {JpegRepeatingItsFirstScan(folder, "scans.jpg", 600),
         "scans.jpg: page 1: the image data is damaged (missing or invented pixels): "
         "Inconsistent progression sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With --quiet standard error holds errors alone, which is what makes the count of one
        // line below meaningful.
        const RunResult run = RunBlankpage({"--quiet", c.file, good});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        // One line for the file or failed page; the good file is judged after it.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Contains(run.out, good + ": page 1: content")) << run.out;
    }
    // The same error in JSON mode, also as a record on standard output.
    const RunResult json = RunBlankpage({"--quiet", "--json", folder.Path("empty.tif")});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(Lines(json.out), (std::vector<std::string>{"{\"file\":\"" + folder.Path("empty.tif") +
                                                         "\",\"page\":null,\"error\":\"the file is empty\"}"}));
    // The pixel limit is an option.
    const RunResult limited = RunBlankpage({"--quiet", "--max-pixels", "1000", good});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_TRUE(Contains(limited.err, "over the limit of 1000 pixels (--max-pixels)")) << limited.err;
    // Without a pixel limit, the 32-bit record still bounds a page.
    const RunResult unlimited = RunBlankpage({"--quiet", "--max-pixels", "18446744073709551615", hugeTiff});
    EXPECT_EQ(unlimited.exitCode, 1);
    EXPECT_TRUE(Contains(unlimited.err,
                         "huge.tif: page 1: the page of 100000 x 100000 pixels is too large for a bitmap record"))
        << unlimited.err;
}

TEST(Blankpage, UsageVersionAndOptions) {
    // The arguments, the exit code and a part of the text expected on each of the two streams.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* inOut;
        const char* inErr;
    };
    const std::string memo = Example("memo-gray-noisy.png");
    // Covers both ways to give a value, "--dpi abc" and "--dpi=600", and "--", after which
    // arguments are files. The resolution of 600 replaces the 150 that the memo itself declares.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: blankpage [options] FILE...", ""},
        {{"--version"}, 0, "module 1.0.0", ""},
        {{}, 2, "", "no input files"},
        {{"--frobnicate", memo}, 2, "", "unknown option --frobnicate"},
        {{"--dpi", "abc", memo}, 2, "", "--dpi needs a whole number"},
        {{"--remove-blank"}, 2, "", "--remove-blank needs a value"},
        {{"--module", "/nonexistent/module.so", memo}, 2, "", "cannot load the module /nonexistent/module.so"},
        {{"--module", kModulePath, "--json", "--dpi=600", memo}, 0, "\"resolution\":600", ""},
        {{"--quiet", "--", memo}, 0, "memo-gray-noisy.png: page 1: content", ""},
    };
    for (const Case& c : cases) {
        // The case without arguments has no first element to read, so it gets a label of its own.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.out, c.inOut)) << run.out;
        EXPECT_TRUE(Contains(run.err, c.inErr)) << run.err;
    }
    // --quiet: no announcement, no progress.
    EXPECT_EQ(RunBlankpage({"--quiet", memo}).err, "");
}

TEST(Blankpage, AModuleGivenByItsBareNameIsTheFileInTheCurrentFolder) {
    // The loader would search its library path for a bare name; the user
    // named a file.
    TempFolder folder;
    const std::string name = std::filesystem::path(kModulePath).filename().string();
    std::filesystem::copy_file(kModulePath, folder.Path(name));
    // The current folder belongs to the whole test process and is inherited by the program it
    // starts. It is kept here and set back before the checks, so later tests do not run in a
    // folder that is about to go.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    // Started from another folder, so the example's path has to be absolute for this run to find
    // it.
    const RunResult found = RunBlankpage({"--quiet", "--module", name, Example("memo-gray-noisy.png")});
    std::filesystem::remove(folder.Path(name));
    // The same command with the copy gone must fail with "./" before the name, which shows that
    // the file in the current folder was meant and that no library of that name was looked for
    // elsewhere.
    const RunResult missing = RunBlankpage({"--quiet", "--module", name, Example("memo-gray-noisy.png")});
    std::filesystem::current_path(before);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(Contains(missing.err, "./" + name)) << missing.err;
}

// Three runs on the same files: on a terminal, on a terminal with --quiet, and without a terminal;
// the progress line belongs to the first alone.
TEST(Blankpage, DrawsAProgressLineOnlyOnATerminal) {
    const std::vector<std::string> files = ExampleFiles();
    Child onTerminal(files, true);
    const RunResult shown = onTerminal.Finish();
    EXPECT_EQ(shown.exitCode, 0);
    // The total is in pages, not files: the four examples hold 1 + 2 + 4 + 1 = 8.
    EXPECT_TRUE(Contains(shown.err, "of 8 pages")) << shown.err;
    EXPECT_TRUE(Contains(shown.err, "pages/s")) << shown.err;
    std::vector<std::string> quiet = {"--quiet"};
    quiet.insert(quiet.end(), files.begin(), files.end());
    Child quietTerminal(quiet, true);
    EXPECT_FALSE(Contains(quietTerminal.Finish().err, "pages/s"));
    EXPECT_FALSE(Contains(RunBlankpage(files).err, "pages/s"));
}
