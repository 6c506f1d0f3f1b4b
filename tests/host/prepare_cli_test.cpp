// blankpage --prepare end to end, through the built program and module, on
// sheets of the labelled set and pages painted here: verdicts with and
// without it, outputs that keep the pages as scanned, what the engine
// script sees, the pairing of duplex sides for showthrough, the JSON
// "prepare" object, the --explain frames and the usage errors.
#include "fixtures/labelled_set.h"
#include "fixtures/pdf_sample_writer.h"
#include "fixtures/sample_writers.h"
#include "host/decode/scan_file.h"
#include "host/prepare/gray_image.h"
#include "host/render/prepare_drawing.h"
#include "host_test_support.h"
#include "json_lines_testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cstdlib>
#include <map>
#include <sstream>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::prepare;
using namespace blankpage::render;

namespace {

using Json = nlohmann::ordered_json;

// The sheets, painted once per test program (each takes a moment).
const BitmapData& SheetPage(Scene scene, Capture capture, std::uint32_t dpi) {
    static std::map<std::tuple<Scene, Capture, std::uint32_t>, RecordPtr> made;
    RecordPtr& page = made[{scene, capture, dpi}];
    if (!page) {
        for (const LabelledSheet& sheet : LabelledSet())
            if (sheet.scene == scene && sheet.capture == capture && sheet.dpi == dpi) {
                std::string error;
                page = MakeSheet(sheet, &error);
                if (!page) {
                    std::fprintf(stderr, "%s: %s\n", sheet.name.c_str(), error.c_str());
                    std::abort();
                }
                break;
            }
        if (!page) std::abort();  // no such sheet in the set
    }
    return *page;
}

// The front of the show-through back of capture and dpi.
const BitmapData& FrontOfBack(Capture capture, std::uint32_t dpi) {
    return SheetPage(Scene::ShowThroughFront, capture, dpi);
}

// A record as lossless TIFF samples: 1-bit pages CCITT G4, the others Deflate.
TiffPage TiffPageOf(const BitmapData& page) {
    if (page.format == kFormatBlackWhite) return G4Page(PageSamples(page, true));
    TiffPage tiff;
    tiff.image = PageSamples(page, false);
    tiff.photometric = page.format == kFormatRgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    tiff.compression = COMPRESSION_ADOBE_DEFLATE;
    return tiff;
}

void WriteTiffOf(const std::string& path, const std::vector<const BitmapData*>& pages) {
    std::vector<TiffPage> tiffPages;
    for (const BitmapData* page : pages) tiffPages.push_back(TiffPageOf(*page));
    std::string error;
    ASSERT_TRUE(WriteTiff(path, tiffPages, &error)) << error;
}

PageRecord DecodePage(const std::string& path, std::uint32_t index) {
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    if (opened.file == nullptr || index >= opened.file->PageCount()) return nullptr;
    return opened.file->ReadPage(index).record;
}

std::uint32_t PageCount(const std::string& path) {
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    return opened.file == nullptr ? 0 : opened.file->PageCount();
}

// Format, size, resolution and every byte of every row alike.
::testing::AssertionResult SameRecord(const BitmapData& a, const BitmapData& b) {
    if (a.format != b.format || a.width != b.width || a.height != b.height || a.resolution != b.resolution)
        return ::testing::AssertionFailure()
               << "format/size/resolution " << a.format << " " << a.width << "x" << a.height << "@" << a.resolution
               << " against " << b.format << " " << b.width << "x" << b.height << "@" << b.resolution;
    const std::uint64_t rowBytes = a.RowBytes();
    for (std::uint32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.pixels + std::size_t{y} * a.stride, b.pixels + std::size_t{y} * b.stride, rowBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

std::uint64_t GrayBelow(const BitmapData& page, std::uint8_t level) {
    std::uint64_t count = 0;
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x) count += page.GetGray(x, y) < level;
    return count;
}

// An A4 page at 150 dpi of paper at level 236 with a faint grain, two
// punch holes 6 mm across 12 mm from the left edge, and (when border) a
// dark strip 10 mm wide along the whole right edge.
SampleImage PaintedPage(bool border) {
    const std::uint32_t dpi = 150;
    const auto px = [&](double mm) { return MillimetresToPixels(mm, dpi); };
    SampleImage image(static_cast<std::uint32_t>(px(210)), static_cast<std::uint32_t>(px(297)), 1, 8);
    image.resolution = dpi;
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.At(x, y) = static_cast<std::uint16_t>(235 + (seed >> 16) % 3);
        }
    for (double centreMm : {100.0, 180.0}) {
        const double cx = px(12), cy = px(centreMm), r = px(6) / 2.0;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x)
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r) image.At(x, y) = 40;
    }
    if (border)
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = image.width - static_cast<std::uint32_t>(px(10)); x < image.width; ++x)
                image.At(x, y) = 60;
    return image;
}

