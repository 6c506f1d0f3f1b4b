// --jobs N through the built blankpage: a run in worker processes prints
// and writes what a run in one process does, byte for byte (results, JSON,
// page outputs, pictures, report), on a batch of TIFF, PDF and PNG files
// with unreadable files and pages among them, also with more jobs than
// pages; a worker killed while it judges (the test-only hook
// BLANKPAGE_TEST_KILL_WORKER_AT=FILE:PAGE) costs that page alone; SIGINT
// stops the run and its workers, leaving no cancellation event; bad
// counts are usage errors. Every run names its --jobs: nothing depends on
// the machine's cores.
#include "fixtures/hostile_files.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// A result without the timings, which differ from run to run.
std::string Comparable(const std::string& line) {
    if (line.empty() || line[0] != '{') return line;
    Json record = Json::parse(line);
    record.erase("decode_ms");
    record.erase("judge_ms");
    if (record.contains("prepare")) record["prepare"].erase("prepare_ms");
    return record.dump();
}

std::string ComparableOutput(const std::string& out) {
    std::string text;
    for (const std::string& line : Lines(out)) text += Comparable(line) + "\n";
    return text;
}

// A file's bytes, a PDF's /ID (made new by every write) left out.
std::string ComparableFile(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    static const std::regex id(R"(/ID \[<[0-9a-fA-F]+><[0-9a-fA-F]+>\])");
    return std::regex_replace(bytes, id, "/ID");
}

// Every file under folder (relative names), with its comparable bytes.
void Tree(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* files) {
    for (const std::string& name : FilesIn(folder)) {
        const std::string path = folder + "/" + name;
        DIR* inner = opendir(path.c_str());
        if (inner != nullptr) {
            closedir(inner);
            Tree(path, prefix + name + "/", files);
        } else {
            (*files)[prefix + name] = ComparableFile(path);
        }
    }
}

// The batch: the examples (TIFF, PDF, PNG), a TIFF with a garbled page, a
// TIFF cut short after its first page, a missing file and one that is no
// scan at all.
std::vector<std::string> MixedBatch(const TempFolder& folder) {
    const std::string examples = kExamplesFolder;
    const std::string letter = examples + "/letter-bw-g4.tif";
    return {examples + "/flyer-color-duplex.tif",
            TiffWithGarbledStrip(folder, "garbled.tif", letter),
            examples + "/scan-letter.pdf",
            folder.Path("missing.tif"),
            letter,
            TiffCutAtPage(folder, "cut.tif", letter, 2),
            FileOf(folder, "not-a-scan.tif", "this is no scan"),
            examples + "/stapled-blank.tif",
            examples + "/blank-gray-noisy.png",
            examples + "/memo-gray-noisy.png"};
}

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

// blankpage run in folder (made here) with arguments, outputs named relative to it.
Outcome RunIn(const std::string& folder, const std::vector<std::string>& arguments) {
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(chdir(folder.c_str()), 0);
    Outcome outcome;
    outcome.run = RunBlankpage(arguments);
    EXPECT_EQ(chdir(here), 0);
    Tree(folder, "", &outcome.files);
    return outcome;
}

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

struct OutputCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t files;  // the outputs the run writes (pictures and report pictures included)
};

