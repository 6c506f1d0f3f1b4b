// blankpage end to end: whether its results and output files can be
// trusted. Pages in no output (unreadable, failed script) and
// --skip-unreadable; standard output that cannot be written (a full
// device, a closed pipe, a closed descriptor); JSON Lines that parse as
// UTF-8 JSON for any file name; outputs that are dangling links, that
// replace files with their permissions, that name the script or the module,
// or whose names end wrongly; the progress line on a terminal shared with
// the results.
#include "fixtures/variant_catalog.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

using Json = nlohmann::json;

std::string Example(const std::string& name) { return std::string(kExamplesFolder) + "/" + name; }

// Every line of out parsed strictly (invalid UTF-8 throws).
std::vector<Json> ParseLines(const std::string& out) {
    std::vector<Json> records;
    for (const std::string& line : Lines(out)) {
        try {
            records.push_back(Json::parse(line));
        } catch (const Json::exception& failure) {
            ADD_FAILURE() << "not JSON: " << failure.what() << "\n" << line;
        }
    }
    return records;
}

std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Keys in the order they appear in the line's text (nlohmann::json sorts them).
std::vector<std::string> KeysInOrder(const std::string& line) {
    std::vector<std::string> keys;
    const Json parsed = Json::parse(line);
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const std::string& key : Keys(parsed)) found.emplace_back(line.find("\"" + key + "\":"), key);
    std::sort(found.begin(), found.end());
    for (const auto& entry : found) keys.push_back(entry.second);
    return keys;
}

// A multi-page TIFF of small gray pages; blank[i] tells page i's kind.
std::string WritePages(const TempFolder& folder, const std::string& name, const std::vector<bool>& blank) {
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    for (bool isBlank : blank) pages.push_back(PaperPage(variant, 200, 260, 100, !isBlank));
    const std::string path = folder.Path(name);
    std::string error;
    EXPECT_TRUE(WriteVariant(variant, pages, path, &error)) << error;
    return path;
}

