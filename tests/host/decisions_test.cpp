// Decisions: the one format of verdicts that --decisions reads.
//   - the reader (batch::Decisions) over a table of good and bad records,
//     and its check against the files of a run: an unknown file, a missing
//     page, a wrong size, page count or hash, hostile names;
//   - the content hash (nettle's SHA-256) against its known answer and
//     against the records --json and --resume write;
//   - through the built blankpage: --decisions from an edited --json log,
//     refusing a changed input (1) and missing pages (2), writing nothing;
//     every kind of output (kept and blank pages, documents split at blank
//     pages, blank backs removed, one output per input) from a run's own
//     records the same as the judged run's;
//   - end to end in headless Chromium (skipped, saying so, when chromium is
//     not installed: scripts/install-deps.sh browser): the report of a
//     small stack (one input with a hostile name), "remove" clicked on a
//     content page and "keep" on a blank one, the decisions saved through
//     the page's download (Browser.setDownloadBehavior), applied with
//     --decisions, and the outputs compared byte for byte (the PDF's /ID,
//     random in each file, blanked) with a run whose engine script judged
//     the same verdicts and with a run of the edited --json log.
#include "browser_support.h"
#include "host/batch/decisions.h"
#include "host/batch/page_tasks.h"
#include "host/codec/nettle_adapter.h"
#include "host/render/review_report.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace blankpage;
using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// A stack of two inputs copied from the examples: a TIFF of 4 pages (page 3
// blank) and a PDF of 3 pages (page 2 blank), the PDF under name.
struct Stack {
    TempFolder folder{"decisions"};
    std::string tiff, pdf;

    explicit Stack(const std::string& pdfName = "scan-letter.pdf") {
        tiff = folder.Path("letter-bw-g4.tif");
        pdf = folder.Path(pdfName);
        WriteWholeFile(tiff, ReadWholeFile(std::string(kExamplesFolder) + "/letter-bw-g4.tif"));
        WriteWholeFile(pdf, ReadWholeFile(std::string(kExamplesFolder) + "/scan-letter.pdf"));
    }
    std::vector<std::string> Inputs() const { return {tiff, pdf}; }
};

std::string Hash(const std::string& path) {
    page::Result<std::string> hash = codec::Sha256HexOfFile(path);
    return hash.ok() ? hash.value() : std::string();
}

std::uint64_t Size(const std::string& path) { return std::filesystem::file_size(path); }

// One record as --decisions reads it.
Json Record(const std::string& file, std::uint32_t page, std::uint32_t pages, std::uint64_t size,
            const std::string& sha256, bool blank) {
    return Json{{"file", file},      {"page", page},   {"pages", pages},
                {"file_size", size}, {"blank", blank}, {"file_sha256", sha256}};
}

// Records of every page of the stack, pages blank as listed.
std::string StackRecords(const Stack& stack, std::vector<Json>* extra = nullptr) {
    std::string text;
    for (std::uint32_t page = 1; page <= 4; ++page)
        text += Record(stack.tiff, page, 4, Size(stack.tiff), Hash(stack.tiff), page == 3).dump() + "\n";
    for (std::uint32_t page = 1; page <= 3; ++page)
        text += Record(stack.pdf, page, 3, Size(stack.pdf), Hash(stack.pdf), page == 2).dump() + "\n";
    if (extra != nullptr)
        for (const Json& record : *extra) text += record.dump() + "\n";
    return text;
}

page::Result<batch::PageTasks> ListStack(const Stack& stack) {
    return batch::PageTasks::List(stack.Inputs(), page::DecodeLimits{}, nullptr, true);
}

}  // namespace

