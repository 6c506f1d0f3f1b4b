// blankpage end to end with one output per input and standard output as
// an output: --output-dir's files are the --remove-blank outputs of their
// inputs (byte for byte but for a PDF's /ID, which names the file and its
// time), checked by qpdf and tiffinfo, in one process and in workers; an
// unreadable input or one with nothing to write gets no file (status 3, a
// file of its name left as it was) while the others get theirs; names two
// inputs share and names taken are refused before anything is written;
// --in-place replaces an input with the same bytes, keeps its mode and owner
// and a --backup link, leaves alone inputs with nothing removed, refuses
// links, inputs given twice, PNM streams and standard input, leaves an input
// whole when its folder cannot be written, and SIGKILL at any moment leaves
// the old file or the new one, never a part; '-' writes the file to
// standard output (read back by qpdf and tiffinfo), refused on a terminal
// and with --json, its write failure the run's.
#include "fixtures/variant_catalog.h"
#include "host/cli/exit_status.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blankpage;

namespace {

const int kUsage = cli::ExitStatusOf(page::Status(page::Failure::Usage, "x"));
const int kOutputTaken = cli::ExitStatusOf(page::Status(page::Failure::OutputTaken, "x"));
const int kNothingToWrite = cli::ExitStatusOf(page::Status(page::Failure::NothingToWrite, "x"));

std::string Example(const std::string& name) { return std::string(kExamplesFolder) + "/" + name; }

// A copy of the example name in folder (under the name as, if given).
std::string CopyExample(const TempFolder& folder, const std::string& name, const std::string& as = "") {
    const std::string path = folder.Path(as.empty() ? name : as);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, ReadWholeFile(Example(name)));
    return path;
}

// A PDF's bytes with its /ID (made of the file's name and time) left out.
std::string WithoutId(const std::string& pdf) {
    static const std::regex kId("/ID \\[<[0-9a-f]+><[0-9a-f]+>\\]");
    return std::regex_replace(pdf, kId, "/ID");
}

bool IsPdf(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0; }

// Whether a command's exit status is 0, with its output kept out of the test's.
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The file the structure checker of its format accepts: qpdf --check, tiffinfo.
void ExpectWellFormed(const std::string& path) {
    if (IsPdf(path))
        EXPECT_TRUE(Succeeds("qpdf --check '" + path + "'")) << path;
    else
        EXPECT_TRUE(Succeeds("tiffinfo '" + path + "'")) << path;
}

// What a --remove-blank run of input writes to a file named like reference
// (its ending says the format): the output --output-dir and --in-place
// must equal.
std::string RemoveBlankOf(const TempFolder& folder, const std::string& input, const std::string& ending,
                          const std::vector<std::string>& more = {}) {
    const std::string reference = folder.Path("reference" + ending);
    std::filesystem::remove(reference);
    std::vector<std::string> arguments = {"-q", "--remove-blank", reference, input};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const RunResult run = RunBlankpage(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadWholeFile(reference);
}

void ExpectSameOutput(const std::string& written, const std::string& reference, const std::string& what) {
    ASSERT_FALSE(written.empty()) << what;
    if (written.rfind("%PDF", 0) == 0)
        EXPECT_EQ(WithoutId(written), WithoutId(reference)) << what;
    else
        EXPECT_EQ(written, reference) << what;
}

struct stat StatOf(const std::string& path) {
    struct stat facts {};
    EXPECT_EQ(lstat(path.c_str(), &facts), 0) << path;
    return facts;
}

// The temporary files a run left in folder.
std::vector<std::string> LeftoversIn(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& name : FilesIn(folder))
        if (name.rfind(".blankpage-", 0) == 0) left.push_back(name);
    return left;
}