// An engine script that logs, for each page, "PAGE n prepared=<bool> format=<f>"
// and "AT x y r g b" for every point of a grid of step pixels and for the
// points given, then returns IsBlankPage's verdict.
std::string SamplingScript(int step, const std::vector<std::pair<int, int>>& points = {}) {
    std::string list;
    for (const auto& point : points)
        list += "{" + std::to_string(point.first) + "," + std::to_string(point.second) + "},";
    return "local step = " + std::to_string(step) + "\nlocal points = {" + list + R"lua(}
function CallBack(message) blankpage.Message(message) end
local function log(b, x, y)
    local c = b:GetColor(x, y)
    blankpage.Log(string.format("AT %d %d %d %d %d", x, y, c[1], c[2], c[3]))
end
function JudgePage(page)
    local b = page.bitmap
    blankpage.Log(string.format("PAGE %d prepared=%s format=%s", page.number, tostring(page.prepared), page.format))
    for y = 0, b:Height() - 1, step do
        for x = 0, b:Width() - 1, step do log(b, x, y) end
    end
    for _, p in ipairs(points) do log(b, p[1], p[2]) end
    return IsBlankPage(b)
end
)lua";
}

struct Sample {
    int x, y, r, g, b;
};

std::vector<Sample> SamplesLogged(const std::string& err) {
    std::vector<Sample> samples;
    for (const std::string& line : Lines(err)) {
        Sample s{};
        if (std::sscanf(line.c_str(), "AT %d %d %d %d %d", &s.x, &s.y, &s.r, &s.g, &s.b) == 5) samples.push_back(s);
    }
    return samples;
}

}  // namespace

// A blank sheet with punch holes is content as it was scanned
// (--prepare=none) and blank once prepared (the default), in every capture;
// the blank output keeps the page as it was scanned (the holes, its own
// format), byte for byte.
TEST(BlankpagePrepare, PunchedBlankSheetIsBlankOnlyWhenPreparedAndItsOutputKeepsTheHoles) {
    TempFolder folder;
    for (Capture capture : {Capture::BlackWhite, Capture::Gray, Capture::Colour}) {
        SCOPED_TRACE(CaptureName(capture));
        const BitmapData& sheet = SheetPage(Scene::TwoHolePunch, capture, 150);
        const BitmapData& letter = SheetPage(Scene::TypedLine, capture, 150);
        const std::string input = folder.Path(std::string("punched-") + CaptureName(capture) + ".tif");
        WriteTiffOf(input, {&letter, &sheet});
        const PageRecord scanned = DecodePage(input, 1);
        ASSERT_NE(scanned, nullptr);
        ASSERT_TRUE(SameRecord(*scanned, sheet));

        const RunResult plain = RunBlankpage({"--quiet", "--prepare=none", input});
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(Lines(plain.out),
                  (std::vector<std::string>{input + ": page 1: content", input + ": page 2: content"}));

        const std::string kept = folder.Path("kept.tif"), blanks = folder.Path("blank.tif");
        const RunResult prepared =
            RunBlankpage({"--quiet", "--force", "--prepare", "--remove-blank", kept, "--blank-pages", blanks, input});
        ASSERT_EQ(prepared.exitCode, 0) << prepared.err;
        EXPECT_EQ(Lines(prepared.out),
                  (std::vector<std::string>{input + ": page 1: content", input + ": page 2: blank"}));
        ASSERT_EQ(PageCount(blanks), 1u);
        const PageRecord written = DecodePage(blanks, 0);
        ASSERT_NE(written, nullptr);
        EXPECT_TRUE(SameRecord(*written, sheet));
        EXPECT_GT(GrayBelow(*written, 160), 1000u);  // the holes are there
        const PageRecord letterWritten = DecodePage(kept, 0);
        ASSERT_NE(letterWritten, nullptr);
        EXPECT_TRUE(SameRecord(*letterWritten, letter));

        // The evidence describes what the module judged: the prepared copy,
        // by default, with --prepare, and not with --prepare=none or --no-prepare.
        const struct {
            std::vector<std::string> options;
            bool prepared;
        } runs[] = {{{"--prepare=none"}, false}, {{"--no-prepare"}, false}, {{}, true}, {{"--prepare"}, true}};
        for (const auto& r : runs) {
            SCOPED_TRACE(r.options.empty() ? "default" : r.options[0]);
            std::vector<std::string> arguments = r.options;
            arguments.insert(arguments.end(), {"--quiet", "--json", input});
            const RunResult run = RunBlankpage(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const Json sheetRecord = JsonLines(run.out).at(1);
            EXPECT_EQ(sheetRecord["blank"].get<bool>(), r.prepared);
            EXPECT_EQ(sheetRecord["content_tiles"].get<int>() == 0, r.prepared) << sheetRecord.dump();
            EXPECT_EQ(sheetRecord.contains("prepare"), r.prepared);
        }
    }
}

// A PDF page removed as blank with --prepare goes to a PDF output as the
// input's own page: its image stream's bytes as they were stored.
TEST(BlankpagePrepare, PdfPagesStayTheInputsOwnPages) {
    TempFolder folder;
    const BitmapData& sheet = SheetPage(Scene::TwoHolePunch, Capture::Gray, 150);
    SampleImage samples(sheet.width, sheet.height, 1, 8);
    for (std::uint32_t y = 0; y < sheet.height; ++y)
        for (std::uint32_t x = 0; x < sheet.width; ++x) samples.At(x, y) = sheet.GetGray(x, y);
    PdfSampleImage image;
    image.data = EncodeFlate(PackedSamples(samples));
    image.filter = "/FlateDecode";
    image.colourSpace = "/DeviceGray";
    image.width = sheet.width;
    image.height = sheet.height;
    PdfSamplePage page;
    page.images.push_back(image);
    page.content = ScannedPageContent(page.widthPoints, page.heightPoints);
    PdfSampleDocument document;
    document.pages.push_back(page);
    const std::string input = folder.Path("punched.pdf"), blanks = folder.Path("blank.pdf");
    std::string error;
    ASSERT_TRUE(WriteSamplePdf(input, document, &error)) << error;

    EXPECT_EQ(RunBlankpage({"--quiet", "--prepare=none", input}).out, input + ": page 1: content\n");
    const RunResult run = RunBlankpage({"--quiet", "--blank-pages", blanks, input});  // prepared by default
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, input + ": page 1: blank\n");
    EXPECT_TRUE(Contains(ReadWholeFile(blanks), image.data));
    const PageRecord written = DecodePage(blanks, 0);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(SameRecord(*written, sheet));
}

