// --join: the shards' logs checked against the list and merged (host/batch/log_join.h).
//
//   JoinLogs.*           a table of logs (complete, a page missing, records
//                        that contradict, a file not listed, a shard missing,
//                        pages and files that could not be read, ...): the
//                        outcome, the counts, the lines told and the merged
//                        records, once with every key in memory and once
//                        with blocks of two keys merged from the temporary file
//   JoinCli.*            the built blankpage: the exit status of each outcome
//                        (a folder as a log a usage error), /dev/zero as a log,
//                        the merge of real shards equal to a plain run, the
//                        joined log written as cleaned files per input, and
//                        peak memory flat from 10,000 to 100,000 records
#include "host/batch/input_list.h"
#include "host/batch/log_join.h"
#include "host/batch/record_lines.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <thread>
#include <fstream>

using namespace blankpage;
using namespace blankpage::batch;

namespace {

// Builds the record of a judged page as one JSON line, without the newline that Joined adds. The
// fixed decode_ms makes two calls with the same arguments give the same bytes, so the strings
// written to a log can be compared directly with the merged ones. The file name goes in unescaped:
// a quote or a backslash in it would break the JSON. Pages are 64 bits wide so that 4294967295
// passes through unchanged.
std::string Judged(const std::string& file, std::uint64_t page, std::uint64_t pages, bool blank) {
    return "{\"file\":\"" + file + "\",\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
           ",\"blank\":" + (blank ? "true" : "false") + ",\"decode_ms\":1.0}";
}
// Builds an error record, which has no page count. Page 0 stands for the whole file and is written
// as null: Failed("b.pdf", 0, "not a PDF file") gives {"file":"b.pdf","page":null,"error":"not a
// PDF file"}. The error text is not escaped either.
std::string Failed(const std::string& file, int page, const std::string& error) {
    return "{\"file\":\"" + file + "\",\"page\":" + (page == 0 ? std::string("null") : std::to_string(page)) +
           ",\"error\":\"" + error + "\"}";
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// One row of the table: the input files as text and what a join of them must give. The
// expectations hold for both block sizes the test runs, so nothing here may depend on how the keys
// are split.
struct JoinCase {
    const char* name;
    std::vector<std::string> list;
    std::vector<std::string> logs;  // each log's whole text
    // 0 in the rows that do not speak of shards. With a count, the lines told about missing files
    // name the shard as well, as in "f2.tif: no record (shard 2)".
    std::uint32_t shards;
    // Rows that succeed hold Usage here as a filler; the test reads the kind only when ok is
    // false.
    page::Failure failure;  // the outcome's kind, unless ok
    bool ok;
    // Compared whole, so a missing, extra or misplaced record fails the row. Failing rows list
    // records as well: the join writes what it has even when its outcome is an error.
    std::vector<std::string> merged;   // the records written, in order
    // An empty list is the strict case: it asks that no line be told at all, not that the lines go
    // unchecked.
    std::vector<std::string> told;     // parts of the lines told, each in some line
    // A pointer to member, so each row can pick a different field of JoinCounts and the test reads
    // it with one expression.
    std::uint64_t JoinCounts::*count;  // one count the case is about, and its value
    std::uint64_t countValue;
};

// The rows fill the fields of JoinCase in order. Two agreeing records of one page show how the
// list decides: with a.tif listed once, one record is written and the other counts as a duplicate;
// with a.tif listed twice, both are written, next to each other and before b.tif. When two records
// contradict, the one of the first log is kept and the outcome is Failure::Input. A page with an
// error record and a judged one keeps the judged one, and pagesFailed stays 0.
const JoinCase kCases[] = {
    {"complete, the logs in any order",
     {"a.tif", "b.png", "c.pdf"},
     {Joined({Judged("c.pdf", 2, 2, false), Judged("c.pdf", 1, 2, true)}),
      Joined({Judged("b.png", 1, 1, true), Judged("a.tif", 1, 1, false)})},
     0,
     page::Failure::Usage,
     true,
     {Judged("a.tif", 1, 1, false), Judged("b.png", 1, 1, true), Judged("c.pdf", 1, 2, true),
      Judged("c.pdf", 2, 2, false)},
     {},
     &JoinCounts::pagesBlank,
     2},
    {"a page without a record",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 4, false), Judged("a.tif", 4, 4, false)})},
     0,
     page::Failure::Incomplete,
     false,
     {Judged("a.tif", 1, 4, false), Judged("a.tif", 4, 4, false)},
     {"a.tif: pages 2-3 of 4: no record"},
     &JoinCounts::pagesMissing,
     2},
    {"the last pages without a record",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 3, true)})},
     0,
     page::Failure::Incomplete,
     false,
     {Judged("a.tif", 1, 3, true)},
     {"a.tif: pages 2-3 of 3: no record"},
     &JoinCounts::pagesMissing,
     2},
    {"two records of a page that contradict",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 1, true)}), Joined({Judged("a.tif", 1, 1, false)})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 1, true)},
     {"a.tif: page 1: its records disagree (blank in ", "content in "},
     &JoinCounts::contradictions,
     1},
    {"two records of a page that agree",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 1, true)}), Joined({Judged("a.tif", 1, 1, true)})},
     0,
     page::Failure::Usage,
     true,
     {Judged("a.tif", 1, 1, true)},
     {},
     &JoinCounts::duplicates,
     1},
    {"a record of a file the list does not name",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 1, true), Judged("z.tif", 1, 1, true)})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 1, true)},
     {"line 2: z.tif: a file the list does not name"},
     &JoinCounts::unknownRecords,
     1},
    // ShardOfPath: f1.tif 1, f2.tif 2, f3.tif 2, f4.tif 3 of 3 (checked below).
    {"a shard without any record, another unfinished",
     {"f1.tif", "f2.tif", "f3.tif", "f4.tif"},
     {Joined({Judged("f3.tif", 1, 1, true)}), Joined({Judged("f1.tif", 1, 1, false)})},
     3,
     page::Failure::Incomplete,
     false,
     {Judged("f1.tif", 1, 1, false), Judged("f3.tif", 1, 1, true)},
     {"f2.tif: no record (shard 2)", "f4.tif: no record (shard 3)", "shard 3 of 3: no record",
      "shard 2 of 3: unfinished"},
     &JoinCounts::filesMissing,
     2},
    {"pages and a whole file that could not be read",
     {"a.tif", "b.pdf"},
     {Joined({Judged("a.tif", 1, 3, false), Failed("a.tif", 2, "cannot decode the strip"), Judged("a.tif", 3, 3, true),
              Failed("b.pdf", 0, "not a PDF file")})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 3, false), Failed("a.tif", 2, "cannot decode the strip"), Judged("a.tif", 3, 3, true),
      Failed("b.pdf", 0, "not a PDF file")},
     {"a.tif: page 2: cannot decode the strip", "b.pdf: not a PDF file"},
     &JoinCounts::filesFailed,
     1},
    {"an error outranked by a later judged record",
     {"a.tif"},
     {Joined({Failed("a.tif", 0, "no such file"), Failed("a.tif", 1, "cut short"), Judged("a.tif", 1, 1, true)})},
     0,
     page::Failure::Usage,
     true,
     {Judged("a.tif", 1, 1, true)},
     {},
     &JoinCounts::pagesFailed,
     0},
    {"a last line cut short by a killed run",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 2, true)}) + "{\"file\":\"a.tif\",\"pa"},
     0,
     page::Failure::Incomplete,
     false,
     {Judged("a.tif", 1, 2, true)},
     {"line 2: cut short", "a.tif: page 2 of 2: no record"},
     &JoinCounts::tornLines,
     1},
    {"a line that is no record",
     {"a.tif"},
     {Joined({"{\"other\":1}", Judged("a.tif", 1, 1, true)})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 1, true)},
     {"line 1: not a record of blankpage"},
     &JoinCounts::foreignLines,
     1},
    // A corrupt log, which no rerun mends: data, though a page is missing by the larger count.
    {"records that disagree on the page count",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 2, true), Judged("a.tif", 2, 3, true)})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 2, true), Judged("a.tif", 2, 3, true)},
     {"a.tif: its records disagree on its page count (2 and 3)", "a.tif: page 3 of 3: no record"},
     &JoinCounts::pageCountConflicts,
     1},
    {"a line longer than any record",
     {"a.tif"},
     {Joined(
         {std::string(kLongestLogLine + 1, ' '), std::string(kLongestLogLine + 7, 'x'), Judged("a.tif", 1, 1, true)})},
     0,
     page::Failure::Input,
     false,
     {Judged("a.tif", 1, 1, true)},
     {"line 1: not a record of blankpage (longer than any record)", "line 2: not a record"},
     &JoinCounts::foreignLines,
     2},
    {"the last page number there is, alone",
     {"a.tif"},
     {Joined({Judged("a.tif", 4294967295u, 4294967295u, true)})},
     0,
     page::Failure::Incomplete,
     false,
     {Judged("a.tif", 4294967295u, 4294967295u, true)},
     {"a.tif: pages 1-4294967294 of 4294967295: no record"},
     &JoinCounts::pagesMissing,
     4294967294u},
    {"every page of the largest file there is, but the first",
     {"a.tif"},
     {Joined({Judged("a.tif", 1, 4294967295u, true)})},
     0,
     page::Failure::Incomplete,
     false,
     {Judged("a.tif", 1, 4294967295u, true)},
     {"a.tif: pages 2-4294967295 of 4294967295: no record"},
     &JoinCounts::pagesMissing,
     4294967294u},
    {"a name that is not UTF-8 matched by its file_bytes",
     {"\xff.tif"},
     {Joined({"{\"file\":\"\xef\xbf\xbd.tif\",\"file_bytes\":\"ff2e746966\",\"page\":1,\"pages\":1,\"blank\":true}"})},
     0,
     page::Failure::Usage,
     true,
     {"{\"file\":\"\xef\xbf\xbd.tif\",\"file_bytes\":\"ff2e746966\",\"page\":1,\"pages\":1,\"blank\":true}"},
     {},
     &JoinCounts::pagesBlank,
     1},
    {"a file listed twice needs two records of each page",
     {"a.tif", "b.tif", "a.tif"},
     {Joined({Judged("a.tif", 1, 1, true), Judged("b.tif", 1, 1, true), Judged("a.tif", 1, 1, true)})},
     0,
     page::Failure::Usage,
     true,
     {Judged("a.tif", 1, 1, true), Judged("a.tif", 1, 1, true), Judged("b.tif", 1, 1, true)},
     {},
     &JoinCounts::filesListed,
     3},
};

