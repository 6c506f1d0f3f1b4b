// blankpage's summary lines on standard error name at most five pages and
// count the rest ("... and 35 more"), so a line stays short for a batch of
// hundreds; the JSON lines on standard output still tell every page.
// Through the built blankpage: pages removed, pages written to
// --blank-pages, and unreadable files in no output.
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// A multi-page TIFF of small gray pages: contentPages pages with a block,
// then blankPages blank ones.
std::string WritePages(const TempFolder& folder, const std::string& name, std::size_t contentPages,
                       std::size_t blankPages) {
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    for (std::size_t i = 0; i < contentPages + blankPages; ++i)
        pages.push_back(PaperPage(variant, 120, 160, 100, i < contentPages));
    const std::string path = folder.Path(name);
    std::string error;
    EXPECT_TRUE(WriteVariant(variant, pages, path, &error)) << error;
    return path;
}

// The line of text that starts with start (after blankpage's "blankpage: "), or "".
std::string LineStarting(const std::string& text, const std::string& start) {
    for (const std::string& line : Lines(text)) {
        const std::size_t at = line.find(start);
        if (at != std::string::npos && (at == 0 || line.compare(0, at, "blankpage: ") == 0)) return line.substr(at);
    }
    return "";
}

// names[first..first+5) joined, then "and N more" when there are more.
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
    return text;
}

std::vector<std::string> PageNames(const std::string& file, std::size_t first, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t page = first; page < first + count; ++page)
        names.push_back(file + " page " + std::to_string(page));
    return names;
}

}  // namespace

TEST(Summary, NamesAtMostFivePagesAndCountsTheRest) {
    struct Case {
        std::size_t blankPages;
        const char* listed;  // the pages after "blank pages: ", with F for the input
    };
    const Case cases[] = {
        {1, "F page 3"},
        {5, "F page 3, F page 4, F page 5, F page 6, F page 7"},
        {6, "F page 3, F page 4, F page 5, F page 6, F page 7 and 1 more"},
        {40, "F page 3, F page 4, F page 5, F page 6, F page 7 and 35 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blankPages);
        TempFolder folder;
        const std::string input = WritePages(folder, "scan.tif", 2, c.blankPages);
        const std::string kept = folder.Path("kept.tif"), blanks = folder.Path("blanks.tif");
        const RunResult run = RunBlankpage({"--json", "--remove-blank", kept, "--blank-pages", blanks, input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string listed = c.listed;
        for (std::size_t at = listed.find('F'); at != std::string::npos; at = listed.find('F', at + input.size()))
            listed.replace(at, 1, input);
        EXPECT_EQ(Listed(PageNames(input, 3, c.blankPages)), listed);  // the table agrees with its rule
        const std::string pages = c.blankPages == 1 ? " blank page: " : " blank pages: ";
        EXPECT_EQ(LineStarting(run.err, "removed "), "removed " + std::to_string(c.blankPages) + pages + listed)
            << run.err;
        const std::string count = std::to_string(c.blankPages) + (c.blankPages == 1 ? " page" : " pages");
        EXPECT_EQ(LineStarting(run.err, "wrote " + blanks), "wrote " + blanks + ": " + count + " (" + listed + ")")
            << run.err;
        EXPECT_EQ(LineStarting(run.err, "wrote " + kept),
                  "wrote " + kept + ": 2 pages (" + input + " page 1, " + input + " page 2)")
            << run.err;
        // The JSON lines name every page, each once.
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 2 + c.blankPages) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Json record = Json::parse(lines[i]);
            EXPECT_EQ(record.at("page"), i + 1) << lines[i];
            EXPECT_EQ(record.at("blank"), i >= 2) << lines[i];
        }
    }
}

TEST(Summary, UnreadableFilesInNoOutputAreCountedPastTheFifth) {
    TempFolder folder;
    const std::string scan = WritePages(folder, "scan.tif", 1, 1);
    std::vector<std::string> arguments = {"--json", "--skip-unreadable", "--remove-blank", folder.Path("kept.tif")};
    std::vector<std::string> unreadable;
    for (int i = 1; i <= 12; ++i) {
        const std::string path = folder.Path("torn-" + std::to_string(i) + ".tif");
        WriteWholeFile(path, std::string("II*\0", 4) + "cut short");
        arguments.push_back(path);
        unreadable.push_back(path + " (the whole file)");
    }
    arguments.push_back(scan);
    const RunResult run = RunBlankpage(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err;  // pages could not be read; the output is written without them
    EXPECT_EQ(LineStarting(run.err, "in no output, "),
              "in no output, 12 pages that could not be read: " + Listed(unreadable))
        << run.err;
    EXPECT_EQ(LineStarting(run.err, "removed "), "removed 1 blank page: " + scan + " page 2") << run.err;
    // Every unreadable file has its own JSON error line, out of every output.
    std::size_t errors = 0;
    for (const std::string& line : Lines(run.out)) {
        const Json record = Json::parse(line);
        if (!record.contains("error")) continue;
        ++errors;
        EXPECT_EQ(record.at("in_output"), false) << line;
    }
    EXPECT_EQ(errors, 12u) << run.out;
}