TEST(OutputDir, EachInputGetsItsRemoveBlankOutputInItsFormat) {
    TempFolder folder("output-dir");
    const std::string out = folder.Path("out");  // made by the run
    const struct {
        const char* input;
        const char* written;  // in out
        const char* ending;   // of the reference --remove-blank output
        std::vector<std::string> format;
    } cases[] = {
        {"letter-bw-g4.tif", "letter-bw-g4.tif", ".tif", {}},
        {"flyer-color-duplex.tif", "flyer-color-duplex.tif", ".tif", {}},
        {"scan-letter.pdf", "scan-letter.pdf", ".pdf", {}},
        {"memo-gray-noisy.png", "memo-gray-noisy.pdf", ".pdf", {}},
        {"memo-gray-noisy.png", "memo-gray-noisy.tif", ".tif", {"--output-format", "tiff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = CopyExample(folder, c.input);
        std::vector<std::string> arguments = {"-q", "--force", "--output-dir", out, input};
        arguments.insert(arguments.end(), c.format.begin(), c.format.end());
        const RunResult run = RunBlankpage(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string written = out + "/" + c.written;
        ExpectSameOutput(ReadWholeFile(written), RemoveBlankOf(folder, input, c.ending), written);
        ExpectWellFormed(written);
        EXPECT_TRUE(Contains(run.err, "wrote " + written + ": ")) << run.err;
    }
    // All at once: the same files, and an input whose every page is blank gets none.
    const std::string together = folder.Path("together");
    std::vector<std::string> arguments = {"-q", "--output-dir", together};
    for (const char* name : {"letter-bw-g4.tif", "scan-letter.pdf", "memo-gray-noisy.png", "blank-gray-noisy.png"})
        arguments.push_back(folder.Path(name));
    CopyExample(folder, "blank-gray-noisy.png");
    const RunResult run = RunBlankpage(arguments);
    EXPECT_EQ(run.exitCode, kNothingToWrite) << run.err;  // the others are written
    EXPECT_EQ(FilesIn(together),
              (std::vector<std::string>{"letter-bw-g4.tif", "memo-gray-noisy.pdf", "scan-letter.pdf"}));
    EXPECT_EQ(ReadWholeFile(together + "/letter-bw-g4.tif"), ReadWholeFile(out + "/letter-bw-g4.tif"));
    EXPECT_TRUE(Contains(run.err, "blank-gray-noisy.pdf not written: there is no page that is not blank")) << run.err;
}

TEST(OutputDir, AnUnreadableInputGetsNoFileTheOthersTheirsInOneProcessOrSeveral) {
    TempFolder folder("output-dir-unreadable");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif");
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const std::string junk = folder.Path("junk.pdf");
    WriteWholeFile(junk, "not a PDF");
    const std::string tifKept = RemoveBlankOf(folder, tif, ".tif"), pdfKept = RemoveBlankOf(folder, pdf, ".pdf");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string out = folder.Path(std::string("out") + jobs);
        const RunResult run = RunBlankpage({"-q", "--jobs", jobs, "--output-dir", out, tif, junk, pdf});
        EXPECT_EQ(run.exitCode, cli::ExitStatusOf(page::Status(page::Failure::Input, "x"))) << run.err;
        EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"letter-bw-g4.tif", "scan-letter.pdf"}));
        EXPECT_EQ(ReadWholeFile(out + "/letter-bw-g4.tif"), tifKept);
        ExpectSameOutput(ReadWholeFile(out + "/scan-letter.pdf"), pdfKept, "scan-letter.pdf");
        EXPECT_TRUE(Contains(run.err, out + "/junk.pdf not written: 1 page of it could not be read")) << run.err;
    }
}

TEST(OutputDir, AnInputWithNothingToWriteLeavesAFileOfItsNameAsItWas) {
    TempFolder folder("output-dir-blank");
    const std::string input = CopyExample(folder, "blank-gray-noisy.png");
    const std::string out = folder.Path("out");
    std::filesystem::create_directories(out);
    const std::string earlier = out + "/blank-gray-noisy.pdf";
    WriteWholeFile(earlier, "an earlier run's file");
    const RunResult run = RunBlankpage({"-q", "--force", "--output-dir", out, input});
    EXPECT_EQ(run.exitCode, kNothingToWrite) << run.err;
    EXPECT_EQ(ReadWholeFile(earlier), "an earlier run's file");
    EXPECT_TRUE(Contains(run.err, "; the existing file is left as it was")) << run.err;
    EXPECT_TRUE(LeftoversIn(out).empty());
}