// The parameter is an index into kCases, not the row itself; the row's name reaches a failure
// message through SCOPED_TRACE.
class JoinLogsTable : public ::testing::TestWithParam<std::size_t> {};

// Writes the row's list and logs to a temporary folder, joins them twice with different block
// sizes and holds both results against the same expectations.
TEST_P(JoinLogsTable, OutcomeCountsToldAndMerged) {
    const JoinCase& c = kCases[GetParam()];
    TempFolder folder("join");
    std::string list;
    for (const std::string& path : c.list) list += path + "\n";
    WriteWholeFile(folder.Path("list"), list);
    // Built once for both rounds: only keysPerBlock changes between them, so a difference in the
    // result can come from nothing but the block size.
    JoinPlan plan;
    plan.lists = {folder.Path("list")};
    plan.shards = c.shards;
    // Files are numbered from 1 and stay in the row's order, which matters where records
    // contradict: the first log's record is the one expected in merged.
    for (std::size_t i = 0; i < c.logs.size(); ++i) {
        plan.logs.push_back(folder.Path("shard-" + std::to_string(i + 1) + ".jsonl"));
        WriteWholeFile(plan.logs.back(), c.logs[i]);
    }
    // 32768 keys are more than the records of any row, so one block holds them. Blocks of two keys
    // split the larger rows: the four records of the first row need at least two blocks, which
    // then have to be merged.
    for (std::size_t keysPerBlock : {std::size_t{1} << 15, std::size_t{2}}) {
        SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(keysPerBlock) + " keys");
        plan.keysPerBlock = keysPerBlock;
        // Declared inside the loop, as are the counts, so that the second round does not add to
        // the lines and numbers of the first.
        std::vector<std::string> merged, told;
        JoinCounts counts;
        // Records go out through the first callback, which returns a Status, and remarks through
        // the second, which returns nothing. The two streams are collected apart because merged is
        // compared exactly and told only in parts.
        const page::Status outcome = JoinLogs(
            plan, stdin,
            [&merged](const std::string& line) {
                merged.push_back(line);
                // A default Status means success, so the join goes on to the next record.
                return page::Status();
            },
            [&told](const std::string& line) { told.push_back(line); }, &counts);
        EXPECT_EQ(outcome.ok(), c.ok) << outcome.message();
        // A successful outcome has no failure kind worth comparing, and the row's value is only a
        // filler then.
        if (!c.ok) {
            EXPECT_EQ(outcome.kind(), c.failure);
        }
        EXPECT_EQ(merged, c.merged);
        // The told lines are put into one text so that a part may be found in whichever line holds
        // it. The order of the lines is not checked, and lines beyond the expected parts are
        // allowed.
        std::string all;
        for (const std::string& line : told) all += line + "\n";
        for (const std::string& part : c.told) EXPECT_TRUE(Contains(all, part)) << part << " not in:\n" << all;
        // Without this check a row with no parts would pass whatever was told, since the loop
        // above has nothing to look for.
        if (c.told.empty()) {
            EXPECT_EQ(all, "");
        }
        // Reads the field the row points at. In the row with pages 1 and 4 of 4 present, that is
        // pagesMissing, and its value must be 2.
        EXPECT_EQ(counts.*c.count, c.countValue) << all;
    }
}