// A copy of a TIFF whose directory of page (0-based) lost its tags: the
// pages before it are read, it is not, and the chain beyond it is cut.
std::string DamageDirectory(const std::string& source, std::uint32_t page, const std::string& target) {
    TIFF* tif = TIFFOpen(source.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return target;
    EXPECT_EQ(TIFFSetDirectory(tif, static_cast<tdir_t>(page)), 1);
    const std::uint64_t offset = TIFFCurrentDirOffset(tif);
    TIFFClose(tif);
    std::string bytes = ReadWholeFile(source);
    EXPECT_EQ(bytes.substr(0, 2), "II");  // little-endian classic TIFF, as written here
    const std::size_t entries = static_cast<unsigned char>(bytes[offset]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
    for (std::size_t i = 0; i < entries; ++i) {  // every tag becomes an unknown private one
        bytes[offset + 2 + 12 * i] = static_cast<char>(i);
        bytes[offset + 3 + 12 * i] = static_cast<char>(0xC0);
    }
    WriteWholeFile(target, bytes);
    return target;
}

std::uint32_t PagesIn(const std::string& path) {
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    return opened.file == nullptr ? 0 : opened.file->PageCount();
}

// Where the child's standard output goes.
enum class StdoutTo {
    DevFull,                   // every write fails with ENOSPC
    Closed,                    // descriptor 1 is not open
    PipeClosedAfterFirstRead,  // like "| head -1": the reader goes away after its first read
    SharedTerminal,            // stdout and stderr are one pseudo-terminal
};

// Runs blankpage with its standard output as asked; stderr (with
// SharedTerminal: everything the terminal showed) lands in err, what the
// pipe reader got in out. SIGPIPE is ignored in the child, so that a closed
// pipe is a write error (EPIPE) rather than the end of the process.
RunResult Launch(const std::vector<std::string>& arguments, StdoutTo where) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, master = -1, slave = -1;
    if (where == StdoutTo::SharedTerminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    } else if (pipe(errPipe) != 0) {
        std::abort();
    }
    if (where == StdoutTo::PipeClosedAfterFirstRead) {
        if (pipe(outPipe) != 0) std::abort();
        // A small pipe, so that the results cannot all fit before the reader leaves.
        fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
    }
    const ExecArguments argv = ExecArguments::Blankpage(arguments);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(where == StdoutTo::SharedTerminal ? slave : errPipe[1], STDERR_FILENO);
        switch (where) {
            case StdoutTo::DevFull: dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); break;
            case StdoutTo::Closed: close(STDOUT_FILENO); break;
            case StdoutTo::PipeClosedAfterFirstRead: dup2(outPipe[1], STDOUT_FILENO); break;
            case StdoutTo::SharedTerminal: dup2(slave, STDOUT_FILENO); break;
        }
        // The child keeps no other end of its pipes: the reader's leaving must be seen.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], master, slave, null})
            if (fd > STDERR_FILENO) close(fd);
        execv(kBlankpagePath, argv.Get());
        _exit(127);
    }
    RunResult result;
    int outFd = outPipe[0], errFd = where == StdoutTo::SharedTerminal ? master : errPipe[0];
    for (int fd : {outPipe[1], errPipe[1], slave})
        if (fd >= 0) close(fd);
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        int* owned[2] = {&outFd, &errFd};
        std::string* targets[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (*owned[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t got = read(*owned[i], buffer, sizeof buffer);
            if (got > 0) targets[i]->append(buffer, static_cast<std::size_t>(got));
            // The pipe reader leaves after its first read; a pty ends with EIO.
            if (got <= 0 || (i == 0 && where == StdoutTo::PipeClosedAfterFirstRead)) {
                close(*owned[i]);
                *owned[i] = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

// Pages that could not be read (a whole file, a page with a damaged
// directory, a page whose script failed) are in neither output:
// by default neither output is written, the summary names every such page,
// and the run exits with 1; --skip-unreadable writes the outputs without
// them and marks their JSON records "in_output": false.
TEST(OutputSafety, PagesInNoOutputWithholdTheOutputsUnlessSkipUnreadable) {
    TempFolder folder;
    const std::string mixed = WritePages(folder, "mixed.tif", {false, true, false});  // content, blank, content
    const std::string four = WritePages(folder, "four.tif", {false, false, true, false});
    const std::string cut = DamageDirectory(four, 1, folder.Path("cut.tif"));  // page 2 damaged; 1, 3, 4 read
    const std::string junk = folder.Path("junk.tif");
    WriteWholeFile(junk, "not an image at all");
    const std::string missing = folder.Path("missing.png");
    const std::string failing = folder.Path("failing.lua");
    WriteWholeFile(failing, R"lua(
function JudgePage(page)
    if page.file:match("mixed") and page.number == 3 then error("no paper") end
    return IsBlankPage(page.bitmap)
end
)lua");
    const std::string deleting = folder.Path("deleting.lua");
    WriteWholeFile(deleting, R"lua(
function JudgePage(page)
    local blank = IsBlankPage(page.bitmap)
    if page.number == 1 then page.bitmap:Delete() end
    return blank
end
)lua");
    const std::string clean = folder.Path("clean.tif"), blanks = folder.Path("blanks.tif");

    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string script;                    // --script, or "" for the built-in one
        std::vector<std::string> inNoOutput;   // as the summary names them
        std::uint32_t keptPages, blankPages;   // with --skip-unreadable
        std::size_t errors, judgedInNoOutput;  // JSON error records; verdicts with "in_output": false
    };
    const Case cases[] = {
        {"a whole file, and a missing one",
         {mixed, junk, missing},
         "",
         {junk + " (the whole file)", missing + " (the whole file)"},
         2,
         1,
         2,
         0},
        {"a damaged page between readable ones", {cut, mixed}, "", {cut + " page 2"}, 4, 2, 1, 0},
        {"a page whose engine script failed", {mixed}, failing, {mixed + " page 3"}, 1, 1, 1, 0},
        {"a judged page whose image the script deleted",
         {mixed},
         deleting,
         {mixed + " page 1 (the engine script deleted its image)"},
         1,
         1,
         0,
         1},
    };
    for (const Case& c : cases) {
        for (bool skip : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (skip ? ", --skip-unreadable" : ""));
            std::vector<std::string> arguments = {"--quiet", "--json",        "--remove-blank",
                                                  clean,     "--blank-pages", blanks};
            if (skip) arguments.push_back("--skip-unreadable");
            if (!c.script.empty()) arguments.insert(arguments.end(), {"--script", c.script});
            arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
            const RunResult run = RunBlankpage(arguments);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            std::string names;
            for (const std::string& name : c.inNoOutput) names += (names.empty() ? "" : ", ") + name;
            EXPECT_TRUE(Contains(run.err, "that could not be read: " + names)) << run.err;
            EXPECT_EQ(std::filesystem::exists(clean), skip);
            EXPECT_EQ(std::filesystem::exists(blanks), skip);
            if (skip) {
                EXPECT_EQ(PagesIn(clean), c.keptPages);
                EXPECT_EQ(PagesIn(blanks), c.blankPages);
            } else {
                EXPECT_TRUE(Contains(run.err, clean + " not written")) << run.err;
                EXPECT_TRUE(Contains(run.err, blanks + " not written")) << run.err;
            }
            // Every page announced has exactly one record: a verdict, or an
            // error that says the page is in no output.
            std::map<std::pair<std::string, int>, int> records;
            std::size_t errors = 0, judgedInNoOutput = 0;
            for (const Json& record : ParseLines(run.out)) {
                const int page = record["page"].is_null() ? 0 : record["page"].get<int>();
                ++records[{record["file"].get<std::string>(), page}];
                if (record.contains("error")) {
                    ++errors;
                    EXPECT_EQ(record.value("in_output", true), false) << record;
                } else if (record.contains("in_output")) {
                    ++judgedInNoOutput;
                    EXPECT_EQ(record["in_output"], false) << record;
                }
            }
            for (const auto& entry : records)
                EXPECT_EQ(entry.second, 1) << entry.first.first << " " << entry.first.second;
            EXPECT_EQ(errors, c.errors) << run.out;
            EXPECT_EQ(judgedInNoOutput, c.judgedInNoOutput) << run.out;
            std::filesystem::remove(clean);
            std::filesystem::remove(blanks);
        }
    }
    // Readable input: both outputs, exit 0. Without page outputs an error
    // record carries no "in_output" (there is no output to be missing from).
    const RunResult fine = RunBlankpage({"--quiet", "--remove-blank", clean, "--blank-pages", blanks, mixed});
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    EXPECT_EQ(PagesIn(clean), 2u);
    EXPECT_EQ(PagesIn(blanks), 1u);
    const RunResult plain = RunBlankpage({"--quiet", "--json", junk});
    EXPECT_EQ(plain.exitCode, 1);
    const std::vector<Json> records = ParseLines(plain.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].contains("in_output")) << records[0];
}

// Results that cannot be written fail the run: message, exit 1, no output
// file, no temporary file left.
TEST(OutputSafety, ResultsThatCannotBeWrittenFailTheRun) {
    TempFolder folder;
    std::vector<bool> kinds(40, false);
    const std::string many = WritePages(folder, "many.tif", kinds);
    struct Case {
        const char* name;
        StdoutTo where;
        std::vector<std::string> arguments;
        const char* reason;
        bool writesOutput;  // a run that would write --remove-blank
    };
    const std::string out = folder.Path("clean.tif");
    const Case cases[] = {
        {"json to a full device",
         StdoutTo::DevFull,
         {"--json", "--remove-blank", out, many},
         "No space left on device",
         true},
        {"text to a full device", StdoutTo::DevFull, {"--remove-blank", out, many}, "No space left on device", true},
        {"text to a closed descriptor", StdoutTo::Closed, {"--remove-blank", out, many}, "Bad file descriptor", true},
        {"json to a pipe closed after one read",
         StdoutTo::PipeClosedAfterFirstRead,
         {"--json", "--remove-blank", out, many, many, many},
         "Broken pipe",
         true},
        {"the help text to a full device", StdoutTo::DevFull, {"--help"}, "No space left on device", false},
        {"the versions to a full device", StdoutTo::DevFull, {"--version"}, "No space left on device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Launch(c.arguments, c.where);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 7) << run.err;  // the results could not be written: a temporary failure
        EXPECT_TRUE(Contains(run.err, std::string("cannot write the results to standard output: ") + c.reason))
            << run.err;
        // Told once.
        EXPECT_EQ(run.err.find("cannot write the results"), run.err.rfind("cannot write the results")) << run.err;
        if (c.writesOutput) {
            EXPECT_TRUE(Contains(run.err, "no output file was written")) << run.err;
            EXPECT_FALSE(Contains(run.err, "wrote ")) << run.err;
        }
        EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"many.tif"}));
    }
}

