// blankpage's exit statuses end to end, run as a script runs it: its
// stdout and stderr in files (or stdout on /dev/full), the status checked,
// and every file that is not to be written compared byte for byte after.
//
//   ExitStatuses.EachSituationEndsWithItsStatus   the table of situations, one status each
//   ExitStatuses.AnOutputThatCannotBeWrittenIsATemporaryFailure  a file size limit on the run
//   LockTimeout.*                                  a --resume log held by a second process
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A multi-page TIFF of small gray pages; blank[i] tells page i's kind.
std::string WritePages(const TempFolder& folder, const std::string& name, const std::vector<bool>& blank) {
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    for (bool isBlank : blank) pages.push_back(PaperPage(variant, 200, 260, 100, !isBlank));
    return VariantFile(folder, name, variant, pages);
}

enum class StdoutTo { File, DevFull };

// blankpage run with arguments as a script runs it, stdout into a file of
// folder (or onto /dev/full), stderr into another; fileBytes: the largest
// file it may write (RLIMIT_FSIZE; SIGXFSZ ignored, so a write fails with
// EFBIG), 0 for no limit.
RunResult RunAsScript(const TempFolder& folder, const std::vector<std::string>& arguments,
                      StdoutTo where = StdoutTo::File, rlim_t fileBytes = 0) {
    const std::string outPath = folder.Path("run.out"), errPath = folder.Path("run.err");
    const ExecArguments argv = ExecArguments::Blankpage(arguments);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = where == StdoutTo::DevFull ? open("/dev/full", O_WRONLY)
                                                   : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (fileBytes != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileBytes, fileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv.Program(), argv.Get());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (where == StdoutTo::File) result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

// The bytes of every file in folder (the run's own files aside).
std::map<std::string, std::string> Snapshot(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : FilesIn(folder.Path()))
        if (std::filesystem::is_regular_file(folder.Path(name))) files[name] = ReadWholeFile(folder.Path(name));
    return files;
}