// The end of Range is exclusive and comes from the size of the array, so a new row in kCases runs
// without a change here. Both ends are std::size_t to match the fixture's parameter type.
INSTANTIATE_TEST_SUITE_P(Cases, JoinLogsTable, ::testing::Range(std::size_t{0}, sizeof kCases / sizeof kCases[0]));

// The three-shard row has shard numbers written into its expected lines, which hold only while
// ShardOfPath gives these results. Shard 2 holds f2.tif and f3.tif but only f3.tif has a record,
// so it is unfinished; shard 3 holds f4.tif alone, so it has no record. If the rule changes, this
// test points at the cause.
TEST(JoinLogs, TheShardsOfTheTableAreThoseOfTheShardRule) {
    EXPECT_EQ(ShardOfPath("f1.tif", 3), 1u);
    EXPECT_EQ(ShardOfPath("f2.tif", 3), 2u);
    EXPECT_EQ(ShardOfPath("f3.tif", 3), 2u);
    EXPECT_EQ(ShardOfPath("f4.tif", 3), 3u);
}

TEST(JoinLogs, ManyRecordsInManyBlocksComeOutInListOrder) {
    // 300 files of 7 pages in 5 logs, each log's records in reverse: merged
    // from blocks of 64 keys, every record once, in list order.
    TempFolder folder("join-many");
    std::string list;
    // Filled in the order of the list, page 1 to 7 of each file, so expected is already what the
    // join must write.
    std::vector<std::string> logs(5), expected;
    for (int file = 0; file < 300; ++file) {
        const std::string name = "scan-" + std::to_string(file) + ".tif";
        list += name + "\n";
        for (int page = 1; page <= 7; ++page) {
            // Mixes verdicts within a file: file 0 has pages 3 and 6 blank, file 1 pages 2 and 5.
            expected.push_back(Judged(name, page, 7, (file + page) % 3 == 0));
            // Inserting at the front reverses the log. Log 0 takes files 0, 5, up to 295, so it
            // begins with page 7 of scan-295.tif and ends with page 1 of scan-0.tif. Each log gets
            // 60 files, 420 records.
            logs[static_cast<std::size_t>(file % 5)].insert(0, expected.back() + "\n");
        }
    }
    WriteWholeFile(folder.Path("list"), list);
    JoinPlan plan;
    plan.lists = {folder.Path("list")};
    // The 2100 records need at least 33 blocks of 64 keys, far more than the few blocks of the
    // table's rows.
    plan.keysPerBlock = 64;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        plan.logs.push_back(folder.Path("log-" + std::to_string(i)));
        WriteWholeFile(plan.logs.back(), logs[i]);
    }
    std::vector<std::string> merged;
    JoinCounts counts;
    // The job is complete, so the callback for remarks turns any line told into a test failure.
    const page::Status outcome = JoinLogs(
        plan, stdin,
        [&merged](const std::string& line) {
            merged.push_back(line);
            return page::Status();
        },
        [](const std::string& line) { ADD_FAILURE() << line; }, &counts);
    EXPECT_TRUE(outcome.ok()) << outcome.message();
    EXPECT_EQ(merged, expected);
    // 300 files of 7 pages. The count is kept by the join itself, so it is checked apart from the
    // records that came out.
    EXPECT_EQ(counts.pagesJudged, 2100u);
}