// The content pages that look most like spoiled blank sheets stay content,
// with the default steps and with showthrough pairing unrelated pages.
TEST(BlankpagePrepare, ContentTrapsStayContent) {
    TempFolder folder;
    const Scene traps[] = {Scene::PageNumber, Scene::TypedLine,     Scene::Signature,       Scene::PencilMark,
                           Scene::TickMark,   Scene::TextWithHoles, Scene::DarkPhotoAtEdge, Scene::TextOnDarkPaper};
    const Capture captures[] = {Capture::Gray, Capture::Colour, Capture::BlackWhite};
    std::vector<const BitmapData*> pages;
    for (std::size_t i = 0; i < std::size(traps); ++i) pages.push_back(&SheetPage(traps[i], captures[i % 3], 150));
    const std::string input = folder.Path("traps.tif");
    WriteTiffOf(input, pages);
    for (const char* prepare : {"--prepare", "--prepare=holes,borders,margins,paper,showthrough"}) {
        SCOPED_TRACE(prepare);
        const RunResult run = RunBlankpage({"--quiet", "--json", prepare, input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Json> records = JsonLines(run.out);
        ASSERT_EQ(records.size(), std::size(traps));
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(SceneName(traps[i]));
            EXPECT_FALSE(records[i]["blank"].get<bool>()) << records[i].dump();
            EXPECT_TRUE(records[i].contains("prepare"));
        }
    }
}

// --prepare=holes paints the holes and nothing else: the script's bitmap
// shows paper where the holes were and the border as it was; with borders
// too the page is blank. The outputs keep both as scanned.
TEST(BlankpagePrepare, NamedStepsRunAloneAndTheScriptSeesThePreparedCopy) {
    TempFolder folder;
    TiffPage tiff;
    tiff.image = PaintedPage(true);
    tiff.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::string input = folder.Path("holes-border.tif"), script = folder.Path("sample.lua");
    std::string error;
    ASSERT_TRUE(WriteTiff(input, {tiff}, &error)) << error;
    const int hole[2] = {MillimetresToPixels(12, 150), MillimetresToPixels(100, 150)};
    const int border[2] = {static_cast<int>(tiff.image.width) - 20, 600};
    WriteWholeFile(script, SamplingScript(1000000, {{hole[0], hole[1]}, {border[0], border[1]}}));
    struct Case {
        const char* prepare;
        bool blank;
        int holeLevel, borderLevel;  // -1: at least 200 (paper)
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"--prepare=holes", false, -1, 60, {"holes"}},
        {"--prepare=borders", false, 40, -1, {"borders"}},
        {"--prepare=holes,borders", true, -1, -1, {"holes", "borders"}},
        {"--prepare", true, -1, -1, {"holes", "borders", "margins", "paper"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepare);
        const std::string blanks = folder.Path("blank.tif");
        const RunResult run = RunBlankpage(
            {"--quiet", "--json", "--force", "--script", script, "--blank-pages", blanks, c.prepare, input});
        ASSERT_EQ(run.exitCode, c.blank ? 0 : 3) << run.err;  // no blank page: nothing to write in blank.tif
        const std::vector<Json> records = JsonLines(run.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["blank"].get<bool>(), c.blank);
        const Json& prepare = records[0]["prepare"];
        std::vector<std::string> stepsReported;
        for (const std::string& key : Keys(prepare))
            if (key == "holes" || key == "borders" || key == "margins" || key == "paper" || key == "showthrough")
                stepsReported.push_back(key);
        EXPECT_EQ(stepsReported, c.steps);
        for (const std::string& step : c.steps) EXPECT_TRUE(prepare[step]["ran"].get<bool>()) << step;
        if (prepare.contains("holes")) {
            EXPECT_TRUE(prepare["holes"]["changed"].get<bool>());
            EXPECT_EQ(prepare["holes"]["regions"].size(), 2u);
            EXPECT_GT(prepare["holes"]["pixels"].get<std::uint64_t>(), 2000u);
        }
        EXPECT_TRUE(Contains(run.err, "PAGE 1 prepared=true format=gray")) << run.err;
        const std::vector<Sample> samples = SamplesLogged(run.err);
        ASSERT_EQ(samples.size(), 3u);  // the grid's first point, the hole, the border
        const auto check = [](const Sample& s, int expected) {
            if (expected < 0)
                EXPECT_GE(s.r, 200) << s.x << "," << s.y;
            else
                EXPECT_EQ(s.r, expected) << s.x << "," << s.y;
        };
        check(samples[1], c.holeLevel);
        check(samples[2], c.borderLevel);
        if (c.blank) {
            const PageRecord written = DecodePage(blanks, 0);
            ASSERT_NE(written, nullptr);
            EXPECT_TRUE(SameRecord(*written, *DecodePage(input, 0)));
        }
    }
}

// With --prepare=none the script's bitmap is the page itself, every format:
// its samples are the file's, page.prepared is false, and the JSON has no
// "prepare". With --prepare a page that needs nothing is judged as it is.
TEST(BlankpagePrepare, WithoutPrepareTheModuleSeesThePagesOwnBytes) {
    TempFolder folder;
    TiffPage indexed;
    indexed.image = SampleImage(400, 300, 1, 8);
    indexed.image.resolution = 150;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            indexed.image.At(x, y) = static_cast<std::uint16_t>((x * 7 + y * 3) % 256);
    indexed.photometric = PHOTOMETRIC_PALETTE;
    indexed.compression = COMPRESSION_ADOBE_DEFLATE;
    for (std::uint32_t i = 0; i < 256; ++i)
        indexed.palette.push_back(Colour16{static_cast<std::uint16_t>(i * 257),
                                           static_cast<std::uint16_t>((255 - i) * 257),
                                           static_cast<std::uint16_t>((i * 5 % 256) * 257)});
    const std::string paletted = folder.Path("indexed.tif"), sheets = folder.Path("sheets.tif");
    std::string error;
    ASSERT_TRUE(WriteTiff(paletted, {indexed}, &error)) << error;
    WriteTiffOf(sheets,
                {&SheetPage(Scene::TwoHolePunch, Capture::BlackWhite, 150),
                 &SheetPage(Scene::TwoHolePunch, Capture::Gray, 150), &SheetPage(Scene::Border, Capture::Colour, 150)});
    const std::string script = folder.Path("sample.lua");
    WriteWholeFile(script, SamplingScript(23));
    for (const std::string& input : {sheets, paletted}) {
        SCOPED_TRACE(input);
        const RunResult run = RunBlankpage({"--quiet", "--json", "--prepare=none", "--script", script, input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Json> records = JsonLines(run.out);
        const std::vector<Sample> samples = SamplesLogged(run.err);
        std::size_t next = 0;
        for (std::uint32_t index = 0; index < records.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_FALSE(records[index].contains("prepare"));
            const PageRecord page = DecodePage(input, index);
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(Contains(run.err, "PAGE " + std::to_string(index + 1) +
                                              " prepared=false format=" + RecordFormatName(page->format)));
            const std::size_t count = std::size_t{(page->width + 22) / 23} * ((page->height + 22) / 23);
            ASSERT_LE(next + count, samples.size());
            std::size_t differ = 0;
            for (std::size_t i = next; i < next + count; ++i) {
                const Sample& s = samples[i];
                const auto x = static_cast<std::uint32_t>(s.x), y = static_cast<std::uint32_t>(s.y);
                differ += s.r != page->GetRed(x, y) || s.g != page->GetGreen(x, y) || s.b != page->GetBlue(x, y);
            }
            EXPECT_EQ(differ, 0u);
            next += count;
        }
        EXPECT_EQ(next, samples.size());
    }
    // Plain white paper: nothing to prepare, so the module gets the page itself.
    TiffPage white;
    white.image = SampleImage(1240, 1754, 1, 8, 255);
    white.image.resolution = 150;
    const std::string whiteInput = folder.Path("white.tif");
    ASSERT_TRUE(WriteTiff(whiteInput, {white}, &error)) << error;
    const RunResult run = RunBlankpage({"--quiet", "--json", "--prepare", "--script", script, whiteInput});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "PAGE 1 prepared=false format=gray")) << run.err;
    const Json record = Json::parse(run.out);
    EXPECT_TRUE(record["blank"].get<bool>());
    EXPECT_FALSE(record["prepare"]["changed"].get<bool>());
}

// A script that deletes the image it judged loses the prepared copy only:
// the page itself still goes to its output.
TEST(BlankpagePrepare, AScriptThatDeletesThePreparedCopyLosesNoPage) {
    TempFolder folder;
    const std::string input = folder.Path("punched.tif"), script = folder.Path("delete.lua");
    WriteTiffOf(input, {&SheetPage(Scene::TwoHolePunch, Capture::Gray, 150)});
    WriteWholeFile(script, R"lua(
function CallBack(message) blankpage.Message(message) end
function JudgePage(page)
    local blank = IsBlankPage(page.bitmap)
    page.bitmap:Delete()
    return blank
end
)lua");
    const std::string blanks = folder.Path("blank.tif");
    const RunResult prepared =
        RunBlankpage({"--quiet", "--prepare", "--script", script, "--blank-pages", blanks, input});
    EXPECT_EQ(prepared.exitCode, 0) << prepared.err;
    EXPECT_EQ(prepared.out, input + ": page 1: blank\n");
    const PageRecord written = DecodePage(blanks, 0);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(SameRecord(*written, *DecodePage(input, 0)));
    // With --prepare=none the script deleted the page itself, as before.
    const RunResult plain = RunBlankpage(
        {"--quiet", "--prepare=none", "--script", script, "--remove-blank", folder.Path("kept.tif"), input});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(Contains(plain.err, "the engine script deleted the image of " + input + " page 1")) << plain.err;
}

// showthrough: the even page of a file is the back of the odd page before
// it. The back is cleaned of its front's show-through (and the outputs keep
// both as scanned); sides in separate files, or a last odd page, have no pair.
TEST(BlankpagePrepare, ShowThroughPairsTheBackWithItsFront) {
    TempFolder folder;
    const BitmapData& front = FrontOfBack(Capture::Colour, 150);
    const BitmapData& back = SheetPage(Scene::ShowThroughBack, Capture::Colour, 150);
    const std::string duplex = folder.Path("duplex.tif"), triple = folder.Path("triple.tif");
    const std::string frontFile = folder.Path("front.tif"), backFile = folder.Path("back.tif");
    WriteTiffOf(duplex, {&front, &back});
    WriteTiffOf(triple, {&front, &back, &front});
    WriteTiffOf(frontFile, {&front});
    WriteTiffOf(backFile, {&back});
    const std::string all = "--prepare=holes,borders,margins,paper,showthrough";

    // Without showthrough the back keeps its show-through and is content.
    const RunResult plain = RunBlankpage({"--quiet", "--json", "--prepare", duplex});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::vector<Json> records = JsonLines(plain.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[1]["blank"].get<bool>());
    EXPECT_FALSE(records[1]["prepare"].contains("showthrough"));

    const std::string kept = folder.Path("kept.tif"), blanks = folder.Path("blank.tif");
    const RunResult paired =
        RunBlankpage({"--quiet", "--json", all, "--remove-blank", kept, "--blank-pages", blanks, duplex});
    ASSERT_EQ(paired.exitCode, 0) << paired.err;
    records = JsonLines(paired.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0]["blank"].get<bool>());
    const Json& frontStep = records[0]["prepare"]["showthrough"];
    EXPECT_FALSE(frontStep["ran"].get<bool>());
    EXPECT_TRUE(frontStep["front_page"].is_null());
    EXPECT_TRUE(Contains(frontStep["note"].get<std::string>(), "odd page")) << frontStep.dump();
    EXPECT_TRUE(records[1]["blank"].get<bool>()) << records[1].dump();
    const Json& backStep = records[1]["prepare"]["showthrough"];
    EXPECT_TRUE(backStep["ran"].get<bool>());
    EXPECT_TRUE(backStep["changed"].get<bool>());
    EXPECT_EQ(backStep["front_page"], 1);
    EXPECT_TRUE(backStep["found"].get<bool>());
    EXPECT_GT(backStep["opacity"].get<double>(), 0.03);
    const PageRecord keptFront = DecodePage(kept, 0), keptBack = DecodePage(blanks, 0);
    ASSERT_NE(keptFront, nullptr);
    ASSERT_NE(keptBack, nullptr);
    EXPECT_TRUE(SameRecord(*keptFront, front));
    EXPECT_TRUE(SameRecord(*keptBack, back));

    // Page 3 of three is a front without its back; sides in two files have no pair.
    const RunResult unpaired = RunBlankpage({"--quiet", "--json", all, triple, frontFile, backFile});
    ASSERT_EQ(unpaired.exitCode, 0) << unpaired.err;
    records = JsonLines(unpaired.out);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[1]["blank"].get<bool>());
    EXPECT_EQ(records[1]["prepare"]["showthrough"]["front_page"], 1);
    EXPECT_FALSE(records[2]["blank"].get<bool>());
    EXPECT_TRUE(Contains(records[2]["prepare"]["showthrough"]["note"].get<std::string>(), "odd page"));
    for (std::size_t i : {std::size_t{3}, std::size_t{4}}) {
        const Json& step = records[i]["prepare"]["showthrough"];
        EXPECT_TRUE(step["front_page"].is_null());
        EXPECT_EQ(step["note"], "a file of one page has no other side");
    }
    EXPECT_FALSE(records[4]["blank"].get<bool>());  // the back alone keeps its show-through

    // With --duplex the sides in two files are one sheet: the back is
    // cleaned of the front before it, in one process and in workers (a
    // sheet goes to one worker).
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const RunResult across = RunBlankpage(
            {"--quiet", "--json", "--duplex", "--jobs", jobs, all, frontFile, backFile, frontFile, backFile});
        ASSERT_EQ(across.exitCode, 0) << across.err;
        records = JsonLines(across.out);
        ASSERT_EQ(records.size(), 4u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Json& step = records[i]["prepare"]["showthrough"];
            EXPECT_EQ(records[i]["side"], i % 2 == 0 ? "front" : "back");
            if (i % 2 == 0) {
                EXPECT_FALSE(records[i]["blank"].get<bool>());
                EXPECT_TRUE(step["front_page"].is_null());
                EXPECT_TRUE(Contains(step["note"].get<std::string>(), "a front side")) << step.dump();
                continue;
            }
            EXPECT_TRUE(records[i]["blank"].get<bool>()) << records[i].dump();
            EXPECT_TRUE(step["ran"].get<bool>());
            EXPECT_TRUE(step["found"].get<bool>());
            EXPECT_EQ(step["front_page"], 1);
            EXPECT_EQ(step["front_file"], frontFile);
        }
    }
}