// Every JSON line parses as UTF-8 JSON whatever the file names hold; a name
// that is not UTF-8 comes with U+FFFD in "file" and its exact bytes in
// "file_bytes"; fields keep their documented order.
TEST(OutputSafety, JsonLinesAreValidUtf8ForAnyName) {
    TempFolder folder;
    const std::string source = WritePages(folder, "source.tif", {false});
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string name;   // the bytes of the file's name
        std::string shown;  // "file" as parsed, after the folder
        const char* bytes;  // "file_bytes" of the name, or null
    };
    const Case cases[] = {
        {"a\xFF"
         "b.tif",
         "a" + replacement + "b.tif", "61ff622e746966"},
        {"cut\xE2\x82.tif", "cut" + replacement + ".tif", "637574e2822e746966"},
        {"ctrl\x01\x1f\t.tif", "ctrl\x01\x1f\t.tif", nullptr},
        {"new\nline.tif", "new\nline.tif", nullptr},
        {"quote\"back\\slash.tif", "quote\"back\\slash.tif", nullptr},
        {"caf\xC3\xA9.tif", "caf\xC3\xA9.tif", nullptr},
    };
    // Messages carry names too: an engine script error quoting the page's file.
    const std::string quoting = folder.Path("quoting.lua");
    WriteWholeFile(quoting, "function JudgePage(page) error('no paper in ' .. page.file, 0) end\n");
    const std::vector<std::string> resultKeys = {"file",       "page",          "pages",     "file_size",
                                                 "blank",      "width",         "height",    "resolution",
                                                 "format",     "source",        "decode_ms", "judge_ms",
                                                 "decided_by", "content_tiles", "tiles",     "uncertain"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string path = folder.Path(c.name);
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
        const std::string damaged = folder.Path("damaged-" + c.name);
        WriteWholeFile(damaged, ReadWholeFile(source).substr(0, 12));  // libtiff names the file in its complaint
        const std::string absent = folder.Path("absent-" + c.name);
        const std::string picture = folder.Path("picture-" + c.name + ".png");
        const RunResult run = RunBlankpage({"--quiet", "--json", "--explain", picture, path, damaged, absent});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        const std::vector<Json> records = ParseLines(run.out);
        ASSERT_EQ(records.size(), 3u) << run.out;
        const std::string prefix = folder.Path("");
        const std::vector<std::string> shownAs = {prefix + c.shown, prefix + "damaged-" + c.shown,
                                                  prefix + "absent-" + c.shown};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(records[i]["file"], shownAs[i]);
            if (c.bytes == nullptr) {
                EXPECT_FALSE(records[i].contains("file_bytes")) << lines[i];
            } else {
                // The folder's bytes, hex, then the name's.
                std::string hex;
                char digits[3];
                for (unsigned char byte : std::string(prefix) + (i == 0 ? "" : i == 1 ? "damaged-" : "absent-")) {
                    std::snprintf(digits, sizeof digits, "%02x", byte);
                    hex += digits;
                }
                EXPECT_EQ(records[i].value("file_bytes", ""), hex + c.bytes) << lines[i];
            }
        }
        std::vector<std::string> expected = resultKeys;
        if (c.bytes != nullptr) expected.insert(expected.begin() + 1, "file_bytes");
        expected.push_back("prepare");  // the default steps ran
        expected.push_back("explain");
        expected.push_back("rotation");
        expected.push_back("file_sha256");
        EXPECT_EQ(KeysInOrder(lines[0]), expected);
        ASSERT_TRUE(records[0].contains("explain"));
        EXPECT_EQ(records[0]["explain"]["picture"], prefix + "picture-" + c.shown + ".png");
        EXPECT_EQ(records[0]["explain"].contains("picture_bytes"), c.bytes != nullptr);
        std::vector<std::string> errorKeys = {"file", "page", "error"};
        if (c.bytes != nullptr) errorKeys.insert(errorKeys.begin() + 1, "file_bytes");
        EXPECT_EQ(KeysInOrder(lines[1]), errorKeys);
        EXPECT_EQ(KeysInOrder(lines[2]), errorKeys);
        EXPECT_TRUE(records[1]["error"].is_string());
        EXPECT_TRUE(records[1]["page"].is_null());

        const RunResult failed = RunBlankpage({"--quiet", "--json", "--script", quoting, path});
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        const std::vector<Json> errors = ParseLines(failed.out);
        ASSERT_EQ(errors.size(), 1u) << failed.out;
        EXPECT_TRUE(Contains(errors[0].value("error", ""), "no paper in " + prefix + c.shown)) << failed.out;
    }
}