// Runs the built program once per row and checks its exit status together with a part of its
// standard error, so that a status reached for another reason does not pass.
TEST(JoinCli, EachOutcomeHasItsExitStatus) {
    TempFolder folder("join-cli");
    // Neither a.tif nor b.tif is created: a join reads the list and the logs, not the pages.
    WriteWholeFile(folder.Path("list"), "a.tif\nb.tif\n");
    WriteWholeFile(folder.Path("complete"), Joined({Judged("a.tif", 1, 1, true), Judged("b.tif", 1, 1, false)}));
    WriteWholeFile(folder.Path("failed"), Joined({Judged("a.tif", 1, 1, true), Failed("b.tif", 1, "damaged")}));
    // Lacks b.tif, which makes the job incomplete: status 7, unlike the status 1 of a page that
    // failed.
    WriteWholeFile(folder.Path("half"), Joined({Judged("a.tif", 1, 1, true)}));
    // Both listed files have their judged record, so the status 1 of this log comes from its
    // second line alone.
    WriteWholeFile(folder.Path("foreign"),
                   Joined({Judged("a.tif", 1, 1, true), "{\"other\":1}", Judged("b.tif", 1, 1, false)}));
    const std::string list = folder.Path("list");
    const struct {
        std::vector<std::string> arguments;
        int status;
        // Looked for in standard error, for the successful run too: the summary goes there and
        // leaves standard output to the records. The row with --shards 4 ends its text at "(shard
        // " and so does not depend on which shard b.tif falls into.
        const char* told;
    } cases[] = {
        {{"--join", "--files-from", list, folder.Path("complete")}, 0, "2 pages judged (1 blank)"},
        {{"--join", "--files-from", list, folder.Path("failed")}, 1, "b.tif: page 1: damaged"},
        {{"--join", "--files-from", list, "--shards", "4", folder.Path("half")}, 7, "b.tif: no record (shard "},
        {{"--join", "--files-from", list, folder.Path("absent")}, 2, "cannot open"},
        {{"--join", "--files-from", list, folder.Path()}, 2, "is a folder, not a log"},
        {{"--join", "--files-from", list, folder.Path("foreign")}, 1, "1 line that is no record"},
        {{"--join", folder.Path("complete")}, 2, "give --files-from"},
        {{"--join", "--files-from", list, "--shard", "1/2", folder.Path("complete")}, 2, "--shard goes with a run"},
        {{"--files-from", list, "--shards", "4"}, 2, "give --join too"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunBlankpage(c.arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_TRUE(Contains(run.err, c.told)) << run.err;
    }
    // The log already has its records in list order, one per page, so the join must give it back
    // byte for byte.
    const RunResult complete = RunBlankpage({"--join", "--files-from", list, folder.Path("complete")});
    EXPECT_EQ(complete.out, ReadWholeFile(folder.Path("complete")));
}

TEST(JoinCli, ALogWithoutNewlinesTakesNoMoreMemoryThanARecordAndStopsAtSigterm) {
    // /dev/zero as a log: one line that never ends, read a chunk at a time
    // and dropped past the longest record, under a limit of 1 GB of address
    // space that a whole line read at once would pass; SIGTERM ends it.
    TempFolder folder("join-zero");
    WriteWholeFile(folder.Path("list"), "a.tif\n");
    // ulimit -v counts in units of 1024 bytes, so 1000000 is about 1 GB. A sanitized build runs
    // without the limit because AddressSanitizer reserves far more address space than that at its
    // start.
    const std::string limit = kSanitized ? "" : "ulimit -v 1000000; ";
    // The shell sets the limit and then replaces itself by exec, so the signal sent below reaches
    // blankpage and not a shell waiting for it. With sh -c the first argument after the command
    // becomes $0, here the program's path, and the rest become "$@".
    Child child(ExecArguments({"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", kBlankpagePath, "--join", "--files-from",
                               folder.Path("list"), "/dev/zero"}));
    // Gives the program time to start and to read into the endless line; the log has no end at
    // which the run could stop by itself.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    child.Signal(SIGTERM);
    const RunResult run = child.Finish();
    // 130 is the status of a cancelled run. Running out of memory would end with 1, which the next
    // check also rules out by its message.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_FALSE(Contains(run.err, "out of memory")) << run.err;
}

// Judges real example files in three shards, joins the three logs and compares the result with one
// run over the same list.
TEST(JoinCli, ShardsOfARealRunJoinToThePlainRun) {
    TempFolder folder("join-shards");
    std::string list;
    for (const char* name : {"letter-bw-g4.tif", "memo-gray-noisy.png", "blank-gray-noisy.png",
                             "flyer-color-duplex.tif", "scan-letter.pdf", "stapled-blank.tif"})
        list += std::string(kExamplesFolder) + "/" + name + "\n";
    WriteWholeFile(folder.Path("list"), list);
    // The options come first; the loop below appends each shard's log once its run has succeeded.
    std::vector<std::string> join = {"--join", "--files-from", folder.Path("list"), "--shards", "3"};
    for (int shard = 1; shard <= 3; ++shard) {
        const std::string log = folder.Path("shard-" + std::to_string(shard) + ".jsonl");
        // With --resume the results go to the named log, a separate one for each shard. The same
        // list is given each time, and --shard picks the part of it to judge.
        const RunResult ran = RunBlankpage({"--quiet", "--jobs", "1", "--files-from", folder.Path("list"), "--shard",
                                            std::to_string(shard) + "/3", "--resume", log});
        // Asserted, not expected: after a failed shard the join would report missing records and
        // hide the cause.
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        join.push_back(log);
    }
    const RunResult plain = RunBlankpage({"--quiet", "--jobs", "1", "--json", "--files-from", folder.Path("list")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const RunResult joined = RunBlankpage(join);
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    // Removes the measured times, which differ from run to run, and leaves the rest of each record
    // to be compared. nlohmann::json keeps keys sorted, so dump() also makes the comparison
    // independent of the order in which keys were written.
    const auto withoutTimes = [](const std::string& text) {
        std::vector<std::string> records;
        for (const std::string& line : Lines(text)) {
            nlohmann::json record = nlohmann::json::parse(line);
            // Erasing a key that is absent does nothing, so these two lines need no check of their
            // own.
            record.erase("decode_ms");
            record.erase("judge_ms");
            // The check is needed here: operator[] on a missing key would insert a null, and erase
            // on a null throws.
            if (record.contains("prepare")) record["prepare"].erase("prepare_ms");  // prepared by default
            records.push_back(record.dump());
        }
        return records;
    };
    // Compares the order as well: the join must put the shards' records back into the order of the
    // list.
    EXPECT_EQ(withoutTimes(joined.out), withoutTimes(plain.out));
    // Guards against two outputs that are equal because both lack the same records.
    EXPECT_EQ(Lines(joined.out).size(), 12u);  // 4 + 1 + 1 + 2 + 3 + 1 pages
}

// The joined log is the decisions of a cluster's run: --decisions turns it
// into a cleaned file per input without judging again, the same files a
// judged --output-dir run writes (TIFF inputs: their outputs byte for byte).
TEST(JoinCli, TheJoinedLogWritesTheCleanedFilesOfEachInput) {
    TempFolder folder("join-outputs");
    std::string list;
    for (const char* name : {"letter-bw-g4.tif", "flyer-color-duplex.tif", "stapled-blank.tif"})
        list += std::string(kExamplesFolder) + "/" + name + "\n";
    WriteWholeFile(folder.Path("list"), list);
    std::vector<std::string> join = {"--join", "--files-from", folder.Path("list"), "--shards", "2"};
    for (int shard = 1; shard <= 2; ++shard) {
        const std::string log = folder.Path("shard-" + std::to_string(shard) + ".jsonl");
        // One log per shard, written through --resume; together the two logs cover the whole list.
        const RunResult ran = RunBlankpage(
            {"--quiet", "--files-from", folder.Path("list"), "--shard", std::to_string(shard) + "/2", "--resume", log});
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        join.push_back(log);
    }
    const RunResult joined = RunBlankpage(join);
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    // The joined output goes through a file because --decisions does not accept standard input.
    WriteWholeFile(folder.Path("all.jsonl"), joined.out);

    // Takes the verdicts from the joined log, while the next run judges the same list itself. Each
    // writes to a folder of its own, so the two sets of files can be compared.
    const RunResult decided = RunBlankpage({"--quiet", "--decisions", folder.Path("all.jsonl"), "--output-dir",
                                            folder.Path("decided"), "--files-from", folder.Path("list")});
    ASSERT_EQ(decided.exitCode, 0) << decided.err;
    const RunResult judged =
        RunBlankpage({"--quiet", "--output-dir", folder.Path("judged"), "--files-from", folder.Path("list")});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    // The judged run sets the names. Both folders must hold the same ones, and three of them, one
    // per input, so that the loop below cannot pass over an empty folder.
    const std::vector<std::string> names = FilesIn(folder.Path("judged"));
    EXPECT_EQ(FilesIn(folder.Path("decided")), names);
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& name : names)
        EXPECT_EQ(ReadWholeFile(folder.Path("decided/" + name)), ReadWholeFile(folder.Path("judged/" + name))) << name;
}

// Peak resident size of the join of `records` synthetic records (100 pages
// a file, in 8 logs whose records come in reverse order).
long JoinPeakKilobytes(const TempFolder& folder, int records) {
    // Keeps the files of the two calls apart, as both use the same folder.
    const std::string tag = std::to_string(records);
    std::ofstream list(folder.Path("list-" + tag));
    std::vector<std::unique_ptr<std::ofstream>> logs;
    std::vector<std::string> join = {"--join", "--files-from", folder.Path("list-" + tag)};
    for (int i = 0; i < 8; ++i) {
        // The path is added to the command line first and then used to open the stream, so log i
        // and its argument cannot differ.
        join.push_back(folder.Path("log-" + tag + "-" + std::to_string(i)));
        logs.push_back(std::make_unique<std::ofstream>(join.back()));
    }
    // Integer division: 10,000 records give 100 files and 100,000 give 1000. The count has to be a
    // multiple of 100, or the summary checked below would name fewer pages than records.
    const int files = records / 100;
    // Files and pages both count down, so each log is in the reverse of list order and the join
    // has real sorting to do.
    for (int file = files - 1; file >= 0; --file) {
        // 50 files a box: file 120 is archive/box-2/scan-120.tif. The list written below must
        // spell the names the same way, or the records would belong to files it does not name.
        const std::string name = "archive/box-" + std::to_string(file / 50) + "/scan-" + std::to_string(file) + ".tif";
        for (int page = 100; page >= 1; --page)
            *logs[static_cast<std::size_t>(file % 8)] << Judged(name, page, 100, page % 7 == 0) << "\n";
    }
    for (int file = 0; file < files; ++file) list << "archive/box-" << file / 50 << "/scan-" << file << ".tif\n";
    // The list and the logs are closed before the program starts, since text still in a stream's
    // buffer would be missing from the files it reads.
    list.close();
    for (auto& log : logs) log->close();
    const Measured run = RunMeasured(join, folder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Makes sure that the peak belongs to a run that took in all the records, not to one that
    // stopped early.
    EXPECT_TRUE(Contains(run.err, std::to_string(records) + " pages judged")) << run.err;
    return run.peakKilobytes;
}

// Measures the join at two sizes and bounds the difference, not the peak itself, so the fixed cost
// of the program does not count. The bound is 3 MiB for 90,000 more records.
TEST(JoinCli, PeakMemoryIsFlatInTheNumberOfRecords) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory: the peak grows with the work";
    TempFolder folder("join-memory");
    const long small = JoinPeakKilobytes(folder, 10000), large = JoinPeakKilobytes(folder, 100000);
    // Prints both figures on success too, so a slow growth below the bound can be seen in the
    // test's output.
    std::printf("join peak resident size: 10,000 records %ld KiB, 100,000 records %ld KiB\n", small, large);
    // Ten times the records (and the 900 more files of the list, about 100
    // bytes each) may cost a few blocks of keys, not ten times the memory.
    EXPECT_LT(large - small, 3 * 1024) << small << " KiB against " << large << " KiB";
}

}  // namespace
