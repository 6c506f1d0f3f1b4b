// ParseOptions and the usage table.
#include "host/cli/options.h"

#include "host/encode/output_file.h"
#include "host/system/host_system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <limits>
#include <utility>

namespace blankpage::cli {

namespace {

const char* const kUsage[] = {
    "Usage: blankpage [options] FILE...",
    "       blankpage [options] --files-from LIST [FILE...]",
    "Tells for every page of the scanned files (TIFF, PNG, JPEG, PDF) whether it is blank,",
    "one line per page: file, page number, blank or content.",
    "",
    "Options:",
    "  --json                 one JSON object per page (JSON Lines) instead of text",
    "  --remove-blank OUT     write the pages that are not blank to OUT, a PDF (.pdf) or a",
    "                         multi-page TIFF (.tif or .tiff); no file when some page could not",
    "                         be read. Pages of PDF inputs go to a PDF output as they are",
    "  --blank-pages OUT      write the blank pages to OUT (.pdf, .tif or .tiff)",
    "  --explain OUT.png      draw the detector's tile grid and a legend over the first page judged",
    "  --explain DIR          the same for every page, one PNG each: DIR/<input name>-p<page>.png",
    "  --explain-pages LIST   explain only these pages of each file, e.g. 1,3-5",
    "  --explain-scale S      the pictures' scale, above 0 and at most 1 (default 0.5: half;",
    "                         1: full resolution)",
    "  --report OUT.html      a review page of every page for a browser: thumbnails (in",
    "                         OUT_files/), verdicts, uncertain pages, the deciding tiles, filters",
    "  --review OUT           write the uncertain pages to OUT (.pdf, .tif or .tiff)",
    "  --keep-uncertain       keep uncertain blank pages in the --remove-blank output",
    "  --prepare[=LIST]       judge a cleaned copy of each page: LIST names the steps, comma-",
    "                         separated, from holes, borders, margins, paper and showthrough;",
    "                         alone: holes,borders,margins,paper. The outputs keep the pages",
    "                         as they were scanned. showthrough takes an even page as the back",
    "                         of the odd page before it in the same file (duplex order)",
    "  --jobs N               judge in N worker processes (1 to 1024), each with its own module",
    "                         and engine (default: the cores this process may use, at most",
    "                         one per 32 pages; 1 with --script); results and outputs stay in",
    "                         input order, as with --jobs 1, which judges in this process.",
    "                         On Windows always 1",
    "  --script FILE          run FILE as the engine script instead of the built-in one",
    "  --module PATH          load the blank-page module from PATH",
    "  --dpi N                take N dots per inch for every page (default: from the file,",
    "                         else 300). It changes the verdict: the tiles and margins judged",
    "                         are a quarter inch at that resolution. Give it when a file's",
    "                         resolution tag is missing or wrong (a 600-dpi scan tagged 72)",
    "  --max-pixels N         refuse pages of more than N pixels (default 268435456)",
    "  --max-memory SIZE      memory the page decoders may hold at once, in bytes or with",
    "                         K, M, G or T (powers of 1024; default 2G); a page over it is an error",
    "  --skip-unreadable      write --remove-blank and --blank-pages outputs even when some",
    "                         page could not be read; the summary names the pages left out,",
    "                         and their JSON records carry \"in_output\": false",
    "  --script-timeout SEC   a page whose engine script runs longer than SEC seconds is an error",
    "  --script-memory SIZE   memory the engine script may hold (default 1G); a page whose script",
    "                         needs more is an error",
    "  --files-from LIST      judge the files LIST names too, one path per line (\"-\": standard",
    "                         input), after those of the command line; may be given more than once",
    "  --shard K/N            judge only shard K of N (1 <= K <= N): the files whose path's",
    "                         FNV-1a-64 hash modulo N is K - 1, the same split on every machine",
    "  --resume FILE.jsonl    skip the pages FILE.jsonl already holds judged and append the",
    "                         lines of the pages judged now to it (implies --json; made when",
    "                         missing); no page outputs, --explain or --report with it",
    "  -f, --force            replace output files that exist (keeping their permissions);",
    "                         a symbolic link is replaced itself, never written through",
    "  -q, --quiet            no progress line and no module announcement",
    "  -h, --help             show this text",
    "  --version              show the versions of blankpage and of the module",
    "",
    "Exit status: 0 every file was judged, 1 some file or page could not be read, an",
    "output could not be written, or the results could not be written to standard",
    "output, 2 usage error (or the module, the script or an output could not be set up),",
    "130 cancelled.",
};

// A whole decimal number from 1 to largest.
bool ParseCount(const std::string& text, std::uint64_t largest, std::uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (result > (largest - digit) / 10) return false;
        result = result * 10 + digit;
    }
    if (result == 0) return false;
    *value = result;
    return true;
}

// A size in bytes: digits, optionally followed by K, M, G or T (powers of
// 1024, with or without "iB"/"B"). Zero and overflow are refused.
bool ParseSize(const std::string& text, std::uint64_t* bytes) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string suffix = text.substr(digits);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (suffix.size() > 1 && (suffix.substr(1) == "IB" || suffix.substr(1) == "B")) suffix = suffix.substr(0, 1);
    const std::string units = "KMGT";
    unsigned shift = 0;
    if (suffix == "B") suffix.clear();
    if (!suffix.empty()) {
        const std::size_t unit = units.find(suffix);
        if (suffix.size() != 1 || unit == std::string::npos) return false;
        shift = 10 * static_cast<unsigned>(unit + 1);
    }
    std::uint64_t count = 0;
    if (!ParseCount(text.substr(0, digits), std::numeric_limits<std::uint64_t>::max() >> shift, &count)) return false;
    *bytes = count << shift;
    return true;
}

