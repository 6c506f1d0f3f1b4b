// Faint marks end to end, through the built blankpage and module, on the
// faint notes set's sheets at 150 and 200 dpi written here as PNG files: without
// options every note is content or an uncertain blank carrying
// "faint_marks" at the end of its record; with --sensitive every note is
// content and "prepare" tells what faint did; a clean blank sheet stays
// blank and certain either way; worker processes write the same records.
#include "fixtures/faint_notes.h"
#include "fixtures/sample_writers.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kMostDpi = 200, kBlankDpi = 150;

std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::vector<Json> JsonRecords(const std::vector<std::string>& options) {
    const RunResult run = RunBlankpage(options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Json> records;
    for (const std::string& line : Lines(run.out)) records.push_back(Json::parse(line));
    return records;
}

// The set's sheets up to kMostDpi as PNG files of folder, in the set's
// order, and a clean blank sheet of paper 243-245 last; their names in
// *names. With only, the sheet of that name alone.
std::vector<std::string> WriteSheets(const TempFolder& folder, std::vector<std::string>* names,
                                     const std::string& only = "") {
    std::vector<std::string> paths;
    for (const FaintNoteSheet& sheet : FaintNotesSet()) {
        if (sheet.dpi > kMostDpi || (!only.empty() && sheet.name != only)) continue;
        std::string error;
        const RecordPtr page = MakeFaintNoteSheet(sheet, &error);
        EXPECT_TRUE(page) << sheet.name << ": " << error;
        if (!page) continue;
        const std::string path = folder.Path("note" + std::to_string(paths.size() + 1) + ".png");
        EXPECT_TRUE(WritePng(path, PageSamples(*page, false), PngLayout{}, &error)) << error;
        paths.push_back(path);
        names->push_back(sheet.name);
    }
    if (!only.empty()) return paths;
    SampleImage blank(1240, 1754, 1, 8, 244);
    blank.resolution = kBlankDpi;
    for (std::uint32_t y = 0; y < blank.height; ++y)  // a paper's grain of a level or two
        for (std::uint32_t x = 0; x < blank.width; ++x)
            blank.At(x, y) = static_cast<std::uint16_t>(243 + (x * 7 + y * 13) % 3);
    const std::string path = folder.Path("blank.png");
    std::string error;
    EXPECT_TRUE(WritePng(path, blank, PngLayout{}, &error)) << error;
    paths.push_back(path);
    names->push_back("clean blank sheet");
    return paths;
}

const std::vector<std::string> kRecordKeys = {"file",      "page",     "pages",      "file_size",     "blank",
                                              "width",     "height",   "resolution", "format",        "source",
                                              "decode_ms", "judge_ms", "decided_by", "content_tiles", "tiles",
                                              "uncertain", "rotation"};

}  // namespace