// The JSON record: "prepare" right after the evidence, unless --prepare=none,
// never on an error record; the paper step's levels on cream paper.
TEST(BlankpagePrepare, JsonCarriesThePrepareObject) {
    TempFolder folder;
    const std::string input = folder.Path("cream.tif"), junk = folder.Path("junk.tif");
    WriteTiffOf(input, {&SheetPage(Scene::CreamPaper, Capture::Gray, 200)});
    WriteWholeFile(junk, "not a scan");
    const RunResult run = RunBlankpage({"--quiet", "--json", "--prepare", input, junk});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Keys(records[0]),
              (std::vector<std::string>{"file", "page", "pages", "file_size", "blank", "width", "height", "resolution",
                                        "format", "source", "decode_ms", "judge_ms", "decided_by", "content_tiles",
                                        "tiles", "uncertain", "prepare", "rotation", "file_sha256"}));
    const Json& prepare = records[0]["prepare"];
    EXPECT_EQ(Keys(prepare),
              (std::vector<std::string>{"steps", "changed", "prepare_ms", "holes", "borders", "margins", "paper",
                                        "paper_level_before", "paper_level_after", "paper_spread"}));
    EXPECT_EQ(prepare["steps"], "holes,borders,margins,paper");
    EXPECT_TRUE(prepare["changed"].get<bool>());
    EXPECT_TRUE(prepare["paper"]["changed"].get<bool>());
    EXPECT_GT(prepare["paper"]["pixels"].get<std::uint64_t>(), std::uint64_t{1000000});
    EXPECT_LT(prepare["paper_level_before"].get<int>(), 240);
    EXPECT_EQ(prepare["paper_level_after"], 255);
    EXPECT_EQ(Keys(prepare["holes"]), (std::vector<std::string>{"ran", "changed", "pixels", "regions", "note"}));
    EXPECT_EQ(prepare["holes"]["note"], "no punch hole was found");
    EXPECT_FALSE(records[1].contains("prepare"));
    EXPECT_TRUE(records[1].contains("error"));
    // The text line is the same with and without --prepare.
    EXPECT_EQ(RunBlankpage({"--quiet", "--prepare", input}).out, input + ": page 1: blank\n");
    // The default runs the same steps; --prepare=none, none, and the record has no "prepare".
    const std::vector<Json> byDefault = JsonLines(RunBlankpage({"--quiet", "--json", input}).out);
    ASSERT_EQ(byDefault.size(), 1u);
    EXPECT_EQ(byDefault[0]["prepare"]["steps"], "holes,borders,margins,paper");
    const std::vector<Json> asScanned = JsonLines(RunBlankpage({"--quiet", "--json", "--prepare=none", input}).out);
    ASSERT_EQ(asScanned.size(), 1u);
    EXPECT_FALSE(asScanned[0].contains("prepare"));
}

