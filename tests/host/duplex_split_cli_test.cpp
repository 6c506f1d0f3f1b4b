// --duplex, --remove-blank-backs and --split-at-blank end to end through the
// built blankpage, on stacks of pages painted here: one-page PNM files as
// `scanimage --batch` writes them, and the same pages in one multi-page
// TIFF. Each output's pages are compared with the input pages they must be.
// (Show-through paired across files: prepare_cli_test.cpp.)
#include "fixtures/sample_writers.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"
#include "json_lines_testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace blankpage;
using Json = nlohmann::ordered_json;

namespace {

// A page of light gray paper, 200 x 280 pixels at 72 dpi (the runs say
// --dpi 72); content: a dark block, and mark (from 0) moves it so that the
// pages with content differ from each other.
SampleImage Paper(bool content, int mark) {
    const std::uint32_t width = 200, height = 280;
    SampleImage image(width, height, 1, 8, 245);
    if (content)
        for (std::uint32_t y = 40 + 10u * static_cast<std::uint32_t>(mark);
             y < 120 + 10u * static_cast<std::uint32_t>(mark); ++y)
            for (std::uint32_t x = 50; x < 150; ++x) image.At(x, y) = 20;
    return image;
}

// The stack a string spells: 'C' a page with content, 'B' a blank page.
std::vector<SampleImage> Stack(const std::string& sides) {
    std::vector<SampleImage> pages;
    for (std::size_t i = 0; i < sides.size(); ++i) pages.push_back(Paper(sides[i] == 'C', static_cast<int>(i % 8)));
    return pages;
}

// Raw PGM.
PnmLayout Pgm() {
    PnmLayout layout;
    layout.magic = '5';
    return layout;
}

void MakeFolder(const std::string& path) { std::filesystem::create_directory(path); }

// The pages as one-page PGM files in folder/scan (out1.pnm, out2.pnm, ... as
// scanimage --batch names them, so that the shell's order would be wrong
// from out10 on); the folder's path.
std::string WritePnmFiles(const TempFolder& folder, const std::vector<SampleImage>& pages) {
    const std::string scans = folder.Path("scan");
    MakeFolder(scans);
    for (std::size_t i = 0; i < pages.size(); ++i)
        WriteWholeFile(scans + "/out" + std::to_string(i + 1) + ".pnm", EncodePnm(pages[i], Pgm()));
    return scans;
}

std::string WriteMultiPageTiff(const TempFolder& folder, const std::vector<SampleImage>& pages) {
    std::vector<TiffPage> tiffPages;
    for (const SampleImage& page : pages) {
        TiffPage tiff;
        tiff.image = page;
        tiff.photometric = PHOTOMETRIC_MINISBLACK;
        tiff.compression = COMPRESSION_ADOBE_DEFLATE;
        tiffPages.push_back(tiff);
    }
    const std::string path = folder.Path("stack.tif");
    std::string error;
    if (!WriteTiff(path, tiffPages, &error)) throw FixtureError(error);
    return path;
}

// Whether the pages of the output file at path are, in order, the pages of
// stack whose 0-based places are expected: same size and every sample.
::testing::AssertionResult HoldsPages(const std::string& path, const std::vector<SampleImage>& stack,
                                      const std::vector<std::size_t>& expected) {
    decode::OpenResult opened = decode::OpenScanFile(path, page::DecodeLimits{});
    if (opened.file == nullptr) return ::testing::AssertionFailure() << path << ": " << opened.status.message();
    if (opened.file->PageCount() != expected.size())
        return ::testing::AssertionFailure()
               << path << " has " << opened.file->PageCount() << " pages, not " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const page::PageRecord record = opened.file->ReadPage(static_cast<std::uint32_t>(i)).record;
        const SampleImage& page = stack[expected[i]];
        if (record == nullptr || record->format != kFormatGray || record->width != page.width ||
            record->height != page.height)
            return ::testing::AssertionFailure() << path << " page " << i + 1 << " is not a page of that size";
        for (std::uint32_t y = 0; y < page.height; ++y)
            for (std::uint32_t x = 0; x < page.width; ++x)
                if (record->pixels[std::size_t{y} * record->stride + x] != page.At(x, y))
                    return ::testing::AssertionFailure()
                           << path << " page " << i + 1 << " is not page " << expected[i] + 1 << " of the stack";
    }
    return ::testing::AssertionSuccess();
}