TEST(OutputDir, NamesTakenOrSharedAreRefusedBeforeAnythingIsWritten) {
    TempFolder folder("output-dir-names");
    const std::string out = folder.Path("out");
    const std::string a = CopyExample(folder, "scan-letter.pdf", "a/scan.pdf");
    const std::string b = CopyExample(folder, "scan-letter.pdf", "b/scan.pdf");
    const std::string png = CopyExample(folder, "memo-gray-noisy.png", "b/scan.png");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif", "a/letter.tif");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{tif, a, b}, kUsage, a + " and " + b + " would both be written to " + out + "/scan.pdf (--output-dir)"},
        // An image takes the PDF ending: the name of a PDF input.
        {{a, png}, kUsage, a + " and " + png + " would both be written to " + out + "/scan.pdf"},
        // Another output of the run under an input's name.
        {{"--blank-pages", out + "/letter.tif", tif},
         kUsage,
         out + "/letter.tif is the output of " + tif + " (--output-dir) and given for another output too"},
        // The folder of the inputs: the outputs would replace them.
        {{"--force", "--output-dir", folder.Path("a"), tif}, kUsage, tif + " is also an input file"},
    };
    std::filesystem::create_directories(out);
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-q", "--output-dir", out};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.message);
        const RunResult run = RunBlankpage(arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;  // nothing judged
        EXPECT_TRUE(FilesIn(out).empty());
    }
    EXPECT_EQ(ReadWholeFile(tif), ReadWholeFile(Example("letter-bw-g4.tif")));
    // A name taken in the folder: refused without --force, the file as it was; replaced with it.
    WriteWholeFile(out + "/letter.tif", "taken");
    RunResult run = RunBlankpage({"-q", "--output-dir", out, a, tif});
    EXPECT_EQ(run.exitCode, kOutputTaken) << run.err;
    EXPECT_TRUE(Contains(run.err, out + "/letter.tif exists (use --force to replace it)")) << run.err;
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"letter.tif"});
    EXPECT_EQ(ReadWholeFile(out + "/letter.tif"), "taken");
    run = RunBlankpage({"-q", "--force", "--output-dir", out, a, tif});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(out + "/letter.tif"), RemoveBlankOf(folder, tif, ".tif"));
    // A file where the folder should be.
    WriteWholeFile(folder.Path("file"), "x");
    run = RunBlankpage({"-q", "--output-dir", folder.Path("file"), tif});
    EXPECT_EQ(run.exitCode, kUsage);
    EXPECT_TRUE(Contains(run.err, folder.Path("file") + " exists and is not a folder (--output-dir)")) << run.err;
}

TEST(InPlace, ReplacesEachInputByItsRemoveBlankOutputWithItsModeOwnerAndBackup) {
    TempFolder folder("in-place");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif");
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const std::string kept = CopyExample(folder, "memo-gray-noisy.png");    // no blank page
    const std::string blank = CopyExample(folder, "blank-gray-noisy.png");  // nothing to keep
    const std::string oldTif = ReadWholeFile(tif), oldPdf = ReadWholeFile(pdf);
    const std::string newTif = RemoveBlankOf(folder, tif, ".tif"), newPdf = RemoveBlankOf(folder, pdf, ".pdf");
    ASSERT_EQ(chmod(pdf.c_str(), 0640), 0);
    ASSERT_EQ(chown(pdf.c_str(), 1234, 4321), 0);
    const struct stat before = StatOf(pdf), keptBefore = StatOf(kept), blankBefore = StatOf(blank);
    const RunResult run = RunBlankpage({"-q", "--in-place", "--backup", ".orig", tif, pdf, kept, blank});
    EXPECT_EQ(run.exitCode, kNothingToWrite) << run.err;  // blank's: the others are replaced
    ExpectSameOutput(ReadWholeFile(tif), newTif, tif);
    ExpectSameOutput(ReadWholeFile(pdf), newPdf, pdf);
    ExpectWellFormed(tif);
    ExpectWellFormed(pdf);
    const struct stat after = StatOf(pdf);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 4321u);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The backup is the old file itself (its inode), byte for byte.
    EXPECT_EQ(ReadWholeFile(tif + ".orig"), oldTif);
    EXPECT_EQ(ReadWholeFile(pdf + ".orig"), oldPdf);
    EXPECT_EQ(StatOf(pdf + ".orig").st_ino, before.st_ino);
    // Inputs with nothing removed or nothing kept: untouched, no backup.
    for (const auto& [path, facts] : {std::make_pair(kept, keptBefore), std::make_pair(blank, blankBefore)}) {
        EXPECT_EQ(StatOf(path).st_ino, facts.st_ino) << path;
        EXPECT_EQ(StatOf(path).st_mtime, facts.st_mtime) << path;
        EXPECT_FALSE(std::filesystem::exists(path + ".orig")) << path;
    }
    EXPECT_TRUE(Contains(run.err, kept + " left as it was: no blank page")) << run.err;
    EXPECT_TRUE(Contains(run.err, blank + " left as it was: there is no page that is not blank")) << run.err;
    EXPECT_TRUE(Contains(run.err, "replaced " + pdf + ": 2 pages")) << run.err;
    EXPECT_TRUE(LeftoversIn(folder.Path()).empty());
    // A second run: the backup name is taken now.
    const std::string again = CopyExample(folder, "letter-bw-g4.tif");
    const RunResult refused = RunBlankpage({"-q", "--in-place", "--backup", ".orig", again});
    EXPECT_EQ(refused.exitCode, kOutputTaken) << refused.err;
    EXPECT_TRUE(Contains(refused.err, again + ".orig exists (use --force to replace the backup)")) << refused.err;
    EXPECT_EQ(ReadWholeFile(again), oldTif);
    // With --force it is replaced by the old file, at once (a link under a fresh name renamed over it).
    WriteWholeFile(again + ".orig", "an older backup");
    const ino_t againBefore = StatOf(again).st_ino;
    const RunResult forced = RunBlankpage({"-q", "--force", "--in-place", "--backup", ".orig", again});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadWholeFile(again), newTif);
    EXPECT_EQ(ReadWholeFile(again + ".orig"), oldTif);
    EXPECT_EQ(StatOf(again + ".orig").st_ino, againBefore);
    EXPECT_TRUE(LeftoversIn(folder.Path()).empty());
}