// A decimal number such as "0.5" or "1": digits with at most one dot.
bool ParseDecimal(const std::string& text, double* value) {
    if (text.empty() || text.size() > 20 || text == ".") return false;
    std::size_t dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots > 1) return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

// A scale above 0 and at most 1.
bool ParseScale(const std::string& text, double* scale) {
    double value = 0;
    if (!ParseDecimal(text, &value) || !(value > 0) || value > 1) return false;
    *scale = value;
    return true;
}

// Seconds as a positive decimal number ("30", "0.5"), at most a day.
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || text.size() > 20) return false;
    std::size_t dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots > 1 || text == ".") return false;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value > 0) || value > 86400) return false;
    *seconds = value;
    return true;
}

// The usage error of an option that cannot go with --resume, or "": the
// outputs of an earlier run are not there to carry on (a killed run wrote
// none), so they would lack the pages it judged.
std::string ResumeConflict(const Options& options) {
    const std::pair<const char*, const std::string*> outputs[] = {{"--remove-blank", &options.removeBlank},
                                                                  {"--blank-pages", &options.blankPages},
                                                                  {"--review", &options.review},
                                                                  {"--explain", &options.explain},
                                                                  {"--report", &options.report}};
    for (const auto& output : outputs)
        if (!output.second->empty())
            return std::string("--resume cannot carry on ") + output.first +
                   ": it would lack the pages judged before (only the JSON results are resumed; run " + output.first +
                   " without --resume)";
    return {};
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    ParseResult parsed;
    Options& options = parsed.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        const std::size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        auto flag = [&](bool* target) {
            if (hasValue) {
                parsed.error = name + " takes no value";
                return;
            }
            *target = true;
        };
        auto takeValue = [&](std::string* target) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    parsed.error = name + " needs a value";
                    return;
                }
                value = arguments[++i];
            }
            if (value.empty()) {
                parsed.error = name + " needs a value";
                return;
            }
            *target = value;
        };
        std::string number;
        if (name == "--json")
            flag(&options.json);
        else if (name == "--quiet" || name == "-q")
            flag(&options.quiet);
        else if (name == "--force" || name == "-f")
            flag(&options.force);
        else if (name == "--help" || name == "-h")
            flag(&options.help);
        else if (name == "--version")
            flag(&options.version);
        else if (name == "--skip-unreadable")
            flag(&options.skipUnreadable);
        else if (name == "--remove-blank")
            takeValue(&options.removeBlank);
        else if (name == "--blank-pages")
            takeValue(&options.blankPages);
        else if (name == "--explain")
            takeValue(&options.explain);
        else if (name == "--report")
            takeValue(&options.report);
        else if (name == "--review")
            takeValue(&options.review);
        else if (name == "--keep-uncertain")
            flag(&options.keepUncertain);
        else if (name == "--explain-pages") {
            takeValue(&number);
            std::string why;
            if (parsed.error.empty() && !ParsePageList(number, &options.explainPages, &why))
                parsed.error = "--explain-pages needs page numbers such as 1,3-5: " + why;
        } else if (name == "--explain-scale") {
            takeValue(&number);
            if (parsed.error.empty() && !ParseScale(number, &options.explainScale))
                parsed.error = "--explain-scale needs a number above 0 and at most 1 (0.5: half), not '" + number + "'";
        } else if (name == "--files-from") {
            std::string list;
            takeValue(&list);
            if (parsed.error.empty()) options.filesFrom.push_back(list);
        } else if (name == "--shard") {
            takeValue(&number);
            if (parsed.error.empty()) batch::ParseShard(number, &options.shard, &parsed.error);
        } else if (name == "--resume") {
            takeValue(&options.resume);
            if (parsed.error.empty() && options.resume == "-")
                parsed.error = "--resume needs the name of a file to append to, not standard output ('-')";
        } else if (name == "--script")
            takeValue(&options.script);
        else if (name == "--module")
            takeValue(&options.module);
        else if (name == "--prepare") {
            // The list only after "=": a following argument is an input file.
            std::string stepError;
            if (!hasValue) {
                options.prepare = prepare::DefaultPrepareSteps();
                prepare::PrepareSteps named;
                options.inputLikeSteps.clear();
                if (i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] != '-' &&
                    prepare::ParsePrepareSteps(arguments[i + 1], &named, &stepError))
                    options.inputLikeSteps = arguments[i + 1];
            } else if (value.find_first_not_of(" \t") == std::string::npos) {
                parsed.error = "--prepare= needs the names of steps after '=' (the steps are holes, borders, "
                               "margins, paper, showthrough); --prepare alone runs holes,borders,margins,paper";
            } else if (!prepare::ParsePrepareSteps(value, &options.prepare, &stepError)) {
                parsed.error = "--prepare: " + stepError;
            }
        } else if (name == "--dpi" || name == "--max-pixels") {
            takeValue(&number);
            std::uint64_t count = 0;
            const bool dpi = name == "--dpi";
            const std::uint64_t largest = dpi ? 1000000 : std::numeric_limits<std::uint64_t>::max();
            if (parsed.error.empty() && !ParseCount(number, largest, &count))
                parsed.error = name + " needs a whole number from 1 to " + std::to_string(largest) + ", not '" +
                               number + "'";
            if (dpi)
                options.limits.resolution = static_cast<std::uint32_t>(count);
            else
                options.limits.maxPixels = count;
        } else if (name == "--jobs" || name == "-j") {
            takeValue(&number);
            std::uint64_t count = 0;
            if (parsed.error.empty() && !ParseCount(number, kMostJobs, &count))
                parsed.error = "--jobs needs a whole number of worker processes from 1 to " +
                               std::to_string(kMostJobs) + ", not '" + number + "'";
            options.jobs = static_cast<unsigned>(count);
        } else if (name == "--max-memory") {
            takeValue(&number);
            if (parsed.error.empty() && !ParseSize(number, &options.maxMemoryBytes))
                parsed.error = "--max-memory needs a size in bytes, with K, M, G or T if wanted (e.g. 2G), not '" +
                               number + "'";
        } else if (name == "--script-memory") {
            takeValue(&number);
            if (parsed.error.empty() && !ParseSize(number, &options.scriptMemoryBytes))
                parsed.error = "--script-memory needs a size in bytes, with K, M, G or T if wanted (e.g. 512M), not '" +
                               number + "'";
        } else if (name == "--script-timeout") {
            takeValue(&number);
            if (parsed.error.empty() && !ParseSeconds(number, &options.scriptTimeoutSeconds))
                parsed.error = "--script-timeout needs a number of seconds above 0 and at most 86400, not '" + number +
                               "'";
        } else {
            parsed.error = "unknown option " + name;
        }
        if (!parsed.error.empty()) return parsed;
    }
    if (!options.help && !options.version && options.inputs.empty() && options.filesFrom.empty())
        parsed.error = "no input files";
    else if (!options.resume.empty())
        parsed.error = ResumeConflict(options);
    else if (options.keepUncertain && options.removeBlank.empty())
        parsed.error = "--keep-uncertain keeps pages in the --remove-blank output; give --remove-blank too";
    else if (!options.explainPages.empty() && options.explain.empty())
        parsed.error = "--explain-pages chooses the pages of --explain; give --explain too";
    if (!parsed.error.empty()) return parsed;
    if (!options.resume.empty()) options.json = true;  // the log holds JSON Lines
    // A PDF output stores a JPEG input's own bytes: the decoders keep them.
    for (const std::string* output : {&options.removeBlank, &options.blankPages, &options.review})
        if (encode::OutputFormatFromName(*output, encode::OutputRole::Pages) == encode::OutputFormat::Pdf)
            options.limits.keepJpegBytes = true;
    return parsed;
}

std::string PrepareListMistaken(const Options& options, bool exists) {
    if (options.inputLikeSteps.empty() || exists) return {};
    return options.inputLikeSteps +
           ": there is no such file; the steps of --prepare come after '=': --prepare=" + options.inputLikeSteps;
}

bool ParsePageList(const std::string& text, std::vector<PageRange>* ranges, std::string* error) {
    std::vector<PageRange> parsed;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const std::string first = item.substr(0, dash),
                          last = dash == std::string::npos ? first : item.substr(dash + 1);
        std::uint64_t from = 0, to = 0;
        constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
        if (item.empty()) {
            *error = "an empty entry in '" + text + "'";
            return false;
        }
        if (!ParseCount(first, kLargest, &from) || !ParseCount(last, kLargest, &to)) {
            *error = "'" + item + "' is not a page number from 1 or a range such as 3-5";
            return false;
        }
        if (from > to) {
            *error = "the range '" + item + "' ends before it begins";
            return false;
        }
        parsed.push_back(PageRange{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)});
        start = comma + 1;
    }
    *ranges = std::move(parsed);
    return true;
}

std::string UsageText() {
    std::string text;
    for (const char* line : kUsage) text += std::string(line) + "\n";
    return text;
}

}  // namespace blankpage::cli