TEST(BlankpageFaint, NotesAreFlaggedWithoutOptionsAndContentWithSensitive) {
    TempFolder folder;
    std::vector<std::string> names;
    const std::vector<std::string> files = WriteSheets(folder, &names);
    ASSERT_GE(files.size(), 20u);
    const std::size_t notes = files.size() - 1;

    std::vector<std::string> options = {"--quiet", "--json"};
    options.insert(options.end(), files.begin(), files.end());
    const std::vector<Json> plain = JsonRecords(options);
    options.insert(options.begin() + 2, "--sensitive");
    const std::vector<Json> sensitive = JsonRecords(options);
    ASSERT_EQ(plain.size(), files.size());
    ASSERT_EQ(sensitive.size(), files.size());

    std::size_t flagged = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Json& record = plain[i];
        const bool note = i < notes;
        if (record["blank"].get<bool>()) {
            // A blank note is uncertain for its faint marks, told last (but
            // for the file's hash, a later field); the preparation of the
            // default steps before the rotation.
            std::vector<std::string> keys = kRecordKeys;
            keys.insert(keys.end() - 1, "prepare");
            if (note) keys.push_back("faint_marks");
            keys.push_back("file_sha256");
            EXPECT_EQ(Keys(record), keys);
            EXPECT_EQ(record["uncertain"].get<bool>(), note);
        }
        if (note && record["blank"].get<bool>()) {
            ++flagged;
            const Json& faint = record["faint_marks"];
            EXPECT_EQ(Keys(faint),
                      (std::vector<std::string>{"x", "y", "width", "height", "x_mm", "y_mm", "width_mm", "height_mm",
                                                "paper_level", "area_mm2", "levels_below_paper", "depth", "tiles"}));
            EXPECT_GE(faint["depth"].get<int>(), 20);
            EXPECT_LE(faint["depth"].get<int>(), 30);
            EXPECT_GE(faint["levels_below_paper"].get<double>(), faint["depth"].get<double>());
            EXPECT_GE(faint["paper_level"].get<int>(), 230);
            EXPECT_GT(faint["area_mm2"].get<double>(), 1.0);  // 5 % of a quarter-inch tile: about 1.7 mm²
            EXPECT_GE(faint["tiles"].get<int>(), 1);
            EXPECT_NE(record["decided_by"]["why"].get<std::string>().find("; faint marks at "), std::string::npos);
        }
        EXPECT_EQ(record["prepare"]["steps"], "holes,borders,margins,paper");  // the default

        const Json& judged = sensitive[i];
        EXPECT_EQ(judged["blank"].get<bool>(), !note) << "--sensitive";
        EXPECT_FALSE(judged.contains("faint_marks"));
        const Json& prepare = judged["prepare"];
        EXPECT_EQ(prepare["steps"], "holes,borders,margins,paper,faint");
        const Json& step = prepare["faint"];
        EXPECT_EQ(Keys(step),
                  note ? (std::vector<std::string>{"ran", "changed", "pixels", "depth", "mark_tiles"})
                       : (std::vector<std::string>{"ran", "changed", "pixels", "depth", "mark_tiles", "note"}));
        EXPECT_TRUE(step["ran"].get<bool>());
        EXPECT_EQ(step["mark_tiles"].get<int>() > 0, note);
        if (!note) {
            EXPECT_EQ(step["note"], "no tile holds faint marks");
        }
    }
    EXPECT_GE(flagged, 5u) << "the sheets must hold notes the module judges blank";

    // In worker processes the records are the same, but for their times.
    auto timeless = [](Json record) {
        record.erase("decode_ms");
        record.erase("judge_ms");
        if (record.contains("prepare")) record["prepare"].erase("prepare_ms");
        return record;
    };
    for (const bool withSensitive : {false, true}) {
        std::vector<std::string> jobs = {"--quiet", "--json", "--jobs", "2"};
        if (withSensitive) jobs.push_back("--sensitive");
        jobs.insert(jobs.end(), files.begin(), files.end());
        const std::vector<Json> inWorkers = JsonRecords(jobs);
        ASSERT_EQ(inWorkers.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(timeless(inWorkers[i]), timeless((withSensitive ? sensitive : plain)[i])) << names[i];
    }

    // The text: each flagged note's line says uncertain, and the summary names them.
    std::vector<std::string> text = {"--quiet"};
    text.insert(text.end(), files.begin(), files.end());
    const RunResult run = RunBlankpage(text);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(lines[i],
                  files[i] + ": page 1: " +
                      (plain[i]["blank"].get<bool>() ? (i < notes ? "blank (uncertain)" : "blank") : "content"));
}

// --sensitive is --prepare's steps and faint: with --prepare=LIST, those
// steps and faint; --prepare=faint runs faint alone. Each judges the note
// content.
TEST(BlankpageFaint, SensitiveAddsFaintToTheStepsAsked) {
    TempFolder folder;
    std::vector<std::string> names;
    // A note the module judges blank without options.
    const std::vector<std::string> files = WriteSheets(folder, &names, "pencil/signature/colour/150dpi");
    ASSERT_EQ(files.size(), 1u);
    const struct {
        std::vector<std::string> options;
        const char* steps;
    } cases[] = {
        {{"--sensitive", "--prepare=holes,showthrough"}, "holes,showthrough,faint"},
        {{"--prepare=faint"}, "faint"},
        {{"--prepare", "--sensitive"}, "holes,borders,margins,paper,faint"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = {"--quiet", "--json"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back(files[0]);
        SCOPED_TRACE(c.steps);
        const std::vector<Json> records = JsonRecords(options);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["prepare"]["steps"], c.steps);
        EXPECT_FALSE(records[0]["blank"].get<bool>()) << records[0].dump();
    }
}