// An output name that is a dangling symbolic link is refused before
// anything is read, like any taken name; with --force the link itself is
// replaced, and a link's target is never written through.
TEST(OutputSafety, SymbolicLinksAsOutputs) {
    TempFolder folder;
    const std::string input = WritePages(folder, "input.tif", {false, true});
    const std::string dangling = folder.Path("dangling.tif"), aimed = folder.Path("aimed.tif");
    const std::string target = folder.Path("target.tif");
    std::filesystem::create_symlink(folder.Path("nowhere/gone.tif"), dangling);
    WriteWholeFile(target, "keep me");
    std::filesystem::create_symlink(target, aimed);
    for (const std::string& link : {dangling, aimed}) {
        SCOPED_TRACE(link);
        const RunResult refused = RunBlankpage({"--verbose", "--remove-blank", link, input});
        EXPECT_EQ(refused.exitCode, 4) << refused.err;  // an output exists
        EXPECT_TRUE(Contains(refused.err, link == dangling ? "is a symbolic link to a missing file (use --force"
                                                           : "exists (use --force to replace it)"))
            << refused.err;
        EXPECT_EQ(refused.out, "");  // no page was judged
        EXPECT_FALSE(Contains(refused.err, "registered")) << "the module was not even loaded";
        EXPECT_TRUE(std::filesystem::is_symlink(link));

        const RunResult forced = RunBlankpage({"--quiet", "--force", "--remove-blank", link, input});
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
        EXPECT_EQ(PagesIn(link), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("nowhere")));
    EXPECT_EQ(ReadWholeFile(target), "keep me");
}

