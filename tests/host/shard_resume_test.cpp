// A job beyond one machine through the built blankpage: lists of files
// (--files-from, from a file and from a pipe on standard input), the split
// into shards (--shard K/N: its hash against a fixed table, and every file
// in exactly one shard), and resumable runs (--resume): shards run as
// local processes, one killed in the middle (and its log torn by hand) and
// resumed, whose union must equal one plain run; what a log may hold, and
// what is refused.
#include "fixtures/variant_catalog.h"
#include "host/batch/input_list.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blankpage::batch;

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// The shard rule of host/batch/input_list.h, written out here on its own:
// FNV-1a, 64 bits, of the path's bytes, modulo count, plus 1.
std::uint32_t DocumentedShard(const std::string& path, std::uint32_t count) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : path) hash = (hash ^ byte) * 0x100000001b3ull;
    return static_cast<std::uint32_t>(hash % count) + 1;
}

// The name a record gives its file: the bytes of "file_bytes" when it has them.
std::string FileOf(const Json& record) {
    if (!record.contains("file_bytes")) return record.at("file").get<std::string>();
    const std::string hex = record.at("file_bytes").get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A record without its timings (which differ from run to run), as text.
std::string Comparable(const std::string& line) {
    Json record = Json::parse(line);
    record.erase("decode_ms");
    record.erase("judge_ms");
    if (record.contains("prepare")) record["prepare"].erase("prepare_ms");
    return record.dump();
}

std::vector<std::string> SortedComparable(const std::vector<std::string>& lines) {
    std::vector<std::string> records;
    for (const std::string& line : lines) records.push_back(Comparable(line));
    std::sort(records.begin(), records.end());
    return records;
}

// blankpage with input written to its standard input through a pipe;
// fileSizeLimit, when not 0, is the largest file it may write (RLIMIT_FSIZE,
// a write beyond failing with EFBIG).
RunResult RunWithStandardInput(const std::vector<std::string>& arguments, const std::string& input,
                               rlim_t fileSizeLimit = 0) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
    const ExecArguments argv = ExecArguments::Blankpage(arguments);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (fileSizeLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(kBlankpagePath, argv.Get());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    std::size_t written = 0;
    int writer = in[1];
    int readers[2] = {out[0], err[0]};
    std::string* targets[2] = {&result.out, &result.err};
    if (input.empty()) {
        close(writer);
        writer = -1;
    }
    while (writer >= 0 || readers[0] >= 0 || readers[1] >= 0) {
        pollfd fds[3] = {{readers[0], POLLIN, 0}, {readers[1], POLLIN, 0}, {writer, POLLOUT, 0}};
        if (poll(fds, 3, 1000) < 0) continue;
        for (int i = 0; i < 2; ++i)
            if (readers[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t got = read(readers[i], buffer, sizeof buffer);
                if (got > 0)
                    targets[i]->append(buffer, static_cast<std::size_t>(got));
                else {
                    close(readers[i]);
                    readers[i] = -1;
                }
            }
        if (writer >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put =
                (fds[2].revents & POLLOUT) != 0 ? write(writer, input.data() + written, input.size() - written) : -1;
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(writer);
                writer = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// A small page of the variant: blank or with a block, its size telling it
// apart from the others (a mixed-up page changes the record).
SampleImage Page(const Variant& variant, std::uint32_t seed, bool content) {
    return PaperPage(variant, 200 + 8 * seed, 260 + 4 * seed, 100, content);
}

// The files of a job: multi-page TIFFs and single images, a name with a
// space, one that is not UTF-8, and one file listed twice.
struct Job {
    std::vector<std::string> files;  // as listed, in order
    std::string list;                // the --files-from list
};

Job MakeJob(const TempFolder& folder) {
    Job job;
    std::uint32_t seed = 0;
    auto write = [&](const std::string& variantName, const std::string& name, std::vector<bool> contents) {
        const Variant& variant = FindVariant(variantName);
        std::vector<SampleImage> pages;
        for (bool content : contents) pages.push_back(Page(variant, ++seed, content));
        const std::string path = folder.Path(name);
        std::string error;
        EXPECT_TRUE(WriteVariant(variant, pages, path, &error)) << error;
        job.files.push_back(path);
    };
    write("tiff-bw-g4-miniswhite", "letters-g4.tif", {true, false, true, true, false});
    write("tiff-gray8-packbits", "gray stack.tif", {false, true, false});
    write("tiff-rgb8-lzw", "colour.tif", {true, true, false, true});
    write("tiff-palette8-deflate", "palette.tif", {false, true});
    write("tiff-bw-g4-minisblack", "more-g4.tif", {false, false, true});
    write("png-gray8", "one.png", {true});
    write("png-gray8", "two.png", {false});
    write("png-rgb8", std::string("caf\xe9.png"), {true});
    write("jpeg-rgb", "photo.jpg", {true});
    write("jpeg-gray", "blank.jpg", {false});
    write("tiff-gray8-packbits", "last.tif", {true, false});
    job.files.push_back(job.files[2]);  // colour.tif again
    for (const std::string& file : job.files) job.list += file + "\n";
    return job;
}

// An engine script that judges as the built-in one, but at its stopAt-th
// page says "stopped here" and waits for a FIFO nobody opens.
std::string StoppingScript(const TempFolder& folder, int stopAt) {
    const std::string fifo = folder.Path("never.fifo");
    if (access(fifo.c_str(), F_OK) != 0 && mkfifo(fifo.c_str(), 0600) != 0) std::abort();
    const std::string path = folder.Path("stop-at-" + std::to_string(stopAt) + ".lua");
    WriteWholeFile(path, "judged = 0\n"
                         "function CallBack(message) blankpage.Message(message) end\n"
                         "function JudgePage(page)\n"
                         "    judged = judged + 1\n"
                         "    if judged == " +
                             std::to_string(stopAt) +
                             " then\n"
                             "        blankpage.Log('stopped here')\n"
                             "        io.open('" +
                             fifo +
                             "', 'r')\n"
                             "    end\n"
                             "    return IsBlankPage(page.bitmap)\n"
                             "end\n");
    return path;
}

// Runs blankpage until its script says "stopped here", then kills it (SIGKILL).
RunResult RunAndKill(const std::vector<std::string>& arguments) {
    Child child(arguments);
    EXPECT_TRUE(child.WaitForOutput("stopped here", true, 60s));
    child.Signal(SIGKILL);
    return child.Finish();
}

}  // namespace

TEST(Shards, TheSplitFollowsTheDocumentedHash) {
    // FNV-1a 64's published values, then a fixed table computed apart from
    // this code: should the rule drift, shards of old and new runs would
    // overlap.
    EXPECT_EQ(PathHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(PathHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(PathHash("foobar"), 0x85944171f73967e8ull);
    struct Case {
        std::string path;
        std::uint32_t of2, of3, of7, of10, of1000;
    };
    const std::vector<Case> table = {
        {"scan.tif", 2, 1, 7, 2, 582},
        {"./scan.tif", 1, 2, 1, 9, 199},
        {"archive/2019/box-17/folder-03/0001.tif", 2, 1, 1, 4, 214},
        {"archive/2019/box-17/folder-03/0002.tif", 1, 1, 7, 7, 537},
        {"/data/scans/letter.pdf", 1, 1, 5, 3, 93},
        {"caf\xc3\xa9.png", 1, 3, 2, 7, 517},
        {"caf\xe9.png", 2, 1, 5, 8, 698},
        {"with space.jpg", 1, 3, 2, 1, 651},
        {"-dash.png", 2, 3, 7, 8, 458},
        {"x", 2, 3, 4, 2, 272},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.path);
        const std::uint32_t counts[] = {2, 3, 7, 10, 1000};
        const std::uint32_t expected[] = {c.of2, c.of3, c.of7, c.of10, c.of1000};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(ShardOfPath(c.path, counts[i]), expected[i]) << "of " << counts[i];
            EXPECT_EQ(DocumentedShard(c.path, counts[i]), expected[i]) << "of " << counts[i];
        }
    }
    // Through blankpage: none of these files exists, so each shard's run
    // names its own files in its error records, and nothing else.
    TempFolder folder;
    std::string list;
    for (const Case& c : table) list += c.path + "\n";
    WriteWholeFile(folder.Path("list.txt"), list);
    for (const std::uint32_t count : {3u, 7u}) {
        std::map<std::string, std::uint32_t> shardOf;
        for (std::uint32_t k = 1; k <= count; ++k) {
            const std::string shard = std::to_string(k) + "/" + std::to_string(count);
            const RunResult run = RunBlankpage({"--json", "--shard", shard, "--files-from", folder.Path("list.txt")});
            SCOPED_TRACE(shard + "\n" + run.err);
            for (const std::string& line : Lines(run.out)) {
                const Json record = Json::parse(line);
                EXPECT_TRUE(record.at("page").is_null());
                EXPECT_TRUE(shardOf.emplace(FileOf(record), k).second) << "in two shards: " << line;
            }
            EXPECT_EQ(run.exitCode, run.out.empty() ? 0 : 1);  // an empty shard is no error
        }
        ASSERT_EQ(shardOf.size(), table.size());
        for (const Case& c : table) EXPECT_EQ(shardOf[c.path], count == 3 ? c.of3 : c.of7) << c.path << " of " << count;
    }
}

TEST(Shards, ListsOfFilesComeAfterTheCommandLineFromAFileOrAPipe) {
    TempFolder folder;
    const Variant& variant = FindVariant("png-gray8");
    std::vector<std::string> names = {"first.png",           "with space.png", "-dash.png", std::string("caf\xe9.png"),
                                      "trailing space .png", "last.png"};
    std::string error;
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(WriteVariant(variant, {Page(variant, static_cast<std::uint32_t>(i), i % 2 == 0)},
                                 folder.Path(names[i]), &error))
            << error;
    // CRLF and LF line ends, empty lines, no newline after the last path.
    const std::string list = folder.Path(names[1]) + "\r\n\r\n" + folder.Path(names[2]) + "\n\n" +
                             folder.Path(names[3]) + "\r\n" + folder.Path(names[4]) + "\n" + folder.Path(names[5]);
    WriteWholeFile(folder.Path("list.txt"), list);
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(folder.Path(name));
    auto filesOf = [](const RunResult& run) {
        std::vector<std::string> files;
        for (const std::string& line : Lines(run.out)) files.push_back(FileOf(Json::parse(line)));
        return files;
    };
    const RunResult fromFile = RunBlankpage({"--json", "--files-from", folder.Path("list.txt"), folder.Path(names[0])});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(filesOf(fromFile), expected);
    const RunResult fromPipe = RunWithStandardInput({"--json", folder.Path(names[0]), "--files-from", "-"}, list);
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(filesOf(fromPipe), expected);
    // The same verdicts as the files named on the command line.
    std::vector<std::string> arguments = {"--json"};
    arguments.insert(arguments.end(), expected.begin(), expected.end());
    const RunResult direct = RunBlankpage(arguments);
    EXPECT_EQ(SortedComparable(Lines(fromPipe.out)), SortedComparable(Lines(direct.out)));
}

TEST(Shards, UsageErrors) {
    TempFolder folder;
    const Variant& variant = FindVariant("png-gray8");
    std::string error;
    const std::string page = folder.Path("page.png");
    ASSERT_TRUE(WriteVariant(variant, {Page(variant, 1, false)}, page, &error)) << error;
    WriteWholeFile(folder.Path("nul.txt"), page + "\n" + std::string("a\0b", 3) + "\n");
    WriteWholeFile(folder.Path("empty.txt"), "\n\r\n");
    WriteWholeFile(folder.Path("list.txt"), page + "\n");
    const std::string log = folder.Path("log.jsonl");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        int exitCode = 2;  // a usage error; 7: a list that could not be read (a temporary failure)
    };
    const std::string shardError = "--shard needs K/N";
    const std::vector<Case> cases = {
        {{"--shard", "0/3", page}, shardError},
        {{"--shard", "4/3", page}, "there is no shard 4 of 3"},
        {{"--shard", "1/0", page}, shardError},
        {{"--shard", "3", page}, shardError},
        {{"--shard", "1/", page}, shardError},
        {{"--shard", "/3", page}, shardError},
        {{"--shard", "+1/3", page}, shardError},
        {{"--shard", "1/3 ", page}, shardError},
        {{"--shard", "a/b", page}, shardError},
        {{"--shard", "1/99999999999", page}, shardError},
        {{"--shard", "1/1000001", page}, shardError},
        {{"--shard", page}, "--shard needs"},
        {{"--files-from", folder.Path("missing.txt")},
         "cannot read the list of files " + folder.Path("missing.txt"),
         7},
        {{"--files-from", folder.Path()}, "cannot read the list of files " + folder.Path(), 7},
        {{"--files-from", folder.Path("nul.txt")}, "line 2 of the list of files holds a NUL byte"},
        {{"--files-from", folder.Path("empty.txt")}, "no input files: the list of files"},
        {{"--files-from", "-", "--files-from", "-"}, "--files-from - is given twice"},
        {{"--resume", log, "--remove-blank", folder.Path("o.tif"), page}, "--resume cannot carry on --remove-blank"},
        {{"--resume", log, "--blank-pages", folder.Path("o.tif"), page}, "--resume cannot carry on --blank-pages"},
        {{"--resume", log, "--review", folder.Path("o.tif"), page}, "--resume cannot carry on --review"},
        {{"--resume", log, "--explain", folder.Path("o.png"), page}, "--resume cannot carry on --explain"},
        {{"--resume", log, "--report", folder.Path("o.html"), page}, "--resume cannot carry on --report"},
        {{"--resume", "-", page}, "--resume needs the name of a file"},
        {{"--resume", page, page}, "is also an input file"},
        {{"--resume", folder.Path("list.txt"), "--files-from", folder.Path("list.txt")}, "is also a list of files"},
        {{"--resume", folder.Path(), page}, "cannot open " + folder.Path()},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(access(log.c_str(), F_OK), -1) << "a refused run made its log";
}

TEST(Resume, ShardsKilledAndTornThenResumedGiveThePlainRun) {
    TempFolder folder;
    const Job job = MakeJob(folder);
    const std::string list = folder.Path("list.txt");
    WriteWholeFile(list, job.list);
    const RunResult plain = RunBlankpage({"--json", "--files-from", list});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::vector<std::string> plainLines = Lines(plain.out);
    ASSERT_EQ(plainLines.size(), 28u);  // 5 + 3 + 4 + 2 + 3, 5 single pages, 2, and colour.tif's 4 again
    // The shard with the most pages is killed at its fourth.
    constexpr std::uint32_t kShards = 3;
    std::map<std::uint32_t, std::size_t> pagesOf;
    for (const std::string& line : plainLines) ++pagesOf[DocumentedShard(FileOf(Json::parse(line)), kShards)];
    std::uint32_t killed = 1;
    for (std::uint32_t k = 1; k <= kShards; ++k)
        if (pagesOf[k] > pagesOf[killed]) killed = k;
    ASSERT_GE(pagesOf[killed], 10u);  // a third of 28 at least
    auto logOf = [&](std::uint32_t k) { return folder.Path("shard-" + std::to_string(k) + ".jsonl"); };
    auto shardArguments = [&](std::uint32_t k) {
        return std::vector<std::string>{"--quiet",      "--shard", std::to_string(k) + "/" + std::to_string(kShards),
                                        "--files-from", list,      "--resume",
                                        logOf(k)};
    };

    // Every shard at once, as local processes.
    std::vector<std::unique_ptr<Child>> shards;
    for (std::uint32_t k = 1; k <= kShards; ++k) {
        std::vector<std::string> arguments = shardArguments(k);
        if (k == killed) arguments.insert(arguments.end(), {"--script", StoppingScript(folder, 4)});
        shards.push_back(std::make_unique<Child>(arguments));
    }
    RunResult killedRun;
    for (std::uint32_t k = 1; k <= kShards; ++k) {
        Child& child = *shards[k - 1];
        if (k == killed) {
            ASSERT_TRUE(child.WaitForOutput("stopped here", true, 60s));
            child.Signal(SIGKILL);
            killedRun = child.Finish();
            EXPECT_EQ(killedRun.signal, SIGKILL);
        } else {
            const RunResult run = child.Finish();
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ReadWholeFile(logOf(k)), run.out) << "the log holds what stdout got";
        }
    }
    // Three pages judged before the kill, each line both in the log and on stdout.
    const std::vector<std::string> before = Lines(ReadWholeFile(logOf(killed)));
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(Lines(killedRun.out), before);

    // A kill in the middle of a line: the third is cut short, without its newline.
    const std::size_t cut = before[0].size() + 1 + before[1].size() + 1 + before[2].size() / 2;
    ASSERT_EQ(truncate(logOf(killed).c_str(), static_cast<off_t>(cut)), 0);
    std::vector<std::string> arguments = shardArguments(killed);
    arguments.insert(arguments.end(), {"--script", StoppingScript(folder, 2)});
    const RunResult second = RunAndKill(arguments);
    EXPECT_TRUE(Contains(second.err, "its last line was cut short")) << second.err;
    EXPECT_TRUE(Contains(second.err, "2 pages judged before, skipped")) << second.err;
    std::vector<std::string> now = Lines(ReadWholeFile(logOf(killed)));
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0], before[0]);
    EXPECT_EQ(now[1], before[1]);
    EXPECT_EQ(Comparable(now[2]), Comparable(before[2])) << "the torn page, judged again";
    EXPECT_EQ(Lines(second.out), std::vector<std::string>{now[2]});

    // A last line that ends in a newline but is not valid JSON.
    {
        std::string bytes = ReadWholeFile(logOf(killed));
        WriteWholeFile(logOf(killed), bytes + "{\"file\":\"" + job.files[0] + "\",\"page\":\n");
    }
    const RunResult third = RunBlankpage(shardArguments(killed));
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(Contains(third.err, "its last line was cut short")) << third.err;
    now = Lines(ReadWholeFile(logOf(killed)));
    ASSERT_EQ(now.size(), pagesOf[killed]);
    EXPECT_EQ(Lines(third.out), std::vector<std::string>(now.begin() + 3, now.end()));

    // The union: every page exactly as often as in the plain run, with the
    // same verdict and facts, each from the shard its file belongs to.
    std::vector<std::string> all;
    for (std::uint32_t k = 1; k <= kShards; ++k)
        for (const std::string& line : Lines(ReadWholeFile(logOf(k)))) {
            EXPECT_EQ(DocumentedShard(FileOf(Json::parse(line)), kShards), k) << line;
            all.push_back(line);
        }
    EXPECT_EQ(SortedComparable(all), SortedComparable(plainLines));

    // Resumed once more, a finished shard judges nothing.
    const std::string finished = ReadWholeFile(logOf(killed));
    const RunResult again = RunBlankpage(shardArguments(killed));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(ReadWholeFile(logOf(killed)), finished);
}

TEST(Resume, RecordsMatchTheExactNameOnceEachAndFailedPagesAreTriedAgain) {
    TempFolder folder;
    std::string error;
    const Variant& gray = FindVariant("png-gray8");
    const Variant& tiff = FindVariant("tiff-gray8-packbits");
    // A name that is not UTF-8, and one whose UTF-8 is what JSON makes of it.
    const std::string raw = folder.Path("caf\xe9.png"), replaced = folder.Path("caf\xef\xbf\xbd.png");
    const std::string twoPages = folder.Path("two.tif"), later = folder.Path("later.png");
    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 1, true)}, raw, &error)) << error;
    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 2, false)}, replaced, &error)) << error;
    ASSERT_TRUE(WriteVariant(tiff, {Page(tiff, 3, true), Page(tiff, 4, false)}, twoPages, &error)) << error;
    const std::string log = folder.Path("log.jsonl");

    const RunResult first = RunBlankpage({"--quiet", "--resume", log, raw, twoPages, later});
    EXPECT_EQ(first.exitCode, 1) << first.err;  // later.png is missing
    std::vector<std::string> lines = Lines(ReadWholeFile(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(Contains(lines[0], "\"file_bytes\""));
    EXPECT_TRUE(Contains(lines[3], "\"error\""));

    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 5, true)}, later, &error)) << error;
    const std::vector<std::string> inputs = {raw, replaced, twoPages, twoPages, later};
    std::vector<std::string> plainArguments = {"--json"};
    plainArguments.insert(plainArguments.end(), inputs.begin(), inputs.end());
    const RunResult plain = RunBlankpage(plainArguments);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;

    std::vector<std::string> arguments = {"--resume", log};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const RunResult second = RunBlankpage(arguments);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Contains(second.err, "1 record of pages that could not be judged dropped")) << second.err;
    EXPECT_TRUE(Contains(second.err, "3 pages judged before, skipped")) << second.err;
    // Judged now: the other name, two.tif's second time, and the page that failed.
    std::vector<std::string> judgedNow;
    for (const std::string& line : Lines(second.out))
        judgedNow.push_back(FileOf(Json::parse(line)) + " " + Json::parse(line).at("page").dump());
    EXPECT_EQ(judgedNow, (std::vector<std::string>{replaced + " 1", twoPages + " 1", twoPages + " 2", later + " 1"}));
    EXPECT_EQ(SortedComparable(Lines(ReadWholeFile(log))), SortedComparable(Lines(plain.out)));
}