TEST(ContentHash, IsSha256) {
    EXPECT_EQ(codec::Sha256HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(codec::Sha256HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const TempFolder folder;
    // Larger than one read block, so that blocks are chained.
    std::string bytes((std::size_t{1} << 20) + 12345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
    WriteWholeFile(folder.Path("big.bin"), bytes);
    EXPECT_EQ(Hash(folder.Path("big.bin")), codec::Sha256HexOf(bytes));
    EXPECT_FALSE(codec::Sha256HexOfFile(folder.Path("missing")).ok());
}

TEST(DecisionsReader, ParsesGoodRecordsAndRefusesBadOnesNamingTheLine) {
    const std::string hash(64, 'a');
    const auto line = [&hash](Json record) { return record.dump() + "\n"; };
    const Json good = Record("a.tif", 1, 2, 10, hash, true);
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;  // a part of the message; null: accepted
    };
    Json noHash = good;
    noHash.erase("file_sha256");
    Json upperHash = good;
    upperHash["file_sha256"] = std::string(64, 'A');
    Json pageZero = good;
    pageZero["page"] = 0;
    Json pastEnd = good;
    pastEnd["page"] = 3;
    Json noVerdict = good;
    noVerdict.erase("blank");
    Json textVerdict = good;
    textVerdict["blank"] = "yes";
    Json negativeSize = good;
    negativeSize["file_size"] = -1;
    Json contrary = good;
    contrary["blank"] = false;
    Json otherState = Record("a.tif", 2, 2, 11, hash, true);
    Json uncertainNull = Record("a.tif", 2, 2, 10, hash, false);
    uncertainNull["uncertain"] = nullptr;
    Json badBytes = good;
    badBytes["file_bytes"] = "zz";
    Json error = {{"file", "a.tif"}, {"page", 2}, {"error", "cannot read"}};
    const Case cases[] = {
        {"a record", line(good), nullptr},
        {"empty lines and CRLF", "\n" + good.dump() + "\r\n  \n", nullptr},
        {"a page decided twice alike", line(good) + line(good), nullptr},
        {"an error record is skipped", line(error) + line(good), nullptr},
        {"uncertain null", line(uncertainNull), nullptr},
        {"not JSON", "{\"file\":", "line 1: not a decision: not a JSON object"},
        {"an array", "[1,2]\n", "not a JSON object"},
        {"no file_sha256", line(good) + line(noHash), "line 2: not a decision: no \"file_sha256\""},
        {"a hash not lower-case", line(upperHash), "\"file_sha256\" is not 64 lower-case hex digits"},
        {"page 0", line(pageZero), "\"page\" is not a page number from 1"},
        {"a page past pages", line(pastEnd), "\"pages\" is not the file's page count"},
        {"no verdict", line(noVerdict), "\"blank\" is not true or false"},
        {"a verdict in words", line(textVerdict), "\"blank\" is not true or false"},
        {"a negative size", line(negativeSize), "\"file_size\" is not a size in bytes"},
        {"file_bytes not hex", line(badBytes), "\"file_bytes\" is not hex"},
        {"a duplicate contradictory", line(good) + line(contrary),
         "line 2: a.tif page 1 is decided not blank, but line 1 decides it blank"},
        {"two states of a file", line(good) + line(otherState), "records of two states of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page::Result<batch::Decisions> parsed = batch::Decisions::Parse(c.text, "d.jsonl");
        if (c.refusal == nullptr) {
            EXPECT_TRUE(parsed.ok()) << parsed.status().message();
            continue;
        }
        ASSERT_FALSE(parsed.ok());
        EXPECT_TRUE(parsed.status().Is(page::Failure::Usage));
        EXPECT_TRUE(Contains(parsed.status().message(), c.refusal)) << parsed.status().message();
        EXPECT_TRUE(Contains(parsed.status().message(), "d.jsonl line ")) << parsed.status().message();
    }
}

TEST(DecisionsReader, ChecksEveryInputAndPage) {
    const Stack stack;
    page::Result<batch::PageTasks> tasks = ListStack(stack);
    ASSERT_TRUE(tasks.ok());
    ASSERT_EQ(tasks.value().Files().size(), 2u);
    EXPECT_EQ(tasks.value().Files()[0]->Sha256(), Hash(stack.tiff));
    const std::string all = StackRecords(stack);
    std::string withoutPage2, tiffOnly;  // the PDF's page 2 left out; the PDF's pages left out
    for (const std::string& line : Lines(all)) {
        if (!(Contains(line, stack.pdf) && Contains(line, "\"page\":2,"))) withoutPage2 += line + "\n";
        if (!Contains(line, stack.pdf)) tiffOnly += line + "\n";
    }
    const std::string wrongHash = std::regex_replace(all, std::regex(Hash(stack.pdf)), std::string(64, '0'));
    const std::string wrongSize =
        std::regex_replace(all, std::regex("\"file_size\":" + std::to_string(Size(stack.pdf))), "\"file_size\":1");
    const std::string wrongPages = std::regex_replace(all, std::regex("\"pages\":3"), "\"pages\":4");
    std::vector<Json> unknown = {Record(stack.folder.Path("other.tif"), 1, 1, 5, std::string(64, 'b'), true)};
    struct Case {
        const char* what;
        std::string text;
        page::Failure kind;   // of the one failure; ignored when none
        const char* message;  // a part of it; null: none
    };
    const Case cases[] = {
        {"every page decided", all, page::Failure::Usage, nullptr},
        {"a missing page", withoutPage2, page::Failure::Usage, "decides no verdict for page 2"},
        {"a wrong hash", wrongHash, page::Failure::Input, "changed since its decisions were made"},
        {"a wrong size", wrongSize, page::Failure::Input, "gives 3 pages, 1 byte,"},
        {"a wrong page count", wrongPages, page::Failure::Input, "gives 4 pages"},
        {"an unknown file", StackRecords(stack, &unknown), page::Failure::Usage, "is not an input of this run"},
        {"an input without records", tiffOnly, page::Failure::Usage, "scan-letter.pdf: no decision in d.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page::Result<batch::Decisions> parsed = batch::Decisions::Parse(c.text, "d.jsonl");
        ASSERT_TRUE(parsed.ok()) << parsed.status().message();
        const std::vector<page::Status> failures = parsed.value().Check(tasks.value());
        if (c.message == nullptr) {
            EXPECT_TRUE(failures.empty()) << failures.front().message();
            const judge::PageDecision* decision = parsed.value().Find(*tasks.value().Files()[1], 2);
            ASSERT_NE(decision, nullptr);
            EXPECT_TRUE(decision->blank);
            EXPECT_EQ(parsed.value().Find(*tasks.value().Files()[1], 4), nullptr);
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].Is(c.kind)) << failures[0].message();
        EXPECT_TRUE(Contains(failures[0].message(), c.message)) << failures[0].message();
    }
}

TEST(DecisionsReader, HostileNamesAreMatchedExactlyAndShownEscaped) {
    // A name with a newline, markup, quotes and a byte that is no UTF-8:
    // --json gives it as "file" (with U+FFFD) and exactly as "file_bytes".
    const Stack stack("x<script>\n\"&'\xff.pdf");
    const RunResult run = RunBlankpage({"--json", stack.tiff, stack.pdf});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    page::Result<batch::Decisions> parsed = batch::Decisions::Parse(run.out, "log.jsonl");
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    page::Result<batch::PageTasks> tasks = ListStack(stack);
    ASSERT_TRUE(tasks.ok());
    EXPECT_TRUE(parsed.value().Check(tasks.value()).empty());
    // The same name without its last byte is another file: unknown, and shown with its newline escaped.
    Stack other("x<script>\n\"&'.pdf");
    page::Result<batch::PageTasks> otherTasks = ListStack(other);
    ASSERT_TRUE(otherTasks.ok());
    const std::vector<page::Status> failures = parsed.value().Check(otherTasks.value());
    ASSERT_FALSE(failures.empty());
    bool shown = false;
    for (const page::Status& failure : failures) {
        EXPECT_EQ(failure.message().find('\n'), std::string::npos) << failure.message();
        shown = shown || Contains(failure.message(), "x<script>\\x0A\"&'");
    }
    EXPECT_TRUE(shown);
}

// A name no file system allows ("/" in it) still comes only as text: the
// figure's markup escaped, the records' JSON with "<", ">" and "&" as \u
// escapes, so that the page holds exactly its own two scripts.
TEST(DecisionsInReport, HostileNamesStayTextInTheMarkupAndTheRecords) {
    auto file = std::make_shared<page::FileFacts>();
    file->path = "a</script><script>alert(1)</script><!--&\"'\xff\u2028.tif";
    file->pages = 2;
    file->sizeBytes = 99;
    file->sha256 = std::string(64, 'c');
    std::vector<render::ReportPage> pages(3);
    for (std::uint32_t i = 0; i < 3; ++i) pages[i].id = page::PageId{file, i + 1, i};
    pages[0].kind = render::ReportPage::Kind::Blank;
    pages[1].kind = render::ReportPage::Kind::Content;
    pages[1].evidence.uncertain = true;
    pages[2].kind = render::ReportPage::Kind::Error;
    const std::string html = render::ReportHtml(pages, file->path);
    const auto count = [&html](const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("<script"), 2u);
    EXPECT_EQ(count("</script>"), 2u);
    EXPECT_EQ(count("<!--"), 0u);
    EXPECT_TRUE(Contains(html, "a&lt;/script&gt;&lt;script&gt;alert(1)"));
    const std::string start = "<script type=\"application/json\" id=\"decisions-data\">";
    const std::size_t from = html.find(start) + start.size();
    const std::string data = html.substr(from, html.find("</script>", from) - from);
    for (unsigned char c : data) EXPECT_LT(c, 0x80) << "ASCII only";
    const Json records = Json::parse(data);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["file"], "a</script><script>alert(1)</script><!--&\"'\xEF\xBF\xBD\u2028.tif");
    std::string exact;
    ASSERT_TRUE(records[0].contains("file_bytes"));
    for (std::size_t i = 0; i + 1 < records[0]["file_bytes"].get<std::string>().size(); i += 2)
        exact += static_cast<char>(std::stoi(records[0]["file_bytes"].get<std::string>().substr(i, 2), nullptr, 16));
    EXPECT_EQ(exact, file->path);
    EXPECT_EQ(records[0]["blank"], true);
    EXPECT_EQ(records[1]["blank"], false);
    EXPECT_EQ(records[1]["uncertain"], true);
    EXPECT_EQ(records[1]["file_sha256"], file->sha256);
    EXPECT_TRUE(records[2].is_null()) << "a page that could not be read has no decision";
    // Saved as the page saves them, they are decisions --decisions reads.
    std::string lines;
    for (const Json& record : records)
        if (!record.is_null()) lines += record.dump() + "\n";
    page::Result<batch::Decisions> parsed = batch::Decisions::Parse(lines, "saved.jsonl");
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    ASSERT_NE(parsed.value().Find(*file, 2), nullptr);
    EXPECT_TRUE(parsed.value().Find(*file, 2)->uncertain);
}

TEST(DecisionsRun, JsonResumeAndWorkerRecordsEndWithTheFilesHash) {
    const Stack stack;
    const RunResult run = RunBlankpage({"--json", stack.tiff, stack.pdf});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string log = stack.folder.Path("resume.jsonl");
    const RunResult resumed = RunBlankpage({"--resume", log, stack.tiff, stack.pdf});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    // Worker processes get each file's hash with its facts.
    const RunResult workers = RunBlankpage({"--json", "--jobs", "2", stack.tiff, stack.pdf});
    ASSERT_EQ(workers.exitCode, 0) << workers.err;
    for (const std::string& text : {run.out, ReadWholeFile(log), workers.out}) {
        const std::vector<std::string> lines = Lines(text);
        ASSERT_EQ(lines.size(), 7u);
        for (const std::string& line : lines) {
            const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
            const std::string file = record["file"];
            EXPECT_EQ(record["file_sha256"], Hash(file));
            EXPECT_EQ(record.items().begin().key(), "file");
            auto last = record.end();
            --last;
            EXPECT_EQ(last.key(), "file_sha256") << "a new field goes at the end: " << line;
        }
    }
}

TEST(DecisionsRun, WritesTheOutputsOfTheDecisionsAndRefusesAChangedInput) {
    const Stack stack;
    // The PDF's page 1 decided blank, its page 2 content: the opposite of the verdicts.
    std::string edited;
    const RunResult judged = RunBlankpage({"--json", stack.tiff, stack.pdf});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    for (const std::string& line : Lines(judged.out)) {
        Json record = Json::parse(line);
        if (record["file"] == stack.pdf && record["page"] != 3) record["blank"] = record["page"] == 1;
        edited += record.dump() + "\n";
    }
    const std::string decisions = stack.folder.Path("edited.jsonl");
    WriteWholeFile(decisions, edited);
    const std::string out = stack.folder.Path("out.tif");
    const RunResult decided =
        RunBlankpage({"--decisions", decisions, "--json", "--remove-blank", out, stack.tiff, stack.pdf});
    ASSERT_EQ(decided.exitCode, 0) << decided.err;
    EXPECT_TRUE(Contains(decided.err, "wrote " + out + ": 5 pages")) << decided.err;
    EXPECT_TRUE(Contains(decided.err, "scan-letter.pdf page 1")) << decided.err;
    EXPECT_FALSE(Contains(decided.err, "registered")) << "the module is not loaded: " << decided.err;
    const std::vector<std::string> lines = Lines(decided.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(Json::parse(lines[4])["blank"], true);
    EXPECT_EQ(Json::parse(lines[4])["decided"], true);
    // Its own records are decisions again.
    WriteWholeFile(stack.folder.Path("again.jsonl"), decided.out);
    const RunResult again = RunBlankpage({"--decisions", stack.folder.Path("again.jsonl"), "--remove-blank",
                                          stack.folder.Path("again.tif"), stack.tiff, stack.pdf});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadWholeFile(stack.folder.Path("again.tif")), ReadWholeFile(out));

    // Refused, nothing written: a page without a decision (2), an input changed since (1), judging options (2).
    std::string withoutLast = edited.substr(0, edited.rfind('\n', edited.size() - 2) + 1);
    WriteWholeFile(stack.folder.Path("short.jsonl"), withoutLast);
    const std::string refusedOut = stack.folder.Path("refused.tif");
    const RunResult missing = RunBlankpage(
        {"--decisions", stack.folder.Path("short.jsonl"), "--remove-blank", refusedOut, stack.tiff, stack.pdf});
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "decides no verdict for page 3")) << missing.err;
    const RunResult withReport =
        RunBlankpage({"--decisions", decisions, "--report", stack.folder.Path("r.html"), stack.tiff, stack.pdf});
    EXPECT_EQ(withReport.exitCode, 2) << withReport.err;
    EXPECT_TRUE(Contains(withReport.err, "--report cannot go with it")) << withReport.err;
    {
        std::ofstream append(stack.pdf, std::ios::binary | std::ios::app);
        append << "% one more line\n";  // still a PDF of 3 pages, a changed file
    }
    const RunResult changed =
        RunBlankpage({"--decisions", decisions, "--remove-blank", refusedOut, stack.tiff, stack.pdf});
    EXPECT_EQ(changed.exitCode, 1) << changed.err;
    EXPECT_TRUE(Contains(changed.err, stack.pdf + " changed since its decisions were made")) << changed.err;
    EXPECT_TRUE(Contains(changed.err, "nothing was written (--decisions)")) << changed.err;
    EXPECT_FALSE(std::filesystem::exists(refusedOut));
}