// --force keeps the permissions of the file it replaces; a new file gets
// the usual ones (0666 less the umask).
TEST(OutputSafety, ForceKeepsThePermissionsOfTheReplacedFile) {
    TempFolder folder;
    const std::string input = WritePages(folder, "input.tif", {false, true});
    const mode_t mask = umask(022);
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        const std::string kept = folder.Path("kept.tif"), blank = folder.Path("blank.tif");
        WriteWholeFile(kept, "old");
        ASSERT_EQ(chmod(kept.c_str(), mode), 0);
        const RunResult run =
            RunBlankpage({"--quiet", "--force", "--remove-blank", kept, "--blank-pages", blank, input});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(PagesIn(kept), 1u);
        ASSERT_EQ(stat(blank.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode_t{0644});
        std::filesystem::remove(blank);
    }
    umask(mask);
}

// Outputs never replace what the run itself uses: the engine script, the
// module (given or found), an input; and their names say their format.
TEST(OutputSafety, OutputsAreCheckedBeforeAnyPageIsRead) {
    TempFolder folder;
    const std::string input = WritePages(folder, "input.tif", {false, true});
    const std::string script = folder.Path("engine.tif");  // a script with an output's name
    WriteWholeFile(script, "function JudgePage(page) return IsBlankPage(page.bitmap) end\n");
    const std::string module = folder.Path("module.tif");
    std::filesystem::copy_file(kModulePath, module);
    const std::string scriptText = ReadWholeFile(script), moduleBytes = ReadWholeFile(module);
    const std::string builtModule = ReadWholeFile(kModulePath);

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;  // "" for a run that succeeds
    };
    const Case cases[] = {
        {"onto the script",
         {"--force", "--script", script, "--remove-blank", script, input},
         "is the engine script (--script); outputs never replace it"},
        {"blank pages onto the script",
         {"--force", "--script", script, "--blank-pages", script, input},
         "is the engine script"},
        {"onto the module given", {"--force", "--module", module, "--remove-blank", module, input}, "is the module"},
        {"explain onto the module found", {"--explain", kModulePath, input}, "is the module"},
        {"a longer ending than PDF's",
         {"--remove-blank", folder.Path("clean.pdfx"), input},
         "the name of the --remove-blank output must end in .pdf, .tif or .tiff"},
        {"no extension",
         {"--blank-pages", folder.Path("blanks"), input},
         "--blank-pages output must end in .pdf, .tif or .tiff"},
        {"a PNG name for pages",
         {"--blank-pages", folder.Path("blanks.png"), input},
         "must end in .pdf, .tif or .tiff"},
        {"a TIFF name for the picture",
         {"--explain", folder.Path("tiles.tif"), input},
         "the name of the --explain output must end in .png"},
        {"a PDF name for the picture",
         {"--explain", folder.Path("tiles.pdf"), input},
         "the name of the --explain output must end in .png"},
        {"a bare extension word", {"--remove-blank", folder.Path("pdf"), input}, "must end in .pdf, .tif or .tiff"},
        {"upper case TIFF", {"--remove-blank", folder.Path("CLEAN.TIF"), input}, ""},
        {"tiff", {"--remove-blank", folder.Path("clean.Tiff"), input}, ""},
        {"PDF", {"--remove-blank", folder.Path("clean.pdf"), input}, ""},
        {"upper case PDF", {"--blank-pages", folder.Path("BLANKS.PDF"), input}, ""},
        {"upper case PNG", {"--explain", folder.Path("TILES.PNG"), input}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // --verbose: a module loaded would announce itself.
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "--verbose");
        const RunResult run = RunBlankpage(arguments);
        if (*c.message == '\0') {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(Contains(run.err, "registered")) << run.err;
    }
    EXPECT_EQ(ReadWholeFile(script), scriptText);
    EXPECT_EQ(ReadWholeFile(module), moduleBytes);
    EXPECT_EQ(ReadWholeFile(kModulePath), builtModule);
    for (const char* name : {"clean.pdfx", "blanks", "blanks.png", "tiles.tif", "tiles.pdf", "pdf"})
        EXPECT_FALSE(std::filesystem::exists(folder.Path(name))) << name;
    for (const char* name : {"CLEAN.TIF", "clean.Tiff", "clean.pdf", "BLANKS.PDF", "TILES.PNG"})
        EXPECT_TRUE(std::filesystem::exists(folder.Path(name))) << name;
    // The format follows the name, whatever its case.
    EXPECT_EQ(ReadWholeFile(folder.Path("clean.pdf")).substr(0, 5), "%PDF-");
    EXPECT_EQ(ReadWholeFile(folder.Path("BLANKS.PDF")).substr(0, 5), "%PDF-");
    const std::string tiffOrder = ReadWholeFile(folder.Path("CLEAN.TIF")).substr(0, 2);
    EXPECT_TRUE(tiffOrder == "II" || tiffOrder == "MM") << tiffOrder;
}

