// blankpage's files against a hostile folder and the limits of the machine,
// end to end through the built program: a process that renames links to a
// victim file onto every temporary file it sees while runs write their
// outputs, pictures, report and --resume log (the victim is never written);
// the temporaries of a run killed outright, removed by the next run in
// their folders; one file under two names refused before anything is read;
// --resume records that disagree with the file or with each other, and logs
// that are no regular file; a file size limit, an address space too small
// for threads, and more PDF inputs into one PDF output than the process may
// hold descriptors.
#include "fixtures/pdf_fixtures.h"
#include "fixtures/variant_catalog.h"
#include "host/system/temporary_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;
using blankpage::system::kTemporaryPrefix;

std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code missing;
    if (!std::filesystem::is_directory(folder, missing)) return found;
    for (const std::string& name : FilesIn(folder))
        if (name.rfind(kTemporaryPrefix, 0) == 0) found.push_back(name);
    return found;
}

// A multi-page gray TIFF: content pages of noise (they compress badly, so
// outputs are large), blank pages of paper, as blank says.
std::string Scan(const TempFolder& folder, const std::string& name, const std::vector<bool>& blank,
                 std::uint32_t width = 240, std::uint32_t height = 320) {
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    std::uint32_t seed = 1;
    for (bool isBlank : blank)
        pages.push_back(isBlank ? PaperPage(variant, width, height, 100, false)
                                : RandomPage(variant, width, height, seed++));
    return VariantFile(folder, name, variant, pages);
}

struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    bool regular = false;
};

FileState StateOf(const std::string& path) {
    FileState state;
    state.bytes = ReadWholeFile(path);
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        state.inode = info.st_ino;
        state.mode = info.st_mode;
        state.regular = S_ISREG(info.st_mode);
    }
    return state;
}

// A process that renames a symbolic link to victim onto every temporary
// file of blankpage it sees in folders, as fast as it can, until it is
// destroyed; Swaps() counts the files it replaced so.
class LinkSwapper {
public:
    LinkSwapper(std::vector<std::string> folders, const std::string& victim) {
        void* shared = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) std::abort();
        swaps_ = new (shared) std::atomic<std::uint64_t>(0);
        pid_ = fork();
        if (pid_ != 0) return;
        for (std::uint64_t n = 0;; ++n)
            for (const std::string& folder : folders) {
                DIR* dir = opendir(folder.c_str());
                if (dir == nullptr) continue;
                while (const dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    struct stat info {};
                    const std::string path = folder + "/" + name;
                    if (name.rfind(kTemporaryPrefix, 0) != 0 || lstat(path.c_str(), &info) != 0 ||
                        !S_ISREG(info.st_mode))
                        continue;
                    const std::string swap = folder + "/.swap-" + std::to_string(n);
                    if (symlink(victim.c_str(), swap.c_str()) != 0) continue;
                    if (rename(swap.c_str(), path.c_str()) == 0)
                        swaps_->fetch_add(1);
                    else
                        unlink(swap.c_str());
                }
                closedir(dir);
            }
    }
    ~LinkSwapper() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        munmap(swaps_, sizeof *swaps_);
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    std::uint64_t Swaps() const { return swaps_->load(); }

private:
    pid_t pid_ = -1;
    std::atomic<std::uint64_t>* swaps_ = nullptr;
};

std::vector<Json> Records(const std::string& text) {
    std::vector<Json> records;
    for (const std::string& line : Lines(text)) records.push_back(Json::parse(line));
    return records;
}

}  // namespace