TEST(ExitStatuses, EachSituationEndsWithItsStatus) {
    TempFolder folder;
    const std::string blanks = WritePages(folder, "blanks.tif", {true, true});
    const std::string contents = WritePages(folder, "contents.tif", {false, false});
    const std::string mixed = WritePages(folder, "mixed.tif", {false, true, false});
    const std::string damaged = folder.Path("damaged.tif");
    WriteWholeFile(damaged, "II*\0 this is no TIFF directory");
    const std::string earlier = "the file of an earlier run";
    const std::string out = folder.Path("out.tif"), second = folder.Path("second.tif");
    const std::string picture = folder.Path("tiles.png"), missing = folder.Path("missing.tif");
    const std::string lists = folder.Path("lists");  // a folder given as the list of files
    std::filesystem::create_directory(lists);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string message;                      // on stderr
        std::vector<std::string> untouched = {};  // files that exist before and must stay byte for byte
        std::vector<std::string> written = {};    // files the run writes (new or replaced)
        bool pagesRead = true;                    // whether any page was judged (a result line)
    };
    const std::string keptAsWas = ": not written: there is no page that is not blank; the existing file is left as "
                                  "it was";
    const Case cases[] = {
        {"every page judged, the output written", {"-f", "--remove-blank", out, mixed}, 0, "wrote " + out, {}, {out}},
        {"every page blank, OUT exists: left as it was even with --force",
         {"-f", "--remove-blank", out, blanks},
         3,
         out + keptAsWas,
         {out}},
        {"every page blank, OUT missing: no file is made",
         {"--remove-blank", missing, blanks},
         3,
         missing + ": not written: there is no page that is not blank",
         {}},
        {"no blank page for --blank-pages, the other output written",
         {"-f", "--remove-blank", second, "--blank-pages", out, contents},
         3,
         out + ": not written: there is no blank page; the existing file is left as it was",
         {out},
         {second}},
        {"no uncertain page for --review",
         {"-f", "--remove-blank", second, "--review", out, mixed},
         3,
         out + ": not written: there is no uncertain page; the existing file is left as it was",
         {out},
         {second}},
        {"--explain OUT.png with no page explained",
         {"-f", "--explain", picture, "--explain-pages", "9", mixed},
         3,
         picture + ": not written: no page was explained; the existing file is left as it was",
         {picture}},
        {"an output exists: nothing read or written", {"--remove-blank", out, mixed}, 4, "exists", {out}, {}, false},
        {"a usage error outranks an output that exists",
         {"--remove-blank", out, "--blank-pages", folder.Path("b.txt"), mixed},
         2,
         "must end in",
         {out},
         {},
         false},
        {"--status, every page blank", {"--status", blanks}, 0, "", {}},
        {"--status, some page has content", {"--status", blanks, mixed}, 5, "", {}},
        {"--status in worker processes", {"--status", "--jobs", "2", blanks, contents, blanks}, 5, "", {}},
        {"--status never a verdict when a page could not be read",
         {"--status", blanks, damaged, mixed},
         1,
         damaged,
         {}},
        {"a page that could not be read", {blanks, damaged}, 1, damaged, {}},
        {"data outranks nothing to write (--skip-unreadable)",
         {"-f", "--skip-unreadable", "--remove-blank", out, blanks, damaged},
         1,
         out + keptAsWas,
         {out}},
        {"pages missing: the outputs withheld, OUT left as it was",
         {"-f", "--remove-blank", out, mixed, damaged},
         1,
         "could not be read and would be missing",
         {out}},
        {"the list of files is a folder", {"--files-from", lists}, 7, "Is a directory", {}, {}, false},
        {"the list of files is missing",
         {"--files-from", folder.Path("no-list.txt"), blanks},
         7,
         "No such file or directory",
         {},
         {},
         false},
        {"an unreadable list outranks an output that exists",
         {"--files-from", lists, "--remove-blank", out, blanks},
         7,
         "cannot read the list of files",
         {out},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : {out, second, picture}) WriteWholeFile(path, earlier);
        std::filesystem::remove(missing);
        const std::map<std::string, std::string> before = Snapshot(folder);
        const RunResult run = RunAsScript(folder, c.arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(!run.out.empty(), c.pagesRead) << run.out;
        EXPECT_FALSE(std::filesystem::exists(missing));
        std::map<std::string, std::string> after = Snapshot(folder);
        for (const std::string& path : c.written) {
            const std::string name = std::filesystem::path(path).filename();
            ASSERT_EQ(after.count(name), 1u) << name;
            EXPECT_NE(after[name], earlier) << name << " was to be written";
            after[name] = before.at(name);
        }
        // Every other file byte for byte as it was (no temporary file left either).
        EXPECT_EQ(after, before);
        for (const std::string& path : c.untouched) EXPECT_EQ(ReadWholeFile(path), earlier) << path;
    }
}

TEST(ExitStatuses, ResultsOrAnOutputThatCannotBeWrittenAreATemporaryFailure) {
    TempFolder folder;
    const std::string mixed = WritePages(folder, "mixed.tif", {false, true, false, false});
    const std::string out = folder.Path("out.tif");
    const std::string earlier = "the file of an earlier run";
    WriteWholeFile(out, earlier);
    const RunResult full = RunAsScript(folder, {"--json", "-f", "--remove-blank", out, mixed}, StdoutTo::DevFull);
    EXPECT_EQ(full.exitCode, 7) << full.err;
    EXPECT_TRUE(Contains(full.err, "cannot write the results to standard output: No space left on device")) << full.err;
    EXPECT_EQ(ReadWholeFile(out), earlier);
    // The output is larger than the run may write (RLIMIT_FSIZE): EFBIG, as a disk full would fail it.
    constexpr rlim_t kMostBytes = 1024;
    const RunResult whole = RunAsScript(folder, {"-f", "--remove-blank", out, mixed});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_GT(std::filesystem::file_size(out), kMostBytes);
    WriteWholeFile(out, earlier);
    const RunResult tooLarge = RunAsScript(folder, {"-f", "--remove-blank", out, mixed}, StdoutTo::File, kMostBytes);
    EXPECT_EQ(tooLarge.exitCode, 7) << tooLarge.err;
    EXPECT_TRUE(Contains(tooLarge.err, out + ": ")) << tooLarge.err;
    EXPECT_FALSE(Contains(tooLarge.err, "wrote " + out)) << tooLarge.err;
    EXPECT_EQ(ReadWholeFile(out), earlier);
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"mixed.tif", "out.tif"}));
}