namespace {

// The PDF's bytes with its /ID (random in every file written) blanked.
std::string WithoutId(const std::string& pdf) {
    return std::regex_replace(pdf, std::regex("/ID \\[<[0-9a-f]+><[0-9a-f]+>\\]"), "/ID []");
}

// Waits up to 30 s for expression to be true in the page.
bool WaitFor(DevTools& browser, const std::string& expression) {
    for (int i = 0; i < 300; ++i) {
        if (browser.Evaluate(expression) == true) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A real click (mouse pressed and released) at the middle of the element
// selector finds, scrolled into view first.
::testing::AssertionResult Click(DevTools& browser, const std::string& selector) {
    const Json box = browser.Evaluate("(function () { var e = document.querySelector(" + Json(selector).dump() +
                                      "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                                      " var r = e.getBoundingClientRect();"
                                      " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    if (!box.is_object()) return ::testing::AssertionFailure() << "no " << selector;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        const Json clicked =
            browser.Call("Input.dispatchMouseEvent",
                         {{"type", type}, {"x", box["x"]}, {"y", box["y"]}, {"button", "left"}, {"clickCount", 1}});
        if (clicked.contains("error")) return ::testing::AssertionFailure() << clicked.dump();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Each kind of output written from a run's own --json records is the
// output of the run that judged them, byte for byte (a PDF's /ID blanked).
TEST(DecisionsRun, EveryOutputKindIsTheJudgedRunsOwn) {
    const Stack stack;
    const RunResult judged = RunBlankpage({"--json", stack.tiff, stack.pdf});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    const std::string log = stack.folder.Path("log.jsonl");
    WriteWholeFile(log, judged.out);
    struct Case {
        const char* what;
        std::vector<std::string> options;  // {out} in a name: "judged" or "decided"
        std::vector<std::string> files;    // the outputs written, the same way
    };
    const Case cases[] = {
        {"kept and blank pages as TIFF",
         {"--remove-blank", "{out}.tif", "--blank-pages", "{out}-blanks.tif"},
         {"{out}.tif", "{out}-blanks.tif"}},
        {"documents split at blank pages", {"--split-at-blank", "{out}-{n}.pdf"}, {"{out}-1.pdf", "{out}-2.pdf"}},
        {"blank backs of a duplex stack removed",
         {"--duplex", "--remove-blank-backs", "--remove-blank", "{out}.pdf"},
         {"{out}.pdf"}},
        {"one output per input", {"--output-dir", "{out}"}, {"{out}/letter-bw-g4.tif", "{out}/scan-letter.pdf"}},
    };
    for (const char* out : {"judged", "decided"}) std::filesystem::create_directory(stack.folder.Path(out));
    const auto named = [&stack](const std::string& text, const std::string& out) {
        const std::size_t at = text.find("{out}");
        return at == std::string::npos ? text : stack.folder.Path(text.substr(0, at) + out + text.substr(at + 5));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RunResult> runs;
        for (const char* out : {"judged", "decided"}) {
            std::vector<std::string> arguments;
            if (std::string(out) == "decided") arguments = {"--decisions", log};
            for (const std::string& option : c.options) arguments.push_back(named(option, out));
            arguments.push_back(stack.tiff);
            arguments.push_back(stack.pdf);
            runs.push_back(RunBlankpage(arguments));
            EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
        }
        for (const std::string& file : c.files) {
            const std::string judgedFile = ReadWholeFile(named(file, "judged"));
            ASSERT_FALSE(judgedFile.empty()) << named(file, "judged") << "\n" << runs[0].err;
            EXPECT_TRUE(WithoutId(judgedFile) == WithoutId(ReadWholeFile(named(file, "decided"))))
                << named(file, "decided");
        }
    }
}

TEST(DecisionsInBrowser, ClickSaveApplyGivesTheOutputsOfARunThatJudgedTheSameVerdicts) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser): the report's decisions are "
                        "not checked in a browser";
    // The PDF's name is hostile: markup, quotes, a newline, a byte that is no UTF-8.
    const Stack stack("x<script>alert(1)<!--\n\"&'\xff.pdf");
    const std::string report = stack.folder.Path("report.html");
    const RunResult judged = RunBlankpage({"--json", "--report", report, stack.tiff, stack.pdf});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;

    const TempFolder profile, downloads;
    std::vector<std::string> arguments = BrowserArguments(chromium, profile.Path());
    arguments.push_back("--remote-debugging-pipe");
    arguments.push_back("--window-size=1280,900");
    arguments.push_back("file://" + report);
    DevTools browser(arguments);
    ASSERT_TRUE(browser.AttachToPage()) << "no page to attach to";
    ASSERT_TRUE(WaitFor(browser, "document.readyState === 'complete' && !!document.getElementById('save-decisions')"))
        << "the report did not load";
    const Json allowed =
        browser.Call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", downloads.Path()}}, false);
    ASSERT_FALSE(allowed.contains("error")) << allowed.dump();
    // Pages 1-4 are the TIFF's (3 blank), 5-7 the PDF's (6 blank). No page is changed yet.
    EXPECT_EQ(browser.Evaluate("document.getElementById('changed-count').textContent"), "0");
    EXPECT_EQ(browser.Evaluate("document.querySelector('#page-1 [data-decide=\"keep\"]').getAttribute('aria-pressed')"),
              "true");
    EXPECT_EQ(browser.Evaluate("document.querySelector('#page-6 [data-decide=\"remove\"]')"
                               ".getAttribute('aria-pressed')"),
              "true");
    ASSERT_TRUE(Click(browser, "#page-1 [data-decide=\"remove\"]"));
    ASSERT_TRUE(Click(browser, "#page-6 [data-decide=\"keep\"]"));
    ASSERT_TRUE(WaitFor(browser, "document.getElementById('changed-count').textContent === '2'"));
    // The filter of changed pages shows those two.
    ASSERT_TRUE(Click(browser, "#filters a[data-filter=\"changed\"]"));
    ASSERT_TRUE(WaitFor(browser, "document.getElementById('shown').textContent === 'Showing 2 of 7 pages (changed)'"));
    EXPECT_EQ(browser.Evaluate("Array.prototype.map.call(document.querySelectorAll('#pages > figure:not([hidden])'),"
                               " function (p) { return p.id; }).join(' ')"),
              "page-1 page-6");
    ASSERT_TRUE(Click(browser, "#save-decisions"));
    const std::string saved = downloads.Path("decisions.jsonl");
    for (int i = 0; i < 300 && !std::filesystem::exists(saved); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(std::filesystem::exists(saved)) << "the decisions were not downloaded";
    std::this_thread::sleep_for(300ms);  // the download renamed into place is whole
    const std::vector<std::string> records = Lines(ReadWholeFile(saved));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(Json::parse(records[0])["blank"], true);
    EXPECT_EQ(Json::parse(records[0])["reviewed"], true);
    EXPECT_EQ(Json::parse(records[5])["blank"], false);
    EXPECT_EQ(Json::parse(records[5])["judged_blank"], true);
    EXPECT_EQ(Json::parse(records[5])["file"], Json::parse(Lines(judged.out)[5])["file"]);
    browser.Call("Browser.close", Json::object(), false);

    // Applied, and compared with a run whose script judged the same
    // verdicts, and with the --json log edited so.
    const auto outputs = [&stack](const std::string& stem) {
        return std::vector<std::string>{"--remove-blank", stack.folder.Path(stem + ".pdf"), "--blank-pages",
                                        stack.folder.Path(stem + "-blanks.tif")};
    };
    const auto run = [&stack](std::vector<std::string> options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        options.push_back(stack.tiff);
        options.push_back(stack.pdf);
        return RunBlankpage(options);
    };
    const RunResult applied = run({"--decisions", saved}, outputs("applied"));
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    const std::string script = stack.folder.Path("same-verdicts.lua");
    WriteWholeFile(script, "function JudgePage(page)\n"
                           "    if page.number == 1 and page.pages == 4 then return true end\n"
                           "    if page.number == 2 and page.pages == 3 then return false end\n"
                           "    return IsBlankPage(page.bitmap)\n"
                           "end\n");
    const RunResult scripted = run({"--script", script}, outputs("scripted"));
    ASSERT_EQ(scripted.exitCode, 0) << scripted.err;
    std::string edited;
    for (const std::string& line : Lines(judged.out)) {
        Json record = Json::parse(line);
        if ((record["pages"] == 4 && record["page"] == 1) || (record["pages"] == 3 && record["page"] == 2))
            record["blank"] = !record["blank"].get<bool>();
        edited += record.dump() + "\n";
    }
    WriteWholeFile(stack.folder.Path("edited.jsonl"), edited);
    const RunResult fromLog = run({"--decisions", stack.folder.Path("edited.jsonl")}, outputs("log"));
    ASSERT_EQ(fromLog.exitCode, 0) << fromLog.err;
    EXPECT_TRUE(Contains(applied.err, ": 5 pages")) << applied.err;
    const std::string pdf = WithoutId(ReadWholeFile(stack.folder.Path("applied.pdf")));
    const std::string blanks = ReadWholeFile(stack.folder.Path("applied-blanks.tif"));
    ASSERT_FALSE(pdf.empty());
    ASSERT_FALSE(blanks.empty());
    EXPECT_TRUE(pdf == WithoutId(ReadWholeFile(stack.folder.Path("scripted.pdf"))));
    EXPECT_TRUE(blanks == ReadWholeFile(stack.folder.Path("scripted-blanks.tif")));
    EXPECT_TRUE(pdf == WithoutId(ReadWholeFile(stack.folder.Path("log.pdf"))));
    EXPECT_TRUE(blanks == ReadWholeFile(stack.folder.Path("log-blanks.tif")));
    // Without the verdicts changed, the outputs differ.
    const RunResult unchanged = run({}, outputs("judged"));
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.err;
    EXPECT_FALSE(pdf == WithoutId(ReadWholeFile(stack.folder.Path("judged.pdf"))));

    // An input changed since: refused, nothing written.
    {
        std::ofstream append(stack.tiff, std::ios::binary | std::ios::app);
        append << '\0';
    }
    const RunResult changed = run({"--decisions", saved}, outputs("late"));
    EXPECT_EQ(changed.exitCode, 1) << changed.err;
    EXPECT_TRUE(Contains(changed.err, "letter-bw-g4.tif changed since its decisions were made")) << changed.err;
    EXPECT_FALSE(std::filesystem::exists(stack.folder.Path("late.pdf")));
}