// Every output kind, and the --resume log's rewrite, under a process that
// swaps links to a victim file into the temporary files' places: a run
// either writes its files or fails saying that another process replaced
// them, and the victim outside the folder is never written.
TEST(FileSafety, LinksSwappedIntoTheTemporariesNeverWriteTheVictim) {
    TempFolder folder, elsewhere;
    const std::string victim = elsewhere.Path("victim");
    WriteWholeFile(victim, "precious, not to be written by a run");
    chmod(victim.c_str(), 0644);
    const FileState before = StateOf(victim);
    const std::string input = Scan(folder, "scan.tif", {false, true, false, true, false, false});
    const std::string log = folder.Path("log.jsonl");
    const std::string errorRecord = "{\"file\":\"" + input + "\",\"page\":null,\"error\":\"could not be read\"}\n";
    LinkSwapper swapper({folder.Path(), folder.Path("pictures"), folder.Path("report_files")}, victim);
    int written = 0, refused = 0;
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::string> arguments = {"--quiet", "--force"};
        switch (run % 3) {
            case 0:
                arguments.insert(arguments.end(), {"--remove-blank", folder.Path("kept.tif"), "--blank-pages",
                                                   folder.Path("blank.pdf")});
                break;
            case 1:
                arguments.insert(arguments.end(),
                                 {"--explain", folder.Path("pictures/"), "--report", folder.Path("report.html")});
                break;
            default:
                // An error record makes the run rewrite the log before it judges.
                // (A log a swapped run left as the swapper's link is the
                // swapper's: the test's own log is written anew.)
                std::filesystem::remove(log);
                WriteWholeFile(log, errorRecord);
                arguments = {"--quiet", "--resume", log};
                break;
        }
        arguments.push_back(input);
        const RunResult result = RunBlankpage(arguments);
        ASSERT_EQ(result.signal, 0) << result.err;
        if (result.exitCode == 0) {
            ++written;
        } else {
            ++refused;
            EXPECT_TRUE(Contains(result.err, "another process")) << result.exitCode << ": " << result.err;
        }
        const FileState now = StateOf(victim);
        ASSERT_EQ(now.bytes, before.bytes);
        ASSERT_EQ(now.inode, before.inode);
        ASSERT_EQ(now.mode, before.mode);
        ASSERT_TRUE(now.regular);
    }
    EXPECT_GT(swapper.Swaps(), 0u) << "the race never happened";
    std::printf("50 runs: %d wrote their files, %d refused a swapped file; %llu links swapped in\n", written, refused,
                static_cast<unsigned long long>(swapper.Swaps()));
}

// A run killed outright (SIGKILL) leaves its temporary files; the next run
// that writes into those folders removes them, and only them.
TEST(FileSafety, AKilledRunsTemporariesAreRemovedByTheNextRunInTheirFolders) {
    TempFolder folder;
    std::vector<bool> pages(120, false);
    for (std::size_t i = 0; i < pages.size(); i += 3) pages[i] = true;
    const std::string big = Scan(folder, "big.tif", pages);
    const std::string small = Scan(folder, "small.tif", {false, true});
    const std::string pictures = folder.Path("pictures"), reportPictures = folder.Path("report_files");
    const std::vector<std::string> outputs = {"--remove-blank", folder.Path("kept.pdf"),
                                              "--blank-pages",  folder.Path("blank.tif"),
                                              "--explain",      pictures + "/",
                                              "--report",       folder.Path("report.html")};
    std::vector<std::string> arguments = outputs;
    arguments.push_back(big);
    Child killed(arguments);
    const pid_t pid = killed.Pid();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (
        std::chrono::steady_clock::now() < deadline &&
        (Temporaries(folder.Path()).size() < 3 || Temporaries(pictures).empty() || Temporaries(reportPictures).empty()))
        std::this_thread::sleep_for(5ms);
    killed.Signal(SIGKILL);
    const RunResult end = killed.Finish();
    ASSERT_EQ(end.signal, SIGKILL) << "the run ended before it was killed: " << end.err;
    std::vector<std::string> left;
    for (const std::string& where : {folder.Path(), pictures, reportPictures})
        for (const std::string& name : Temporaries(where)) left.push_back(where + "/" + name);
    ASSERT_GE(left.size(), 5u);  // the three outputs and the report, and pictures in both folders
    for (const std::string& path : left) {
        blankpage::system::TemporaryOwner owner;
        ASSERT_TRUE(blankpage::system::ReadTemporaryName(std::filesystem::path(path).filename().string(), &owner))
            << path;
        EXPECT_EQ(owner.pid, static_cast<std::uint64_t>(pid)) << path;
    }
    // One of another host (maybe a run there, alive) stays.
    blankpage::system::TemporaryOwner elsewhere = blankpage::system::ThisProcessOwner();
    elsewhere.host = "another-host";
    const std::string foreign = blankpage::system::MakeTemporaryName(elsewhere, "Foreign001");
    WriteWholeFile(folder.Path(foreign), "theirs");

    arguments = outputs;
    arguments.insert(arguments.begin(), "--force");
    arguments.push_back(small);
    const RunResult next = RunBlankpage(arguments);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Temporaries(folder.Path()), std::vector<std::string>{foreign});
    EXPECT_TRUE(Temporaries(pictures).empty());
    EXPECT_TRUE(Temporaries(reportPictures).empty());
}

