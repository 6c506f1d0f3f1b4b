// The command line of blankpage. The options themselves are defined in
// host/cli/option_table.h; these read and show them.
//
//   ParseOptions   argv to Options, or a Usage failure
//   UsageText      the --help text
#pragma once

#include "host/batch/input_list.h"
#include "host/encode/output_file.h"
#include "host/page/scan_page.h"
#include "host/page/status.h"
#include "host/prepare/prepare_steps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::cli {

// What the decoders may hold at once unless --max-memory says otherwise: 2 GiB.
constexpr std::uint64_t kDefaultMaxMemoryBytes = std::uint64_t{2} << 30;
// What the engine script's Lua state may hold unless --script-memory says otherwise: 1 GiB.
constexpr std::uint64_t kDefaultScriptMemoryBytes = std::uint64_t{1} << 30;

// A range of page numbers, first..last (1-based, inclusive).
struct PageRange {
    std::uint32_t first = 1, last = 1;
};

// The most worker processes --jobs may ask for.
constexpr unsigned kMostJobs = 1024;
// Bytes of pixels to judge (PageTasks::PixelBytesToJudge) for each worker
// process a run starts unless --jobs says otherwise: 32 MiB, 4 gray or 30
// 1-bit A4 pages at 300 dpi, 8 1-bit ones at 600 dpi, whose decoding and
// judging take a few times the CPU time of a worker's start (about 15 ms);
// and at least kPagesPerDefaultJob pages each, since a worker's first page
// also pays for the memory it touches for the first time.
constexpr std::uint64_t kPixelBytesPerDefaultJob = std::uint64_t{32} << 20;
constexpr std::uint64_t kPagesPerDefaultJob = 4;

// The time one page may take unless --page-timeout says otherwise: far more
// than any real page needs (a 1200-dpi page of vector drawing is drawn and
// judged in seconds), so that it ends only what would never end.
constexpr double kDefaultPageTimeoutSeconds = 120;

// The scale of explanation pictures unless --explain-scale says otherwise.
constexpr double kDefaultExplainScale = 0.5;
// --lock-timeout's default: long enough for an orphan of a killed task to
// end, short beside a scheduler's retry.
constexpr double kDefaultLockTimeoutSeconds = 30;

struct Options {
    std::vector<std::string> inputs;     // the command line's, then (CompleteInputs) the lists', of the shard
    std::vector<std::string> filesFrom;  // --files-from: lists of paths, one per line ("-": standard input)
    batch::Shard shard;                  // --shard K/N: only the inputs of shard K; count 0: all
    std::string resume;                  // --resume: the JSON Lines of earlier runs, skipped and appended to
    std::string decisions;               // --decisions: the verdicts the outputs are written from, none judged
    bool join = false;                   // --join: the inputs are shards' logs, checked against the list and merged
    std::uint32_t shards = 0;            // --shards: the shard count of the logs --join reads; 0: not known
    bool recursive = false;              // --recursive: folders' subfolders are read too
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // --verbose: the module's registration line on standard error
    bool force = false;
    bool help = false;
    bool version = false;
    bool skipUnreadable = false;  // --skip-unreadable: write outputs that lack unreadable pages
    bool statusVerdict = false;   // --status: the exit status is the verdict (5: some page has content)
    double lockTimeoutSeconds = kDefaultLockTimeoutSeconds;  // --lock-timeout: wait for a held --resume log
    bool lockTimeoutGiven = false;                           // --lock-timeout was given (it needs --resume)
    std::string removeBlank;                                 // --remove-blank: pages that are not blank go here
    std::string blankPages;                                  // --blank-pages: blank pages go here
    std::string explain;                  // --explain: OUT.png, the picture of the first page; any other name, a folder
                                          // of one picture per page
    std::vector<PageRange> explainPages;  // --explain-pages: the pages (of each file) to explain; empty: all
    double explainScale = kDefaultExplainScale;  // --explain-scale: 0 < scale <= 1
    std::string report;             // --report: the review page (.html or .htm), its pictures in <name>_files/
    std::string review;             // --review: the uncertain pages go here (.pdf, .tif or .tiff)
    bool keepUncertain = false;     // --keep-uncertain: uncertain blank pages stay in --remove-blank
    bool duplex = false;            // --duplex: the pages of all inputs, in order, are sheets' fronts and backs
    bool removeBlankBacks = false;  // --remove-blank-backs: only blank backs leave --remove-blank (sets duplex)
    std::string splitAtBlank;       // --split-at-blank: the documents' name pattern ({stem}, {n}, {n:03})
    bool linearize = false;         // --linearize: PDF outputs are written linearized
    std::string passwordFile;       // --password-file: the file whose first line is the password of encrypted PDFs
    std::string script;             // --script: the engine script; empty: built in
    std::string module;             // --module: the module's path; empty: searched
    page::DecodeLimits limits;      // --dpi, --max-pixels
    std::uint64_t maxMemoryBytes = kDefaultMaxMemoryBytes;        // --max-memory: what all decoders may hold at once
    double scriptTimeoutSeconds = 0;                              // --script-timeout: per page; 0: none
    double pageTimeoutSeconds = kDefaultPageTimeoutSeconds;       // --page-timeout: per page; 0: none
    std::uint64_t scriptMemoryBytes = kDefaultScriptMemoryBytes;  // --script-memory: what the Lua state may hold
    bool allowCModules = false;  // --allow-c-modules: the engine script may load native code
    // --prepare[=LIST], --no-prepare: the steps run before judging; none: the stage is off.
    prepare::PrepareSteps prepare = prepare::DefaultPrepareSteps();
    bool sensitive = false;  // --sensitive: the steps of --prepare (or the default ones) and faint
    unsigned jobs = 0;       // --jobs: pages judged in this many worker processes; 0: not given (JobsFor)
    // --output-dir: each input's pages that are not blank go to a file of its own here.
    std::string outputDir;
    // --in-place: each input is replaced by its pages that are not blank;
    // --backup: the original is kept as NAME+SUFFIX.
    bool inPlace = false;
    std::string backupSuffix;
    // --output-format: of a page output to standard output, and of
    // --output-dir's outputs of inputs that are neither PDF nor TIFF; Unknown: not given (PDF).
    encode::OutputFormat outputFormat = encode::OutputFormat::Unknown;
    // The argument right after a bare --prepare when it reads as a list of
    // steps ("holes,borders"): it is an input file, but should no such file
    // exist the user most likely meant --prepare=LIST (see PrepareListMistaken).
    std::string inputLikeSteps;
};

// The options of a command line, or the Usage failure of one that was not
// understood.
using ParseResult = page::Result<Options>;

// Reads the arguments after the program name. Options and files may come
// in any order; "--" ends the options. Values follow their option as the
// next argument or after "=", except --prepare's, which comes only after
// "=" (--prepare alone runs the default steps; the next argument is a file;
// --prepare=none and --no-prepare run none).
ParseResult ParseOptions(const std::vector<std::string>& arguments);

// The Usage failure for options.inputLikeSteps when no file of that name
// exists (exists tells), e.g. "holes: there is no such file; the steps of
// --prepare come after '=': --prepare=holes"; ok otherwise.
page::Status PrepareListMistaken(const Options& options, bool exists);

// The help text: the usage lines, a two-column table of every option's
// forms and help texts (OptionTable), the exit status.
std::string UsageText();

// Parses a list of pages such as "1,3-5": numbers from 1, ranges first-last
// with first <= last, separated by commas. A Usage failure otherwise.
page::Status ParsePageList(const std::string& text, std::vector<PageRange>* ranges);

}  // namespace blankpage::cli