TEST(Resume, OnlyATornLastLineIsCutOffAndAnyOtherStrangeLineIsRefused) {
    TempFolder folder;
    std::string error;
    const Variant& gray = FindVariant("png-gray8");
    const std::string page = folder.Path("page.png"), other = folder.Path("other.png");
    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 1, true)}, page, &error)) << error;
    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 2, false)}, other, &error)) << error;
    const RunResult judged = RunBlankpage({"--json", page, other});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    const std::string pageLine = Lines(judged.out).at(0), otherLine = Lines(judged.out).at(1) + "\n";
    std::string tiff;
    {
        const Variant& variant = FindVariant("tiff-bw-g4-miniswhite");
        ASSERT_TRUE(WriteVariant(variant, {Page(variant, 3, true)}, folder.Path("scan.tif"), &error)) << error;
        tiff = ReadWholeFile(folder.Path("scan.tif"));
    }
    struct Case {
        const char* what;
        std::string log;
        std::size_t kept;  // bytes kept; npos: refused, untouched
    };
    constexpr std::size_t kRefused = std::string::npos;
    const std::vector<Case> cases = {
        {"an empty log", "", 0},
        {"a line cut short", otherLine + pageLine.substr(0, 30), otherLine.size()},
        {"a last record without its newline", otherLine + pageLine, otherLine.size()},
        {"a record cut after its first bytes", otherLine + "{\"fi", otherLine.size()},
        {"NUL bytes at the end", otherLine + std::string(64, '\0'), otherLine.size()},
        {"a cut line, then NUL bytes", otherLine + pageLine.substr(0, 20) + std::string(30, '\0'), otherLine.size()},
        {"invalid JSON ending in a newline", otherLine + "{\"file\":\"x\",\"pa\n", otherLine.size()},
        {"empty lines", "\n" + otherLine + "\n", otherLine.size() + 2},
        {"invalid JSON before a record", "{\"file\":\"x\n" + otherLine, kRefused},
        {"two bad lines at the end", otherLine + "{\"file\":\"x\n{\"file", kRefused},
        {"JSON of something else", otherLine + "{\"name\":1}\n", kRefused},
        {"a last line that begins as no record does", otherLine + "GIF89a", kRefused},
        {"a scan file", tiff, kRefused},
        {"a judged record without its page count", "{\"file\":\"x\",\"page\":1,\"blank\":true}\n", kRefused},
        {"page 0", "{\"file\":\"x\",\"page\":0,\"pages\":1,\"blank\":true}\n", kRefused},
        {"file_bytes that are not hex",
         "{\"file\":\"x\",\"file_bytes\":\"7g\",\"page\":1,\"pages\":1,\"blank\":true}\n", kRefused},
        {"a line longer than any record", "{\"file\":\"" + std::string(17u << 20, 'a') + "\"}\n", kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = folder.Path("log.jsonl");
        WriteWholeFile(log, c.log);
        const RunResult run = RunBlankpage({"--resume", log, page, other});
        const std::string after = ReadWholeFile(log);
        if (c.kept == kRefused) {
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_TRUE(Contains(run.err, "it is left as it is")) << run.err;
            EXPECT_TRUE(after == c.log) << "the log was changed";
            EXPECT_EQ(run.out, "");
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const bool holdsOther = c.kept != 0;
        // The kept lines, then page.png judged again (and other.png when the log lacked it).
        ASSERT_GE(after.size(), c.kept);
        EXPECT_TRUE(after.compare(0, c.kept, c.log, 0, c.kept) == 0);
        std::vector<std::string> added = Lines(after.substr(c.kept));
        ASSERT_EQ(added.size(), holdsOther ? 1u : 2u) << after.substr(c.kept);
        EXPECT_EQ(Comparable(added[0]), Comparable(pageLine));
        EXPECT_EQ(Lines(run.out), added);
        EXPECT_EQ(Contains(run.err, "its last line was cut short"), c.log.size() > c.kept) << run.err;
    }
}

TEST(Resume, ALogThatCannotBeWrittenStopsTheRunAndTheNextGoesOnFromIt) {
    TempFolder folder;
    const Job job = MakeJob(folder);
    const std::string list = folder.Path("list.txt"), log = folder.Path("log.jsonl");
    WriteWholeFile(list, job.list);
    const RunResult plain = RunBlankpage({"--json", "--files-from", list});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Room for two and a half lines: the third is written in part, then the disk is "full".
    const std::vector<std::string> plainLines = Lines(plain.out);
    const rlim_t room = plainLines[0].size() + plainLines[1].size() + 2 + plainLines[2].size() / 2;
    const RunResult full = RunWithStandardInput({"--resume", log, "--files-from", "-"}, job.list, room);
    EXPECT_EQ(full.exitCode, 7) << full.err;  // the results could not be written: a temporary failure
    EXPECT_TRUE(Contains(full.err, "cannot write the results to " + log + " (--resume): File too large")) << full.err;
    EXPECT_EQ(full.err.find("cannot write the results"), full.err.rfind("cannot write the results")) << "told once";
    EXPECT_TRUE(Contains(full.err, "stopped")) << full.err;
    const std::string written = ReadWholeFile(log);
    ASSERT_EQ(written.size(), room);
    // Standard output has the whole lines only: a line goes there once it is in the log.
    EXPECT_EQ(full.out, written.substr(0, written.rfind('\n') + 1));
    EXPECT_EQ(Lines(full.out).size(), 2u);

    const RunResult resumed = RunBlankpage({"--resume", log, "--files-from", list});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "its last line was cut short")) << resumed.err;
    EXPECT_EQ(SortedComparable(Lines(ReadWholeFile(log))), SortedComparable(plainLines));
}