// A second process holding the --resume log's lock (flock) until told to
// let go (its pipe closed) or killed.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2], release[2];
        // Close-on-exec: a blankpage started later must not hold the release pipe open.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            const char held = 'h';
            if (write(ready[1], &held, 1) != 1) _exit(1);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char held = 0;
        locked_ = read(ready[0], &held, 1) == 1 && held == 'h';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Locked() const { return locked_; }
    // Lets go of the lock: the holder ends, and is reaped.
    void Release() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

struct LockedLog {
    TempFolder folder;
    std::string page, log;
    LockedLog() : page(WritePages(folder, "page.tif", {true})), log(folder.Path("log.jsonl")) {}
};

TEST(LockTimeout, ALogHeldThroughTheTimeoutIsStatus6AndLeftAsItWas) {
    LockedLog job;
    LockHolder holder(job.log);
    ASSERT_TRUE(holder.Locked());
    const RunResult run = RunAsScript(job.folder, {"--resume", job.log, "--lock-timeout", "1", job.page});
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_TRUE(Contains(run.err, "is in use by another blankpage run (--resume)")) << run.err;
    EXPECT_TRUE(Contains(run.err, "waiting up to 1 s for it (--lock-timeout)")) << run.err;  // it waited
    EXPECT_TRUE(Contains(run.err, "still held after 1 s (--lock-timeout); try again later")) << run.err;
    EXPECT_EQ(run.out, "");  // no page was judged
    EXPECT_EQ(ReadWholeFile(job.log), "");
}

TEST(LockTimeout, ALogLetGoWhileWaitedForIsTaken) {
    LockedLog job;
    LockHolder holder(job.log);
    ASSERT_TRUE(holder.Locked());
    Child run({"--resume", job.log, "--lock-timeout", "600", job.page});
    ASSERT_TRUE(run.WaitForOutput("waiting up to 600 s", true, std::chrono::seconds(60)));
    holder.Release();
    const RunResult ended = run.Finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_EQ(Lines(ended.out).size(), 1u);
    EXPECT_EQ(ReadWholeFile(job.log), ended.out);
}

TEST(LockTimeout, SigtermWhileWaitingCancelsTheRun) {
    LockedLog job;
    LockHolder holder(job.log);
    ASSERT_TRUE(holder.Locked());
    Child run({"--resume", job.log, "--lock-timeout", "600", job.page});
    ASSERT_TRUE(run.WaitForOutput("waiting up to 600 s", true, std::chrono::seconds(60)));
    run.Signal(SIGTERM);
    const RunResult ended = run.Finish();
    EXPECT_EQ(ended.exitCode, 130) << ended.err;
    EXPECT_TRUE(Contains(ended.err, "cancelled")) << ended.err;
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ReadWholeFile(job.log), "");
}

TEST(LockTimeout, ZeroGivesUpAtOnce) {
    LockedLog job;
    LockHolder holder(job.log);
    ASSERT_TRUE(holder.Locked());
    const RunResult run = RunAsScript(job.folder, {"--resume", job.log, "--lock-timeout", "0", job.page});
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_FALSE(Contains(run.err, "waiting")) << run.err;
    EXPECT_EQ(ReadWholeFile(job.log), "");
}

}  // namespace