// Two names of one file (existing or not yet), or an output that is a file
// the run reads, are refused before any page is read.
TEST(FileSafety, OneFileUnderTwoNamesIsRefusedBeforeReading) {
    TempFolder folder;
    const std::string input = Scan(folder, "scan.tif", {false, true});
    std::filesystem::create_directory(folder.Path("d"));
    WriteWholeFile(folder.Path("existing.tif"), "keep me");
    ASSERT_EQ(link(folder.Path("existing.tif").c_str(), folder.Path("hardlink.tif").c_str()), 0);
    ASSERT_EQ(symlink("existing.tif", folder.Path("symlink.tif").c_str()), 0);
    const std::string script = folder.Path("judge.lua"), list = folder.Path("list.txt");
    WriteWholeFile(script, "function JudgePage(page) return IsBlankPage(page.bitmap) end\n");
    WriteWholeFile(list, input + "\n");
    const std::vector<std::string> before = FilesIn(folder.Path());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {"a new output under two spellings",
         {"--remove-blank", folder.Path("out.tif"), "--blank-pages", folder.Path("d/../out.tif"), input},
         "is given for two outputs: --remove-blank"},
        {"a new output and its ./ spelling",
         {"--remove-blank", folder.Path("out.pdf"), "--review", folder.Path("./out.pdf"), input},
         "are one file"},
        {"an existing output and its hard link",
         {"--force", "--remove-blank", folder.Path("existing.tif"), "--blank-pages", folder.Path("hardlink.tif"),
          input},
         "is given for two outputs"},
        {"an existing output and a link to it",
         {"--force", "--remove-blank", folder.Path("symlink.tif"), "--blank-pages", folder.Path("existing.tif"), input},
         "is given for two outputs"},
        {"the input under another spelling",
         {"--force", "--remove-blank", folder.Path("d/../scan.tif"), input},
         "is also an input file"},
        {"the input from a list",
         {"--force", "--blank-pages", folder.Path("./scan.tif"), "--files-from", list},
         "is also an input file"},
        {"the script under another spelling",
         {"--force", "--script", script, "--explain", folder.Path("d/../judge.lua"), input},
         "is the engine script"},
        {"a list of files",
         {"--force", "--report", folder.Path("./list.txt"), "--files-from", list},
         "is a list of files"},
        {"a folder that does not exist",
         {"--remove-blank", folder.Path("nowhere/out.tif"), input},
         "cannot be written: its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "") << "no page is judged";
        EXPECT_EQ(FilesIn(folder.Path()), before);
        EXPECT_EQ(ReadWholeFile(folder.Path("existing.tif")), "keep me");
    }
}