// --explain with --prepare frames each painted region in its step's colour
// where the JSON says it lies; with --prepare=none the picture has no frame.
TEST(BlankpagePrepare, ExplainFramesThePaintedRegions) {
    TempFolder folder;
    const BitmapData& sheet = SheetPage(Scene::TwoHolePunch, Capture::Gray, 150);
    const std::string input = folder.Path("punched.tif");
    WriteTiffOf(input, {&sheet});
    const Rgb hole = PreparedRegionColour(PrepareStep::Holes);
    const Rgb margin = PreparedRegionColour(PrepareStep::Margins);
    const auto count = [](const BitmapData& picture, Rgb colour) {
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x)
                n += picture.GetRed(x, y) == colour.r && picture.GetGreen(x, y) == colour.g &&
                     picture.GetBlue(x, y) == colour.b;
        return n;
    };
    for (bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "--prepare" : "--prepare=none");
        const std::string picture = folder.Path(prepare ? "prepared.png" : "plain.png");
        std::vector<std::string> arguments = {"--quiet", "--json", "--explain", picture, input};
        arguments.insert(arguments.begin(), prepare ? "--prepare" : "--prepare=none");
        const RunResult run = RunBlankpage(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json record = Json::parse(run.out);
        EXPECT_EQ(record["blank"].get<bool>(), prepare);
        const PageRecord image = DecodePage(picture, 0);
        ASSERT_NE(image, nullptr);
        if (!prepare) {
            EXPECT_EQ(count(*image, hole), 0u);
            EXPECT_EQ(count(*image, margin), 0u);
            continue;
        }
        EXPECT_EQ(record["explain"]["deciding_tile"], nullptr);
        const Json& holes = record["prepare"]["holes"]["regions"];
        ASSERT_EQ(holes.size(), 2u);
        // The page part of the picture, at the default half scale; the legend is below it.
        const std::uint64_t partWidth = (sheet.width + 1) / 2, partHeight = (sheet.height + 1) / 2;
        for (const Json& region : holes) {
            // The frame's corner at the region's corner, scaled to the picture's page part.
            const auto x = static_cast<std::uint32_t>(region["x"].get<std::uint64_t>() * partWidth / sheet.width);
            const auto y = static_cast<std::uint32_t>(region["y"].get<std::uint64_t>() * partHeight / sheet.height);
            EXPECT_EQ(image->GetRed(x, y), hole.r);
            EXPECT_EQ(image->GetGreen(x, y), hole.g);
            EXPECT_EQ(image->GetBlue(x, y), hole.b);
        }
        EXPECT_GT(count(*image, hole), 20u);
        EXPECT_EQ(count(*image, margin) > 0, record["prepare"]["margins"]["changed"].get<bool>());
    }
}