TEST(Jobs, WorkerProcessesGiveWhatOneProcessGivesByteForByte) {
    TempFolder folder;
    const std::vector<std::string> inputs = MixedBatch(folder);
    const std::vector<OutputCase> cases = {
        {"text", {}, 0},
        {"json-pdf-outputs",
         {"--json", "--skip-unreadable", "--remove-blank", "kept.pdf", "--blank-pages", "blanks.pdf", "--review",
          "review.tif", "--explain", "pictures", "--report", "report.html"},
         5},
        {"tiff-one-picture-prepared",
         {"--skip-unreadable", "--prepare=holes,borders,margins,paper,showthrough", "--keep-uncertain",
          "--remove-blank", "kept.tif", "--explain", "one.png", "--explain-pages", "2"},
         2},
    };
    for (const OutputCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string base = folder.Path(test.name);
        const Outcome one = RunIn(base + "-jobs-1", With({"--jobs", "1"}, With(test.options, inputs)));
        ASSERT_EQ(one.run.exitCode, 1) << one.run.err;  // the unreadable files
        // The batch's unreadable parts are among the results.
        ASSERT_TRUE(Contains(one.run.out + one.run.err, "garbled.tif: page 1") &&
                    Contains(one.run.out + one.run.err, "missing.tif") &&
                    Contains(one.run.out + one.run.err, "not-a-scan.tif"))
            << one.run.out << one.run.err;
        ASSERT_GE(Lines(one.run.out).size(), 17u) << one.run.out;
        ASSERT_GE(one.files.size(), test.files);
        for (const char* jobs : {"3", "40"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            const Outcome many = RunIn(base + "-jobs-" + jobs, With({"--jobs", jobs}, With(test.options, inputs)));
            EXPECT_EQ(many.run.exitCode, one.run.exitCode) << many.run.err;
            EXPECT_EQ(ComparableOutput(many.run.out), ComparableOutput(one.run.out));
            EXPECT_EQ(many.run.err, one.run.err);
            EXPECT_EQ(many.files.size(), one.files.size());
            for (const auto& [name, bytes] : one.files) {
                const auto found = many.files.find(name);
                ASSERT_NE(found, many.files.end()) << name;
                EXPECT_TRUE(found->second == bytes) << name << " differs";
            }
        }
    }
}

// Results of a run without those of one page (the file as given, its number).
std::vector<std::string> WithoutPage(const std::string& out, const std::string& file, int page) {
    std::vector<std::string> kept;
    for (const std::string& line : Lines(out)) {
        const Json record = Json::parse(line);
        if (record.at("file") == file && record.at("page") == page) continue;
        kept.push_back(Comparable(line));
    }
    return kept;
}

TEST(Jobs, AWorkerKilledWhileItJudgesCostsThatPageAlone) {
    TempFolder folder;
    const std::string examples = kExamplesFolder;
    const std::string letter = examples + "/letter-bw-g4.tif", pdf = examples + "/scan-letter.pdf";
    std::vector<std::string> inputs;
    for (int copy = 0; copy < 4; ++copy)
        for (const char* name : {"/flyer-color-duplex.tif", "/memo-gray-noisy.png", "/stapled-blank.tif"})
            inputs.push_back(examples + name);
    inputs.insert(inputs.begin() + 5, letter);
    inputs.push_back(pdf);
    const RunResult plain = RunBlankpage(With({"--jobs", "1", "--json"}, inputs));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    struct KillCase {
        std::string file;
        int page;
    };
    // A page in the middle, the first page of a file, and the run's last page.
    for (const KillCase& kill : {KillCase{letter, 3}, KillCase{letter, 1}, KillCase{pdf, 3}}) {
        SCOPED_TRACE(kill.file + " page " + std::to_string(kill.page));
        const std::string hook = kill.file + ":" + std::to_string(kill.page);
        ASSERT_EQ(setenv("BLANKPAGE_TEST_KILL_WORKER_AT", hook.c_str(), 1), 0);
        const RunResult killed = RunBlankpage(With({"--jobs", "3", "--json"}, inputs));
        unsetenv("BLANKPAGE_TEST_KILL_WORKER_AT");
        EXPECT_EQ(killed.exitCode, 1) << killed.err;
        const std::string named = kill.file + ": page " + std::to_string(kill.page) +
                                  ": the worker process judging the page ended (killed by signal 9";
        EXPECT_TRUE(Contains(killed.err, named)) << killed.err;
        // Its record is an error, never a verdict; every other page is judged as in one process.
        bool errorRecord = false;
        for (const std::string& line : Lines(killed.out)) {
            const Json record = Json::parse(line);
            if (record.at("file") == kill.file && record.at("page") == kill.page) {
                EXPECT_TRUE(record.contains("error")) << line;
                EXPECT_FALSE(record.contains("blank")) << line;
                errorRecord = true;
            }
        }
        EXPECT_TRUE(errorRecord) << killed.out;
        EXPECT_EQ(WithoutPage(killed.out, kill.file, kill.page), WithoutPage(plain.out, kill.file, kill.page));
        EXPECT_EQ(Lines(killed.out).size(), Lines(plain.out).size());
    }
}

TEST(Jobs, CountsThatAreNoWholeNumberOfWorkersAreUsageErrors) {
    const std::string page = std::string(kExamplesFolder) + "/memo-gray-noisy.png";
    const std::string count = "--jobs needs a whole number of worker processes from 1 to 1024, not '";
    for (const char* bad : {"0", "-1", "abc", "3x", "1025", "99999999999999999999", "2.5"}) {
        SCOPED_TRACE(bad);
        const RunResult run = RunBlankpage({"--jobs", bad, page});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Contains(run.err, count + bad + "'")) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    const RunResult empty = RunBlankpage({"--jobs", "", page});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(Contains(empty.err, "--jobs needs a value")) << empty.err;
    const RunResult missing = RunBlankpage({page, "--jobs"});
    EXPECT_EQ(missing.exitCode, 2);
    for (const char* good : {"1", "1024"}) {
        const RunResult run = RunBlankpage({"--jobs", good, page});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, page + ": page 1: content\n");
    }
}