// Records that disagree with the file as it is now (its page count, its
// size, its SHA-256) count for nothing: dropped from the log, told, and the pages judged
// again; so are records of a page that contradict each other.
TEST(FileSafety, ResumeRecordsAreCheckedAgainstTheFileAndEachOther) {
    TempFolder folder;
    const std::string input = Scan(folder, "four.tif", {false, true, false, true});
    const std::string log = folder.Path("log.jsonl");
    const RunResult plain = RunBlankpage({"--json", input});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::vector<Json> judged = Records(plain.out);
    ASSERT_EQ(judged.size(), 4u);
    const std::uint64_t size = std::filesystem::file_size(input);
    EXPECT_EQ(judged[0]["file_size"], size);
    const std::string page1 = Lines(plain.out)[0], page2 = Lines(plain.out)[1];
    Json wrongSize = Json::parse(page1);
    wrongSize["file_size"] = size + 1;
    const std::string hash = judged[0]["file_sha256"].get<std::string>().substr(0, 16);
    Json wrongHash = Json::parse(page1);
    wrongHash["file_sha256"] = std::string(64, '0');
    Json otherVerdict = Json::parse(page2);
    otherVerdict["blank"] = !otherVerdict["blank"].get<bool>();
    struct Case {
        const char* name;
        std::string log;
        std::string note;
        std::uint64_t skipped;
    };
    const Case cases[] = {
        {"a record of an older log, one page claimed for four",
         "{\"file\":\"" + input + "\",\"page\":1,\"pages\":1,\"blank\":false}\n",
         "1 record of the log gives it 1 page, but it has 4 pages and", 0},
        {"a record of the file at another size", wrongSize.dump() + "\n" + page2 + "\n",
         "1 record of the log gives it 4 pages and " + std::to_string(size + 1) + " bytes, SHA-256 " + hash +
             ", but it has 4 pages and " + std::to_string(size) + " bytes, SHA-256 " + hash + " now",
         1},
        {"a record of the file with other bytes", wrongHash.dump() + "\n" + page2 + "\n",
         "1 record of the log gives it 4 pages and " + std::to_string(size) + " bytes, SHA-256 0000000000000000" +
             ", but it has 4 pages and " + std::to_string(size) + " bytes, SHA-256 " + hash + " now",
         1},
        {"a page judged both ways", page1 + "\n" + page2 + "\n" + otherVerdict.dump() + "\n",
         "page 2 is judged both blank and not blank in the log", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(log, c.log);
        const RunResult run = RunBlankpage({"--resume", log, input});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, c.note)) << run.err;
        EXPECT_EQ(Lines(run.out).size(), 4 - c.skipped) << run.err;
        // Every page once in the log, as the file is now.
        std::vector<std::uint32_t> pages;
        for (const Json& record : Records(ReadWholeFile(log))) {
            pages.push_back(record["page"].get<std::uint32_t>());
            EXPECT_EQ(record["pages"], 4);
            EXPECT_EQ(record["file_size"], size);
            EXPECT_EQ(record["blank"], judged[pages.back() - 1]["blank"]);
        }
        std::sort(pages.begin(), pages.end());
        EXPECT_EQ(pages, (std::vector<std::uint32_t>{1, 2, 3, 4}));
        // Resumed again: nothing left to judge, nothing to tell.
        const RunResult again = RunBlankpage({"--resume", log, input});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, "");
        EXPECT_FALSE(Contains(again.err, "dropped")) << again.err;
        EXPECT_TRUE(Contains(again.err, "4 pages judged before, skipped")) << again.err;
    }
}

// A log that is no regular file (a device that reads for ever, a pipe
// that would wait, a folder, a link to a missing file) is refused at once,
// untouched.
TEST(FileSafety, AResumeLogMustBeARegularFile) {
    TempFolder folder;
    const std::string input = Scan(folder, "scan.tif", {false});
    ASSERT_EQ(symlink("/dev/zero", folder.Path("zero.jsonl").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.Path("fifo.jsonl").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.Path("folder.jsonl"));
    // A link to a missing file would make a file wherever it points.
    TempFolder elsewhere;
    ASSERT_EQ(symlink(elsewhere.Path("made.jsonl").c_str(), folder.Path("dangling.jsonl").c_str()), 0);
    for (const char* name : {"zero.jsonl", "fifo.jsonl", "folder.jsonl", "dangling.jsonl"}) {
        SCOPED_TRACE(name);
        Child run({"--resume", folder.Path(name), input});
        // A guard against a run that never ends, not a measure of speed.
        const bool ended = run.WaitForOutput("Try 'blankpage --help'", true, 60s);
        if (!ended) run.Signal(SIGKILL);
        const RunResult result = run.Finish();
        ASSERT_TRUE(ended) << "still reading " << name;
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, "(--resume): ")) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(folder.Path("fifo.jsonl")));
    EXPECT_TRUE(FilesIn(elsewhere.Path()).empty());
}