// Sheets 1-5: content with a blank back, a blank front with content on its
// back, content on both sides, content with a blank back, and a last sheet
// of a front alone (nine pages).
const char* const kDuplexStack = "CBBCCCCBC";

// --remove-blank-backs over a stack of one-page PNM files, read from their
// folder in natural order: the blank backs go, the blank front stays, and
// each record ends with its side and sheet. The same pages in one
// multi-page TIFF give the same output, in one process or in workers.
TEST(BlankpageDuplex, RemovesBlankBacksAcrossFilesAndKeepsBlankFronts) {
    TempFolder folder;
    const std::vector<SampleImage> stack = Stack(kDuplexStack);
    const std::string scans = WritePnmFiles(folder, stack), tiff = WriteMultiPageTiff(folder, stack);
    const std::vector<std::size_t> kept = {0, 2, 3, 4, 5, 6, 8};  // pages 2 and 8 are blank backs

    const RunResult plain = RunBlankpage({"--quiet", "--json", "--dpi", "72", scans});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::vector<Json> plainRecords = JsonLines(plain.out);
    ASSERT_EQ(plainRecords.size(), stack.size());
    for (const Json& record : plainRecords) EXPECT_FALSE(record.contains("side")) << record.dump();

    struct Case {
        std::string input;
        const char* jobs;
    };
    for (const Case& c : {Case{scans, "1"}, Case{scans, "3"}, Case{tiff, "1"}, Case{tiff, "2"}}) {
        SCOPED_TRACE(c.input + " --jobs " + c.jobs);
        const std::string out = folder.Path("kept" + std::string(c.jobs) + ".tif");
        std::remove(out.c_str());
        const RunResult run = RunBlankpage({"--quiet", "--json", "--dpi", "72", "--jobs", c.jobs,
                                            "--remove-blank-backs", "--remove-blank", out, c.input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Json> records = JsonLines(run.out);
        ASSERT_EQ(records.size(), stack.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Json& record = records[i];
            EXPECT_EQ(record["blank"].get<bool>(), kDuplexStack[i] == 'B') << record.dump();
            EXPECT_EQ(record["side"], i % 2 == 0 ? "front" : "back") << record.dump();
            EXPECT_EQ(record["sheet"], i / 2 + 1) << record.dump();
            // The fields of a run without --duplex, in their order, then side
            // and sheet (before the file's hash, a later field).
            std::vector<std::string> keys = Keys(plainRecords[c.input == scans ? i : 0]);
            ASSERT_EQ(keys.back(), "file_sha256");
            keys.insert(keys.end() - 1, {"side", "sheet"});
            EXPECT_EQ(Keys(record), keys);
        }
        EXPECT_TRUE(HoldsPages(out, stack, kept));
        EXPECT_TRUE(Contains(run.err, "removed 2 blank pages")) << run.err;
        EXPECT_TRUE(Contains(run.err, "kept 1 page judged blank, each the front of its sheet")) << run.err;
        EXPECT_TRUE(Contains(run.err, "the last sheet, sheet 5")) << run.err;
        EXPECT_TRUE(Contains(run.err, "has no back")) << run.err;
    }
}

// A file that cannot be read is one page of the stack: its error record
// carries its side and sheet, and the sides after it stay in place.
TEST(BlankpageDuplex, AnUnreadableFileCountsAsOnePage) {
    TempFolder folder;
    const std::string scans = folder.Path("scan");
    MakeFolder(scans);
    WriteWholeFile(scans + "/out1.pnm", EncodePnm(Paper(true, 0), Pgm()));
    WriteWholeFile(scans + "/out2.pnm", "P5\n200 280\n255\n");  // its image cut off
    WriteWholeFile(scans + "/out3.pnm", EncodePnm(Paper(true, 1), Pgm()));
    WriteWholeFile(scans + "/out4.pnm", EncodePnm(Paper(false, 0), Pgm()));
    const RunResult run = RunBlankpage({"--quiet", "--json", "--dpi", "72", "--duplex", scans});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[1].contains("error")) << records[1].dump();
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> keys = Keys(records[i]);
        if (keys.back() == "file_sha256") keys.pop_back();  // judged records end with the file's hash
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"side", "sheet"}));
        EXPECT_EQ(records[i]["side"], i % 2 == 0 ? "front" : "back");
        EXPECT_EQ(records[i]["sheet"], i / 2 + 1);
    }
    EXPECT_FALSE(Contains(run.err, "has no back")) << run.err;
}