// --prepare takes its list only after "="; the library's message for a
// name it does not know; a bare --prepare leaves the next argument a file.
TEST(BlankpagePrepare, UsageErrors) {
    TempFolder folder;
    const std::string page = folder.Path("white.tif");
    TiffPage white;
    white.image = SampleImage(300, 300, 1, 8, 255);
    std::string error;
    ASSERT_TRUE(WriteTiff(page, {white}, &error)) << error;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* inErr;
    };
    const Case cases[] = {
        {{"--prepare=bogus", page},
         2,
         "blankpage: --prepare: unknown preparation step 'bogus' (the steps are holes, borders, margins, paper, "
         "showthrough, faint)"},
        {{"--prepare=Holes", page}, 2, "unknown preparation step 'Holes'"},
        {{"--prepare=holes,,paper", page}, 2, "--prepare: empty step name in the preparation list 'holes,,paper'"},
        {{"--prepare=holes,", page}, 2, "--prepare: empty step name"},
        {{"--prepare=", page}, 2, "--prepare= needs the names of steps after '='"},
        {{"--prepare", "holes,borders", page},
         2,
         "holes,borders: there is no such file; the steps of --prepare come after '=': --prepare=holes,borders"},
        {{"--prepare"}, 2, "no input files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Contains(run.err, c.inErr)) << run.err;
        EXPECT_TRUE(Contains(run.err, "Try 'blankpage --help'.")) << run.err;
    }
    // Accepted: spaces around names, a name twice, the next argument a file.
    const RunResult spaced = RunBlankpage({"--quiet", "--json", "--prepare= paper , holes,paper", page});
    ASSERT_EQ(spaced.exitCode, 0) << spaced.err;
    EXPECT_EQ(Json::parse(spaced.out)["prepare"]["steps"], "holes,paper");
    const RunResult bare = RunBlankpage({"--quiet", "--json", "--prepare", page});
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    EXPECT_EQ(Json::parse(bare.out)["prepare"]["steps"], "holes,borders,margins,paper");
    EXPECT_TRUE(Contains(RunBlankpage({"--help"}).out, "--prepare[=LIST]"));
}