// A file grown past the size limit (ulimit -f) is a write error of that
// output, told in the system's words; the run ends with 1 and leaves no
// temporary file.
TEST(FileSafety, AFileSizeLimitIsAWriteErrorAndLeavesNoTemporary) {
    TempFolder folder;
    const std::string input = Scan(folder, "scan.tif", {false, false, false, false}, 600, 800);
    struct Case {
        const char* output;
        const char* message;
    };
    const Case cases[] = {{"kept.pdf", "cannot write the PDF file: File too large"},
                          {"kept.tif", "cannot write the page: File too large"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult run =
            RunBlankpageUnder("ulimit -f 64", {"--quiet", "--remove-blank", folder.Path(c.output), input});
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_EQ(run.exitCode, 7) << run.err;  // an output that could not be written: a temporary failure
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.Path(c.output)));
        EXPECT_TRUE(Temporaries(folder.Path()).empty());
    }
}

// Too little address space for the threads (and memory) a run would use:
// the run ends with an error or judges in fewer threads, never by an abort.
TEST(FileSafety, TooLittleAddressSpaceIsAnErrorNeverAnAbort) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit here leaves";
    TempFolder folder;
    const std::string input = Scan(folder, "scan.tif", {false, true, false});
    const std::vector<std::vector<std::string>> modes = {{"--jobs", "1", "--remove-blank", folder.Path("kept.pdf")},
                                                         {"--jobs", "2", "--remove-blank", folder.Path("kept.tif")},
                                                         {"--jobs", "1", "--report", folder.Path("report.html")}};
    for (const unsigned kilobytes : {30000u, 50000u, 80000u, 120000u}) {
        for (const std::vector<std::string>& mode : modes) {
            SCOPED_TRACE(std::to_string(kilobytes) + " KiB " + mode[1] + " " + mode[2]);
            std::vector<std::string> arguments = {"--quiet", "--force"};
            arguments.insert(arguments.end(), mode.begin(), mode.end());
            arguments.push_back(input);
            const RunResult run = RunBlankpageUnder("ulimit -v " + std::to_string(kilobytes), arguments);
            EXPECT_EQ(run.signal, 0) << run.err;
            // 7: an output (or the report) that could not be written for want of a thread.
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 2 || run.exitCode == 7)
                << run.exitCode << run.err;
            EXPECT_FALSE(Contains(run.err, "terminate called")) << run.err;
            EXPECT_TRUE(Temporaries(folder.Path()).empty());
        }
    }
}

// More PDF inputs into one PDF output than the process may hold open
// (ulimit -n 1024): every page is written, each input opened again when
// its pages are copied at the end.
TEST(FileSafety, APdfOutputTakesMoreInputsThanTheProcessMayHoldOpen) {
    TempFolder folder;
    const std::string first = PdfFile(folder, "page-0.pdf", ScannedDocument(WhiteFaxImage(200, 260), 100));
    const std::string bytes = ReadWholeFile(first);
    std::vector<std::string> arguments = {"--quiet", "--blank-pages", folder.Path("all.pdf"), first};
    for (int i = 1; i < 1100; ++i) {
        const std::string path = folder.Path("page-" + std::to_string(i) + ".pdf");
        WriteWholeFile(path, bytes);
        arguments.push_back(path);
    }
    const RunResult run = RunBlankpageUnder("ulimit -n 1024", arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    QPDF written;
    written.processFile(folder.Path("all.pdf").c_str());
    EXPECT_EQ(written.getAllPages().size(), 1100u);
}