// The example script that --remove-blank-backs replaces sees the same
// sides: with --duplex over one-page files its output is the option's;
// without, every one-page file is a front and every blank page stays.
TEST(BlankpageDuplex, EngineScriptsSeeTheSidesOfTheStack) {
    TempFolder folder;
    const std::vector<SampleImage> stack = Stack(kDuplexStack);
    const std::string scans = WritePnmFiles(folder, stack);
    const std::string script = std::string(kExamplesFolder) + "/remove-blank-backs.lua";
    const std::string byScript = folder.Path("script.tif"), perFile = folder.Path("per-file.tif");
    const RunResult duplex =
        RunBlankpage({"--quiet", "--dpi", "72", "--duplex", "--script", script, "--remove-blank", byScript, scans});
    ASSERT_EQ(duplex.exitCode, 0) << duplex.err;
    EXPECT_TRUE(HoldsPages(byScript, stack, {0, 2, 3, 4, 5, 6, 8}));
    const RunResult separate =
        RunBlankpage({"--quiet", "--dpi", "72", "--script", script, "--remove-blank", perFile, scans});
    ASSERT_EQ(separate.exitCode, 0) << separate.err;
    EXPECT_TRUE(HoldsPages(perFile, stack, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

struct SplitCase {
    const char* stack;
    bool duplex;
    bool removeBlankBacks;
    std::vector<std::vector<std::size_t>> documents;  // the 0-based pages of each
};

// --split-at-blank over one-page PNM files: the documents between the blank
// pages, each in its own file named by the pattern, the separators (one or
// more blank pages in a row, leading and trailing ones too) not written.
// With --duplex a separator is a blank sheet.
TEST(BlankpageSplit, WritesOneFilePerDocumentBetweenBlankPages) {
    const std::vector<SplitCase> cases = {
        {"CBCC", false, false, {{0}, {2, 3}}},
        {"CCBBCBC", false, false, {{0, 1}, {4}, {6}}},
        {"BBCBCBB", false, false, {{2}, {4}}},
        {"CCCC", false, false, {{0, 1, 2, 3}}},
        // Sheets: C/B, B/B (a separator), B/C, C/B, B (a last front alone, blank).
        {"CBBBBCCBB", true, false, {{0, 1}, {4, 5, 6, 7}}},
        {"CBBBBCCBB", true, true, {{0}, {4, 5, 6}}},
    };
    for (const SplitCase& c : cases) {
        for (const char* ending : {"tif", "pdf"}) {
            SCOPED_TRACE(std::string(c.stack) + (c.duplex ? " --duplex" : "") +
                         (c.removeBlankBacks ? " --remove-blank-backs" : "") + " ." + ending);
            TempFolder folder;
            const std::vector<SampleImage> stack = Stack(c.stack);
            const std::string scans = WritePnmFiles(folder, stack);
            const std::string documents = folder.Path("documents");
            MakeFolder(documents);
            std::vector<std::string> arguments = {
                "--quiet", "--dpi", "72", "--split-at-blank", documents + "/{stem}-{n:03}." + ending, scans};
            if (c.duplex) arguments.insert(arguments.begin(), "--duplex");
            if (c.removeBlankBacks) arguments.insert(arguments.begin(), "--remove-blank-backs");
            // Judged in workers, the pages come to the documents encoded there.
            if (c.duplex) arguments.insert(arguments.begin(), {"--jobs", "2"});
            const RunResult run = RunBlankpage(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::vector<std::string> names;
            for (std::size_t n = 1; n <= c.documents.size(); ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "out1-%03zu.%s", n, ending);
                names.push_back(name);
            }
            EXPECT_EQ(FilesIn(documents), names);
            if (std::string(ending) == "tif")
                for (std::size_t n = 0; n < c.documents.size(); ++n)
                    EXPECT_TRUE(HoldsPages(documents + "/" + names[n], stack, c.documents[n]));
            else
                for (std::size_t n = 0; n < c.documents.size(); ++n) {
                    decode::OpenResult opened = decode::OpenScanFile(documents + "/" + names[n], page::DecodeLimits{});
                    ASSERT_NE(opened.file, nullptr) << names[n];
                    EXPECT_EQ(opened.file->PageCount(), c.documents[n].size()) << names[n];
                }
        }
    }
}

// A stack of nothing but blank pages writes no file (nothing to write); a name the pattern
// makes for any number is refused before anything is read (no other
// document written), and replaced with --force; a pattern that names
// nothing is a usage error.
TEST(BlankpageSplit, RefusesTakenNamesAndPatternsWithoutANumber) {
    TempFolder folder;
    const std::vector<SampleImage> stack = Stack("CBC");
    const std::string scans = WritePnmFiles(folder, stack);
    const std::string documents = folder.Path("documents");
    MakeFolder(documents);
    const std::string pattern = documents + "/part-{n}.tif";

    const std::string blanks = folder.Path("blanks");
    MakeFolder(blanks);
    WriteWholeFile(blanks + "/b.pnm", EncodePnm(Paper(false, 0), Pgm()));
    const RunResult empty = RunBlankpage({"--quiet", "--dpi", "72", "--split-at-blank", pattern, blanks});
    EXPECT_EQ(empty.exitCode, 3) << empty.err;  // nothing to write
    EXPECT_TRUE(Contains(empty.err, "no document written")) << empty.err;
    EXPECT_TRUE(FilesIn(documents).empty());

    WriteWholeFile(documents + "/part-2.tif", "an earlier run's");
    const RunResult refused = RunBlankpage({"--quiet", "--dpi", "72", "--split-at-blank", pattern, scans});
    EXPECT_EQ(refused.exitCode, 4) << refused.err;  // an output exists
    EXPECT_TRUE(Contains(refused.err, "part-2.tif exists")) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;  // nothing was judged
    EXPECT_EQ(FilesIn(documents), std::vector<std::string>{"part-2.tif"});

    const RunResult forced = RunBlankpage({"--quiet", "--dpi", "72", "--force", "--split-at-blank", pattern, scans});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(HoldsPages(documents + "/part-1.tif", stack, {0}));
    EXPECT_TRUE(HoldsPages(documents + "/part-2.tif", stack, {2}));

    const std::string dots = folder.Path("...pgm"), dot = folder.Path("..pgm");
    WriteWholeFile(dots, EncodePnm(Paper(false, 0), Pgm()));
    WriteWholeFile(dot, EncodePnm(Paper(false, 0), Pgm()));
    struct Refusal {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Refusal> refusals = {
        {{"--split-at-blank", documents + "/part.tif", scans}, "needs {n}"},
        {{"--split-at-blank", documents + "/{name}-{n}.tif", scans}, "unknown field {name}"},
        {{"--split-at-blank", documents + "/{n}/part.tif", scans}, "in the file's name"},
        {{"--split-at-blank", documents + "/part-{n}.png", scans}, "must end in"},
        {{"--split-at-blank", scans + "/out{n}.pnm", scans}, "outputs never replace inputs"},
        {{"--remove-blank-backs", scans}, "give one of them too"},
        // Inputs whose stem is ".." or ".": as a folder, it would lead out of documents.
        {{"--split-at-blank", documents + "/{stem}/{n}.tif", dots}, "{stem} is \"..\" here"},
        {{"--split-at-blank", documents + "/x/{stem}/{n}.tif", dot}, "{stem} is \".\" here"},
    };
    for (const Refusal& refusal : refusals) {
        const RunResult run = RunBlankpage(refusal.arguments);
        EXPECT_EQ(run.exitCode, 2) << refusal.arguments[1];
        EXPECT_TRUE(Contains(run.err, refusal.message)) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("1.tif"))) << "nothing written beside documents";
}

}  // namespace