TEST(Resume, ALogInUseByAnotherRunIsRefused) {
    TempFolder folder;
    std::string error;
    const Variant& gray = FindVariant("png-gray8");
    const std::string page = folder.Path("page.png"), log = folder.Path("log.jsonl");
    ASSERT_TRUE(WriteVariant(gray, {Page(gray, 1, true)}, page, &error)) << error;
    const int held = open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult refused = RunBlankpage({"--resume", log, "--lock-timeout", "0", page});
    EXPECT_EQ(refused.exitCode, 6) << refused.err;  // held by another run: retry later
    EXPECT_TRUE(Contains(refused.err, "is in use by another blankpage run")) << refused.err;
    EXPECT_EQ(ReadWholeFile(log), "");
    close(held);
    const RunResult run = RunBlankpage({"--resume", log, page});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(log), run.out);
    EXPECT_EQ(Lines(run.out).size(), 1u);
}

TEST(Resume, AFrontSideIsJudgedAgainWithItsBack) {
    // --prepare=showthrough cleans a back with its front: a front whose back
    // a killed run did not reach is judged again, so that the back has it.
    TempFolder folder;
    std::string error;
    const Variant& gray = FindVariant("tiff-gray8-packbits");
    const std::string duplex = folder.Path("duplex.tif"), log = folder.Path("log.jsonl");
    ASSERT_TRUE(WriteVariant(
        gray, {Page(gray, 1, true), Page(gray, 1, false), Page(gray, 2, true), Page(gray, 2, false)}, duplex, &error))
        << error;
    const RunResult plain = RunBlankpage({"--json", "--prepare=showthrough", duplex});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const RunResult killed =
        RunAndKill({"--prepare=showthrough", "--resume", log, "--script", StoppingScript(folder, 4), duplex});
    EXPECT_EQ(Lines(ReadWholeFile(log)).size(), 3u);  // sheet 1, and the front of sheet 2
    const RunResult resumed = RunBlankpage({"--prepare=showthrough", "--resume", log, duplex});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "1 front side without the record of their back dropped")) << resumed.err;
    std::vector<std::string> expected, got;
    for (const std::string& line : Lines(plain.out)) expected.push_back(Comparable(line));
    for (const std::string& line : Lines(ReadWholeFile(log))) got.push_back(Comparable(line));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Lines(resumed.out).size(), 2u);
}