// With stdout and stderr on one terminal, the progress line is cleared
// before every result and at the end, and never shows a page percentage
// between pages.
TEST(OutputSafety, TheProgressLineNeverRunsIntoAResult) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 3; ++i)
        for (const char* name : {"flyer-color-duplex.tif", "letter-bw-g4.tif", "memo-gray-noisy.png"})
            arguments.push_back(Example(name));
    const RunResult run = Launch(arguments, StdoutTo::SharedTerminal);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string clear = "\r\x1b[K";
    // The screen's text between clears: each piece is a progress line alone,
    // or lines of their own (results, the announcement).
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = run.err.find(clear, start);
        pieces.push_back(run.err.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + clear.size();
    }
    std::size_t progress = 0, results = 0;
    for (const std::string& piece : pieces) {
        if (Contains(piece, "pages/s")) {
            ++progress;
            // "N of 21 pages, B blank, R pages/s" and, while a page is judged, " (page P%)": nothing else.
            EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
            EXPECT_EQ(piece.find(": page "), std::string::npos) << "a result ran into the progress line: " << piece;
            const std::size_t rate = piece.find(" pages/s");
            const std::string rest = piece.substr(rate + 8);
            EXPECT_TRUE(rest.empty() || (rest.rfind(" (page ", 0) == 0 && rest.back() == ')')) << piece;
            EXPECT_FALSE(Contains(piece, "(page 0%)")) << piece;
        }
        for (const std::string& line : Lines(piece)) results += Contains(line, ": page ");
    }
    EXPECT_GT(progress, 0u);
    EXPECT_EQ(results, 21u);
    // The screen ends cleared: the last progress line is followed by a clear.
    const std::size_t lastProgress = run.err.rfind("pages/s");
    ASSERT_NE(lastProgress, std::string::npos);
    EXPECT_NE(run.err.find(clear, lastProgress), std::string::npos) << run.err.substr(lastProgress);
}