// The labelled set's 150-dpi sheets through blankpage as a user runs it,
// and the same sheets painted from other seeds (a set no rule was tuned
// on): by default at least 95 % of the blank sheets are judged blank, and
// with --prepare=none (the module alone) fewer than 80 %; no content page is
// judged blank either way. The figures are printed (the whole set, every
// resolution, is prepare_accuracy_test's, through the library).
TEST(BlankpagePrepare, TheLabelledSetAndAnUnseenOneAreJudgedRightByDefault) {
    TempFolder folder;
    for (bool unseen : {false, true}) {
        const std::string set = unseen ? "unseen set" : "labelled set";
        SCOPED_TRACE(set);
        std::vector<std::string> inputs;
        std::vector<SheetLabel> labels;  // in the order of the records
        for (Capture capture : {Capture::BlackWhite, Capture::Gray, Capture::Colour}) {
            std::vector<RecordPtr> sheets;
            std::vector<const BitmapData*> pages;
            for (LabelledSheet sheet : LabelledSet()) {
                if (sheet.capture != capture || sheet.dpi != 150) continue;  // the 150-dpi third: a test's time
                if (unseen) sheet.seed = sheet.seed * 2654435761u + 101u;
                std::string error;
                sheets.push_back(MakeSheet(sheet, &error));
                ASSERT_TRUE(sheets.back()) << sheet.name << ": " << error;
                pages.push_back(sheets.back().get());
                labels.push_back(sheet.label);
            }
            inputs.push_back(folder.Path(set + "-" + CaptureName(capture) + ".tif"));
            WriteTiffOf(inputs.back(), pages);
        }
        for (bool asScanned : {false, true}) {
            SCOPED_TRACE(asScanned ? "--prepare=none" : "default");
            std::vector<std::string> arguments = {"--quiet", "--json"};
            if (asScanned) arguments.push_back("--prepare=none");
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            const RunResult run = RunBlankpage(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<Json> records = JsonLines(run.out);
            ASSERT_EQ(records.size(), labels.size());
            int blanks = 0, blanksJudgedBlank = 0, contents = 0, contentsJudgedBlank = 0;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const bool blank = records[i]["blank"].get<bool>();
                EXPECT_EQ(records[i].contains("prepare"), !asScanned);
                if (labels[i] == SheetLabel::Blank) {
                    ++blanks;
                    blanksJudgedBlank += blank;
                } else {
                    ++contents;
                    contentsJudgedBlank += blank;
                }
            }
            const double recall = static_cast<double>(blanksJudgedBlank) / blanks;
            std::printf("blankpage %s on the %s: %d of %d blank sheets judged blank (%.1f %%), %d of %d content "
                        "pages judged blank\n",
                        asScanned ? "--prepare=none" : "(default)", set.c_str(), blanksJudgedBlank, blanks,
                        100 * recall, contentsJudgedBlank, contents);
            ASSERT_GE(blanks, 40);
            EXPECT_EQ(contentsJudgedBlank, 0);
            if (asScanned) {
                EXPECT_LT(recall, 0.8) << "the set must hold sheets the module keeps as scanned";
            } else {
                EXPECT_GE(recall, 0.95);
            }
        }
    }
}