// A one-page PDF whose page is a black square drawn by its content (no
// image): a page for the renderer.
std::string VectorPdf() {
    const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                              "<< /Length 27 >>\nstream\n0 0 0 rg 20 20 100 100 re f\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(OnePage, ARunOfOnePageStartsNoWorkerAndLoadsNoRendererItDoesNotNeed) {
    TempFolder folder;
    const std::string page = std::string(kExamplesFolder) + "/stapled-blank.tif";
    // A worker would end itself on this page: the page is judged in the run's own process.
    ASSERT_EQ(setenv("BLANKPAGE_TEST_KILL_WORKER_AT", (page + ":1").c_str(), 1), 0);
    const RunResult one = RunBlankpage({"--jobs", "4", page});
    unsetenv("BLANKPAGE_TEST_KILL_WORKER_AT");
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, page + ": page 1: content (uncertain)\n");
    // The dynamic loader lists what it maps: Poppler only for a page that must be drawn.
    const std::string vector = FileOf(folder, "vector.pdf", VectorPdf());
    ASSERT_EQ(setenv("LD_DEBUG", "libs", 1), 0);
    const RunResult scanned = RunBlankpage({page});
    const RunResult drawn = RunBlankpage({vector});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_TRUE(Contains(scanned.err, "libtiff")) << "the loader's list is there";
    EXPECT_FALSE(Contains(scanned.err, "libpoppler"));
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_EQ(drawn.out, vector + ": page 1: content\n");
    EXPECT_TRUE(Contains(drawn.err, "libpoppler"));
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const std::string& name : FilesIn("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = ProcFile("/proc/" + name + "/stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

TEST(Jobs, SigintStopsTheRunAndEveryWorker) {
    const std::string examples = kExamplesFolder;
    std::vector<std::string> arguments = {"--jobs", "3"};
    for (int copy = 0; copy < 150; ++copy) {
        arguments.push_back(examples + "/letter-bw-g4.tif");
        arguments.push_back(examples + "/scan-letter.pdf");
    }
    Child child(arguments);
    ASSERT_TRUE(child.WaitForOutput("page 1:", false, 20s));
    const std::vector<pid_t> workers = ChildrenOf(child.Pid());
    EXPECT_EQ(workers.size(), 3u);
    child.Signal(SIGINT);
    const RunResult run = child.Finish();
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(Contains(run.err, "cancelled")) << run.err;
    EXPECT_LT(Lines(run.out).size(), 150u * 7u);  // stopped before the end
    for (const pid_t worker : workers) {
        EXPECT_NE(kill(worker, 0), 0) << "worker " << worker << " still runs";
        const std::string event = "/dev/shm/sem.PAGEPROC_CANCELED_EVENT_" + std::to_string(worker);
        EXPECT_NE(access(event.c_str(), F_OK), 0) << event;
    }
    EXPECT_NE(access(("/dev/shm/sem.PAGEPROC_CANCELED_EVENT_" + std::to_string(child.Pid())).c_str(), F_OK), 0);
}

// Whether process pid has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string text = ProcFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST(Jobs, WorkersEndWhenTheRunIsKilled) {
    const std::string examples = kExamplesFolder;
    std::vector<std::string> arguments = {"--jobs", "2"};
    for (int copy = 0; copy < 150; ++copy) arguments.push_back(examples + "/letter-bw-g4.tif");
    Child child(arguments);
    ASSERT_TRUE(child.WaitForOutput("page 1:", false, 20s));
    const std::vector<pid_t> workers = ChildrenOf(child.Pid());
    ASSERT_EQ(workers.size(), 2u);
    child.Signal(SIGKILL);
    const RunResult run = child.Finish();
    EXPECT_EQ(run.signal, SIGKILL);
    for (const pid_t worker : workers) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!Ended(worker) && std::chrono::steady_clock::now() < deadline) usleep(10000);
        EXPECT_TRUE(Ended(worker)) << "worker " << worker << " outlived the run";
    }
}

}  // namespace