TEST(InPlace, WorkerProcessesReplaceWithTheSameBytes) {
    TempFolder folder("in-place-jobs");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif");
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const std::string newTif = RemoveBlankOf(folder, tif, ".tif"), newPdf = RemoveBlankOf(folder, pdf, ".pdf");
    const RunResult run = RunBlankpage({"-q", "--jobs", "2", "--in-place", tif, pdf});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(tif), newTif);
    ExpectSameOutput(ReadWholeFile(pdf), newPdf, pdf);
    EXPECT_TRUE(LeftoversIn(folder.Path()).empty());
}

TEST(InPlace, RefusesLinksInputsGivenTwiceStreamsOfImagesAndStandardInput) {
    TempFolder folder("in-place-refused");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif");
    const std::string link = folder.Path("link.tif");
    ASSERT_EQ(symlink(tif.c_str(), link.c_str()), 0);
    // Two images, one after the other, as scanimage --batch writes to a pipe.
    const std::string stream = folder.Path("two.pgm");
    const std::string page = "P5\n4 4\n255\n" + std::string(16, '\xf0');
    WriteWholeFile(stream, page + page);
    const struct {
        std::vector<std::string> inputs;
        std::string message;
    } cases[] = {
        {{link}, link + " is not a regular file; --in-place replaces only regular files"},
        {{tif, tif}, tif + " is given twice"},
        {{tif, folder.Path("./letter-bw-g4.tif")}, folder.Path("./letter-bw-g4.tif") + " and " + tif + " are one file"},
        {{stream}, stream + " holds 2 images in a format blankpage does not write; --in-place cannot replace it"},
        {{"-"}, "--in-place writes each input under its name; standard input ('-') has none"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-q", "--in-place"};
        arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = RunBlankpage(arguments);
        EXPECT_EQ(run.exitCode, kUsage) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    EXPECT_EQ(ReadWholeFile(tif), ReadWholeFile(Example("letter-bw-g4.tif")));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(InPlace, AFolderThatCannotBeWrittenLeavesTheInputWhole) {
    if (!Succeeds("command -v setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    TempFolder folder("in-place-unwritable");
    const std::string inputs = folder.Path("inputs");
    std::filesystem::create_directories(inputs);
    const std::string tif = inputs + "/letter.tif";
    WriteWholeFile(tif, ReadWholeFile(Example("letter-bw-g4.tif")));
    // Another user may write the file but not its folder: no temporary file beside it.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(inputs.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tif.c_str(), 0666), 0);
    const std::string command = std::string("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '") +
                                kBlankpagePath + "' --module '" + kModulePath + "' -q --in-place '" + tif + "'";
    const int status = std::system((command + " >/dev/null 2>" + folder.Path("err")).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), cli::ExitStatusOf(page::Status(page::Failure::Output, "x")));
    const std::string err = ReadWholeFile(folder.Path("err"));
    EXPECT_TRUE(Contains(err, tif + ": ") && Contains(err, "; left as it was")) << err;
    EXPECT_EQ(ReadWholeFile(tif), ReadWholeFile(Example("letter-bw-g4.tif")));
    EXPECT_TRUE(LeftoversIn(inputs).empty());
}

// A TIFF of pages large enough that a run lasts a while, every third blank.
std::string WriteLongTiff(const TempFolder& folder, const std::string& name) {
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    for (int i = 0; i < 24; ++i) pages.push_back(PaperPage(variant, 1200, 1600, 150, i % 3 != 1));
    const std::string path = folder.Path(name);
    std::string error;
    EXPECT_TRUE(WriteVariant(variant, pages, path, &error)) << error;
    return path;
}

TEST(InPlace, KilledAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
    TempFolder folder("in-place-killed");
    const std::string original = WriteLongTiff(folder, "original.tif");
    const std::string oldBytes = ReadWholeFile(original);
    const std::string newBytes = RemoveBlankOf(folder, original, ".tif");
    ASSERT_NE(oldBytes, newBytes);
    // How long a whole run takes here, so that the kills fall all along it.
    const std::string input = folder.Path("scan.tif");
    WriteWholeFile(input, oldBytes);
    const auto start = std::chrono::steady_clock::now();
    const RunResult first = RunBlankpage({"-q", "--in-place", "--backup", "~", input});
    const auto wholeRun =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(ReadWholeFile(input), newBytes);
    std::mt19937 random(20270104);
    // Half the kills anywhere in the run, half in its last part, where the
    // new file is written, synced, linked and renamed.
    const long whole = wholeRun.count();
    std::uniform_int_distribution<long> anywhere(0, whole * 6 / 5), late(whole * 6 / 10, whole * 11 / 10);
    int old = 0, replaced = 0;
    for (int trial = 0; trial < 30; ++trial) {
        WriteWholeFile(input, oldBytes);
        std::filesystem::remove(input + "~");
        Child child({"-q", "--in-place", "--backup", "~", input});
        std::this_thread::sleep_for(std::chrono::microseconds(trial % 2 == 0 ? anywhere(random) : late(random)));
        child.Signal(SIGKILL);
        child.Finish();
        const std::string now = ReadWholeFile(input);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_TRUE(now == oldBytes || now == newBytes) << "a file of " << now.size() << " bytes";
        (now == oldBytes ? old : replaced) += 1;
        // The backup, once made, is the old file whole.
        if (std::filesystem::exists(input + "~")) {
            EXPECT_EQ(ReadWholeFile(input + "~"), oldBytes);
        }
        if (now == newBytes) {
            EXPECT_EQ(ReadWholeFile(input + "~"), oldBytes);
        }
    }
    std::printf("30 kills: %d left the old file, %d the new one\n", old, replaced);
    // What the killed runs left beside the file, the next run in its folder removes.
    WriteWholeFile(input, oldBytes);
    const RunResult next = RunBlankpage({"-q", "--force", "--in-place", "--backup", "~", input});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(ReadWholeFile(input), newBytes);
    EXPECT_EQ(ReadWholeFile(input + "~"), oldBytes);
    EXPECT_TRUE(LeftoversIn(folder.Path()).empty());
}

TEST(OutputDir, ACancelledRunKeepsTheFilesWrittenBeforeWholeAndSaysSo) {
    TempFolder folder("output-dir-cancelled");
    const std::string original = WriteLongTiff(folder, "original.tif");
    const std::string kept = RemoveBlankOf(folder, original, ".tif");
    std::vector<std::string> arguments = {"-q", "--output-dir", folder.Path("out")};
    for (int i = 1; i <= 16; ++i) {
        const std::string input = folder.Path("scan" + std::to_string(i) + ".tif");
        WriteWholeFile(input, ReadWholeFile(original));
        arguments.push_back(input);
    }
    Child child(arguments);
    ASSERT_TRUE(child.WaitForOutput("wrote ", true, std::chrono::seconds(60)));
    child.Signal(SIGTERM);
    const RunResult run = child.Finish();
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(Contains(run.err, "cancelled; the outputs of ")) << run.err;
    const std::vector<std::string> written = FilesIn(folder.Path("out"));
    EXPECT_FALSE(written.empty());
    EXPECT_LT(written.size(), 16u);
    for (const std::string& name : written) EXPECT_EQ(ReadWholeFile(folder.Path("out/" + name)), kept) << name;
}

// blankpage with arguments, its standard output a pseudo-terminal: what it
// wrote there and its exit status.
std::pair<std::string, int> RunOnTerminal(const std::vector<std::string>& arguments) {
    ExecArguments exec = ExecArguments::Blankpage(arguments);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(exec.Program(), exec.Get());
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child is gone
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// TMPDIR set to a folder for as long as the object lives (blankpage makes
// the file it copies to standard output there).
class TemporaryFolderSet {
public:
    explicit TemporaryFolderSet(const std::string& folder) {
        const char* was = std::getenv("TMPDIR");
        had_ = was != nullptr;
        if (had_) was_ = was;
        std::filesystem::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderSet() {
        if (had_)
            setenv("TMPDIR", was_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string was_;
};

TEST(StandardOutput, HoldsTheWholeFileAndTheResultsGoToStandardError) {
    TempFolder folder("stdout-output");
    const TemporaryFolderSet temporaries(folder.Path("tmp"));
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const std::string tif = CopyExample(folder, "letter-bw-g4.tif");
    const struct {
        std::vector<std::string> arguments;
        std::string input, ending;
    } cases[] = {
        {{"--remove-blank", "-"}, pdf, ".pdf"},
        {{"--remove-blank", "-"}, tif, ".pdf"},
        {{"--remove-blank", "-", "--output-format", "tiff"}, tif, ".tif"},
        {{"--blank-pages", "-", "--output-format", "tiff"}, tif, ".tif"},
        {{"--remove-blank", "-", "--jobs", "2"}, pdf, ".pdf"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(c.input);
        const RunResult run = RunBlankpage(arguments);
        SCOPED_TRACE(c.arguments.front() + " - " + c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string written = folder.Path("from-stdout" + c.ending);
        WriteWholeFile(written, run.out);
        ExpectWellFormed(written);
        // The same file as a named output; the result lines on standard error.
        const std::string reference = folder.Path("named" + c.ending);
        std::filesystem::remove(reference);
        const RunResult named = RunBlankpage({"-q", c.arguments.front(), reference, c.input});
        ASSERT_EQ(named.exitCode, 0) << named.err;
        ExpectSameOutput(run.out, ReadWholeFile(reference), written);
        EXPECT_TRUE(Contains(run.err, named.out)) << run.err;
        EXPECT_TRUE(Contains(run.err, "wrote standard output: ")) << run.err;
    }
    // Every page blank: nothing on standard output.
    const std::string blank = CopyExample(folder, "blank-gray-noisy.png");
    const RunResult empty = RunBlankpage({"-q", "--remove-blank", "-", blank});
    EXPECT_EQ(empty.exitCode, kNothingToWrite) << empty.err;
    EXPECT_TRUE(empty.out.empty());
    EXPECT_TRUE(Contains(empty.err, "not written")) << empty.err;
    EXPECT_TRUE(LeftoversIn(folder.Path("tmp")).empty());
}

TEST(StandardOutput, ThatCannotBeWrittenIsTheRunsFailure) {
    TempFolder folder("stdout-full");
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const std::string command = std::string("'") + kBlankpagePath + "' -q --remove-blank - '" + pdf +
                                "' >/dev/full 2>'" + folder.Path("err") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), cli::ExitStatusOf(page::Status(page::Failure::Output, "x")));
    const std::string err = ReadWholeFile(folder.Path("err"));
    EXPECT_TRUE(Contains(err, "standard output: cannot write it: No space left on device")) << err;
}

TEST(StandardOutput, IsRefusedOnATerminalAndWithJson) {
    TempFolder folder("stdout-refused");
    const std::string pdf = CopyExample(folder, "scan-letter.pdf");
    const auto [text, status] = RunOnTerminal({"-q", "--remove-blank", "-", pdf});
    EXPECT_EQ(status, kUsage);
    EXPECT_TRUE(Contains(text, "--remove-blank - writes the file to standard output, which is a terminal")) << text;
    EXPECT_FALSE(Contains(text, "%PDF"));
    const RunResult json = RunBlankpage({"--json", "--remove-blank", "-", pdf});
    EXPECT_EQ(json.exitCode, kUsage);
    EXPECT_TRUE(json.out.empty());
    EXPECT_TRUE(Contains(json.err, "where --json writes the results")) << json.err;
}

}  // namespace
