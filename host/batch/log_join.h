// --join: the --resume logs (or saved --json outputs) of a job's shards
// checked against the job's list of files and merged into one JSON Lines
// stream in list order, as one plain run would have written it.
//
//   JoinPlan    the logs, the lists, the shard count
//   JoinCounts  what the join found, for the summary and the exit status
//   JoinLogs    read, check, merge; every problem told as it is found
//
// Memory stays flat in the number of records: the logs are read once, each
// record's key (its file's place in the list, its page, where it lies in
// which log: 32 bytes) goes into a block of keys, and each full block is
// sorted and written to a temporary file; the sorted blocks are then merged
// and every record copied, byte for byte, from its log. What the join holds
// is the list itself (its paths, once, and their places: about 150
// bytes a file), one block of keys and a small buffer per block.
//
// The checks, for every file of the list (a file listed m times needs m
// records of each page):
//   - every page from 1 to its "pages" has a judged record ("blank"), or
//     else its error record: the page could not be read (data);
//   - a file whose records are only whole-file errors ("page": null) could
//     not be read (data); a judged page outranks an error of the same page
//     or of the whole file (a later run judged it);
//   - two judged records of one page that disagree (one blank, one not) are
//     a contradiction (data); alike ones are counted and the first kept;
//   - records that disagree on a file's "pages" (data);
//   - a record of a file the list does not name (data);
//   - a line that is not a record of blankpage (data), except a last line
//     cut short (no newline, or not JSON) as a killed run leaves it, which
//     is skipped with a note since the resumed run judges its page again;
//   - a page with no record at all, or a file without any, is missing: its
//     shard has not finished (retry the shard, then join again). With the
//     shard count (--shards N) the missing files are also told by shard,
//     the shard of a path computed by the rule of --shard: a shard none of
//     whose files has a record is "without a record" (never ran, or its log
//     was not given), one with some missing "unfinished".
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace blankpage::batch {

struct JoinPlan {
    std::vector<std::string> logs;       // the shards' JSON Lines, in any order
    std::vector<std::string> lists;      // --files-from: the job's list(s) ("-": standard input)
    std::uint32_t shards = 0;            // --shards N: the job's shard count; 0 when not known
    std::size_t keysPerBlock = 1 << 15;  // keys sorted in memory at a time (tests make it small)
    std::function<bool()> cancelled;     // asked at every record; true ends the join (Cancelled); may be empty
};

struct JoinCounts {
    std::uint64_t records = 0;             // record lines read from the logs
    std::uint64_t filesListed = 0;         // paths of the list, each time it names one
    std::uint64_t pagesJudged = 0;         // pages with a judged record
    std::uint64_t pagesBlank = 0;          // of those, blank
    std::uint64_t pagesFailed = 0;         // pages whose last record is an error
    std::uint64_t filesFailed = 0;         // files that could not be read at all
    std::uint64_t pagesMissing = 0;        // pages without a record, in files that have some
    std::uint64_t filesMissing = 0;        // listed files without any record
    std::uint64_t duplicates = 0;          // judged records beyond the first of a page that agree with it
    std::uint64_t contradictions = 0;      // pages whose judged records disagree
    std::uint64_t unknownRecords = 0;      // records of files the list does not name
    std::uint64_t foreignLines = 0;        // lines that are no record of blankpage
    std::uint64_t pageCountConflicts = 0;  // files whose records disagree on their page count
    std::uint64_t tornLines = 0;           // last lines cut short, skipped
};

// Reads the logs and lists of plan, tells each problem through tell (one
// line each, without the program's name), writes every record to keep
// through write (a line without its newline), in the order of the list and
// its pages, and fills counts. The outcome: Usage when a list cannot be
// read or names no file, or a log cannot be opened or read; Results when
// write fails (its status is returned as it is); Incomplete when a page or
// file is missing; Input when something could not be read or the logs
// contradict themselves or the list; Cancelled when plan.cancelled says so;
// ok when every page is judged once.
page::Status JoinLogs(const JoinPlan& plan, std::FILE* listInput,
                      const std::function<page::Status(const std::string& line)>& write,
                      const std::function<void(const std::string& line)>& tell, JoinCounts* counts);

// The summary lines of counts (for stderr), shards: the plan's shard count.
std::vector<std::string> JoinSummary(const JoinCounts& counts, std::size_t logs);

}  // namespace blankpage::batch
