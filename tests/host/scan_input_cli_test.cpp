// Scanner output through the built blankpage as a script calls it: a stream
// of PNM images piped into `blankpage -`, a TIFF and a PDF piped in,
// /dev/stdin, a named pipe and a process substitution, one SIGTERM ending
// the copy of a pipe that gives nothing, the misuse of "-",
// folders in natural order with --recursive and the hint of a folder of
// folders. SANE's scanimage is tested by scanimage_test.sh.
#include "fixtures/sample_writers.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Json = nlohmann::json;

namespace {

// A page of paper (light gray), A4 at 72 dpi (the runs say --dpi 72), with a
// black block in its middle third when content is set; channels 1 or 3,
// samples of bits bits.
SampleImage Paper(bool content, std::uint32_t channels = 1, std::uint32_t bits = 8) {
    const std::uint32_t width = 595, height = 842;
    const auto top = static_cast<std::uint16_t>((1u << bits) - 1);
    SampleImage image(width, height, channels, bits, static_cast<std::uint16_t>(top - top / 40));
    if (content)
        for (std::uint32_t y = height / 3; y < 2 * height / 3; ++y)
            for (std::uint32_t x = width / 3; x < 2 * width / 3; ++x)
                for (std::uint32_t c = 0; c < channels; ++c) image.At(x, y, c) = 0;
    return image;
}

// The bilevel page of Paper as PBM samples (1 black).
SampleImage BilevelPaper(bool content) {
    SampleImage image = Paper(content);
    for (std::uint16_t& sample : image.samples) sample = sample < 128 ? 1 : 0;
    image.bits = 1;
    return image;
}

// The JSON records of a run's standard output.
std::vector<Json> Records(const std::string& out) {
    std::vector<Json> records;
    for (const std::string& line : Lines(out)) records.push_back(Json::parse(line));
    return records;
}

// Each record's file, page and verdict ("blank", "content", or its error).
std::vector<std::string> Verdicts(const std::string& out) {
    std::vector<std::string> verdicts;
    for (const Json& record : Records(out)) {
        const std::string page = record.at("page").is_null() ? "-" : std::to_string(record.at("page").get<int>());
        const std::string verdict = record.contains("error")         ? record.at("error").get<std::string>()
                                    : record.at("blank").get<bool>() ? "blank"
                                                                     : "content";
        verdicts.push_back(record.at("file").get<std::string>() + " " + page + " " + verdict);
    }
    return verdicts;
}

// Runs a shell command line (bash), its output and errors into files of
// folder: the exit status (-1 when it did not end normally).
int RunShell(const std::string& command) {
    const int status = std::system(("bash -c " + std::string("'") + command + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

// A file's bytes with a PDF's /ID, which differs from run to run, blanked.
std::string WithoutPdfId(std::string bytes) {
    const std::size_t id = bytes.find("/ID [<");
    if (id == std::string::npos) return bytes;
    const std::size_t end = bytes.find(']', id);
    for (std::size_t i = id + 5; i < end; ++i) bytes[i] = '0';
    return bytes;
}

// Three pages, blank, content, blank, of three forms one after another.
std::string ThreePageStream() {
    return EncodePnm(Paper(false), PnmLayout{'5', 255, "", false}) +
           EncodePnm(Paper(true, 3, 16), PnmLayout{'6', 65535, "", false}) + "\n" +
           EncodePnm(BilevelPaper(false), PnmLayout{'4', 1, "", false});
}

}  // namespace

TEST(StandardInput, AStreamOfPnmImagesIsThePagesOfDash) {
    const std::string stream = ThreePageStream();
    const std::vector<std::string> wanted = {"- 1 blank", "- 2 content", "- 3 blank"};
    // Judged here, and by two worker processes, which open the same copy.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const RunResult run = RunBlankpageWithInput({"--quiet", "--json", "--jobs", jobs, "--dpi", "72", "-"}, stream);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Verdicts(run.out), wanted) << run.out << run.err;
        for (const Json& record : Records(run.out)) EXPECT_EQ(record.at("pages"), 3);
    }
    // Text lines name it "-" too.
    const RunResult text = RunBlankpageWithInput({"--quiet", "--dpi", "72", "-"}, stream);
    EXPECT_EQ(Lines(text.out),
              (std::vector<std::string>{"-: page 1: blank", "-: page 2: content", "-: page 3: blank"}));
    // A stream cut inside its last image: the pages before it are judged,
    // the last is an error, and the run says so with its status.
    const RunResult cut =
        RunBlankpageWithInput({"--quiet", "--json", "--dpi", "72", "-"}, stream.substr(0, stream.size() - 1000));
    EXPECT_EQ(cut.exitCode, 1);
    const std::vector<std::string> verdicts = Verdicts(cut.out);
    ASSERT_EQ(verdicts.size(), 3u) << cut.out;
    EXPECT_EQ(verdicts[0], "- 1 blank");
    EXPECT_EQ(verdicts[1], "- 2 content");
    EXPECT_EQ(verdicts[2].rfind("- 3 the file ends inside the image data (truncated?)", 0), 0u) << verdicts[2];
}

TEST(StandardInput, ATiffAndAPdfPipedInAreReadAsTheFilesAre) {
    TempFolder folder;
    for (const char* example : {"flyer-color-duplex.tif", "scan-letter.pdf"}) {
        SCOPED_TRACE(example);
        const std::string path = std::string(kExamplesFolder) + "/" + example;
        const std::string ending = std::string(example).substr(std::string(example).rfind('.'));
        const RunResult named =
            RunBlankpage({"--quiet", "--json", "--remove-blank", folder.Path("named" + ending), path});
        const RunResult piped = RunBlankpageWithInput(
            {"--quiet", "--json", "--remove-blank", folder.Path("piped" + ending), "-"}, ReadWholeFile(path));
        ASSERT_EQ(named.exitCode, 0) << named.err;
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        std::vector<std::string> expected;
        for (const std::string& verdict : Verdicts(named.out)) expected.push_back("-" + verdict.substr(path.size()));
        EXPECT_EQ(Verdicts(piped.out), expected);
        EXPECT_GE(expected.size(), 2u);
        // The same pages kept, written alike (but for a PDF's /ID, new in every run).
        EXPECT_EQ(WithoutPdfId(ReadWholeFile(folder.Path("piped" + ending))),
                  WithoutPdfId(ReadWholeFile(folder.Path("named" + ending))));
    }
}

TEST(StandardInput, DevStdinANamedPipeAndAProcessSubstitutionAreCopiedToo) {
    TempFolder folder;
    const std::string stream = ThreePageStream();
    WriteWholeFile(folder.Path("stream.pnm"), stream);
    const std::vector<std::string> pages = {" 1 blank", " 2 content", " 3 blank"};
    auto named = [&](const std::string& name) {
        std::vector<std::string> verdicts;
        for (const std::string& page : pages) verdicts.push_back(name + page);
        return verdicts;
    };
    // /dev/stdin of a pipe, judged by a worker process as well.
    const RunResult devStdin =
        RunBlankpageWithInput({"--quiet", "--json", "--jobs", "2", "--dpi", "72", "/dev/stdin"}, stream);
    EXPECT_EQ(devStdin.exitCode, 0) << devStdin.err;
    EXPECT_EQ(Verdicts(devStdin.out), named("/dev/stdin"));
    // A named pipe, written while blankpage waits for it.
    const std::string fifo = folder.Path("scanner.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteWholeFile(fifo, stream); });
    const RunResult fromFifo = RunBlankpage({"--quiet", "--json", "--dpi", "72", fifo});
    writer.join();
    EXPECT_EQ(fromFifo.exitCode, 0) << fromFifo.err;
    EXPECT_EQ(Verdicts(fromFifo.out), named(fifo));
    // bash's <(...): a /dev/fd/N path of blankpage's own descriptor.
    const std::string out = folder.Path("substituted.jsonl");
    const int status = RunShell(Quoted(kBlankpagePath) + " --quiet --json --dpi 72 <(cat " +
                                Quoted(folder.Path("stream.pnm")) + ") > " + Quoted(out));
    EXPECT_EQ(status, 0);
    const std::vector<std::string> substituted = Verdicts(ReadWholeFile(out));
    ASSERT_EQ(substituted.size(), 3u);
    EXPECT_EQ(substituted[0].rfind("/dev/fd/", 0), 0u) << substituted[0];
    EXPECT_EQ(substituted[1].substr(substituted[1].find(' ')), " 2 content");
}

TEST(StandardInput, TheFirstRequestToStopEndsTheCopyOfAStreamThatGivesNothing) {
    // A named pipe nobody opens, one whose writer writes nothing, and one
    // whose writer wrote a part and then nothing: the copy waits, and one
    // SIGTERM ends the run as cancelled.
    const struct {
        const char* what;
        bool writer;
        std::size_t bytes;  // written, then the pipe is held open
    } cases[] = {
        {"no writer", false, 0},
        {"a silent writer", true, 0},
        {"a writer that stopped", true, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string fifo = folder.Path("scanner.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int held = c.writer ? open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_TRUE(!c.writer || held >= 0);
        const std::string part(c.bytes, '#');
        if (held >= 0 && !part.empty()) {
            ASSERT_EQ(write(held, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        }
        // The deadline is a safety net: one request must end the run at
        // once, and a run that ignores it is killed at the deadline.
        const Measured run = RunMeasured({"--quiet", fifo}, folder, std::chrono::seconds(60), [](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(pid, SIGTERM);
        });
        if (held >= 0) close(held);
        EXPECT_FALSE(run.timedOut) << "the first SIGTERM was ignored";
        EXPECT_EQ(run.exitCode, 130) << run.err;
    }
}

TEST(StandardInput, ReadOnceAndNeverEmpty) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        std::string error;  // the first line on standard error
    };
    const Case cases[] = {
        {{"-", "-"}, "P5 1 1 255\n\xff", 2, "blankpage: - is named twice as an input; standard input can be read once"},
        {{"--files-from", "-", "-"},
         "a.tif\n",
         2,
         "blankpage: - is an input and --files-from - a list; standard input can be read once"},
        {{"-"}, "", 1, "blankpage: -: standard input is empty (nothing was piped in)"},
        {{"-"}, "plain words", 1, "blankpage: -: not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file"},
        {{"-"},
         "GIF89a",
         1,
         "blankpage: -: a GIF image, which blankpage does not read; convert it first, e.g. by piping it through "
         "`convert gif:- png:-` before `blankpage -`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " of " + std::to_string(c.input.size()) + " bytes");
        std::vector<std::string> arguments = {"--quiet"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = RunBlankpageWithInput(arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        ASSERT_FALSE(Lines(run.err).empty());
        EXPECT_EQ(Lines(run.err)[0], c.error);
    }
}

TEST(Folders, ScanFilesInNaturalOrderAndRecursive) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string blank = EncodePnm(Paper(false), PnmLayout{'5', 255, "", false});
    const std::string content = EncodePnm(Paper(true), PnmLayout{'5', 255, "", false});
    const std::string root = folder.Path("scans");
    fs::create_directories(root + "/sub");
    fs::create_directories(root + "/.trash");
    WriteWholeFile(root + "/page10.pnm", blank);
    WriteWholeFile(root + "/page2.pnm", content);
    WriteWholeFile(root + "/page1.pnm", blank);
    WriteWholeFile(root + "/.page0.pnm", content);
    WriteWholeFile(root + "/.trash/page3.pnm", content);
    WriteWholeFile(root + "/sub/back.pnm", blank);
    WriteWholeFile(root + "/scanner.log", "scanned 3 pages");
    const std::vector<std::string> own = {root + "/page1.pnm 1 blank", root + "/page2.pnm 1 content",
                                          root + "/page10.pnm 1 blank"};
    const std::string note =
        "blankpage: 1 file in the folders given was skipped, being of no kind blankpage reads (e.g. " + root +
        "/scanner.log)";
    const RunResult flat = RunBlankpage({"--quiet", "--json", "--dpi", "72", root});
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(Verdicts(flat.out), own);
    EXPECT_EQ(Lines(flat.err), (std::vector<std::string>{note}));
    std::vector<std::string> all = own;
    all.push_back(root + "/sub/back.pnm 1 blank");
    const RunResult recursive = RunBlankpage({"--quiet", "--json", "--dpi", "72", "-r", root});
    EXPECT_EQ(recursive.exitCode, 0) << recursive.err;
    EXPECT_EQ(Verdicts(recursive.out), all);
    // A folder of only folders: an error with the hint, and the run goes on.
    fs::create_directories(folder.Path("batch/monday"));
    WriteWholeFile(folder.Path("batch/monday/page1.pnm"), content);
    const RunResult onlyFolders = RunBlankpage({"--quiet", "--json", "--dpi", "72", folder.Path("batch"), root});
    EXPECT_EQ(onlyFolders.exitCode, 1);
    ASSERT_FALSE(Verdicts(onlyFolders.out).empty());
    EXPECT_EQ(Verdicts(onlyFolders.out)[0],
              folder.Path("batch") +
                  " - the folder holds no scan file, only folders: --recursive (-r) reads the files in its folders");
    const RunResult descended = RunBlankpage({"--quiet", "--json", "--dpi", "72", "-r", folder.Path("batch")});
    EXPECT_EQ(descended.exitCode, 0) << descended.err;
    EXPECT_EQ(Verdicts(descended.out),
              (std::vector<std::string>{folder.Path("batch/monday/page1.pnm") + " 1 content"}));
}
