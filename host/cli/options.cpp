// ParseOptions and UsageText over the option table (option_table.cpp).
#include "host/cli/options.h"

#include "host/cli/option_table.h"
#include "host/cli/option_values.h"

#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/system/host_system.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace blankpage::cli {

namespace {

// The lines of --help before its table of options, and after it.
const char* const kUsageHead[] = {
    "Usage: blankpage [options] FILE...",
    "       blankpage [options] --files-from LIST [FILE...]",
    "       blankpage --join --files-from LIST [--shards N] LOG...",
    "Tells for every page of the scanned files (TIFF, PNG, JPEG, PNM, JPEG 2000, PDF) whether",
    "it is blank, one line per page: file, page number, blank or content. A FILE that is a",
    "folder gives its scan files (-r: its subfolders' too); - reads standard input.",
};
const char* const kUsageTail[] = {
    "Exit status: of several that apply, the first in 2 > 130 > 7 > 6 > 4 > 1 > 3 > 5 wins:",
    "0 every page judged and every output written (--status: and every page blank), 1 some file or",
    "page could not be read (recorded), 2 usage error (or the module, the script or an output could",
    "not be set up), 3 an output would hold no page and is not written, 4 an output exists (no",
    "--force), nothing read, 5 --status: some page has content, 6 the --resume log is held by",
    "another run (after --lock-timeout), 7 temporary failure (the list of files could not be read,",
    "the results or an output could not be written), 130 cancelled.",
};

// The table of --help: the option column, then from kHelpTextColumn its
// text, wrapped so that no line is longer than kHelpWidth.
constexpr std::size_t kHelpTextColumn = 25;
constexpr std::size_t kHelpWidth = 94;

// Appends text wrapped at spaces into lines that begin at kHelpTextColumn;
// the first goes on the line column began (on a line of its own when column
// leaves no room).
void AppendHelpEntry(const std::string& column, const std::string& text, std::string* help) {
    std::string line = "  " + column;
    // The text needs two spaces between it and the column. With the indent of 2, a column of 21
    // characters still shares its line (23 + 2 = 25), and one of 22 gets a line of its own.
    if (line.size() + 2 > kHelpTextColumn) {
        *help += line + "\n";
        line.clear();
    }
    // Pads the column to where the text begins, or makes a line of 25 spaces when the column has
    // just been written out above.
    line.resize(kHelpTextColumn, ' ');
    std::size_t lineText = 0;  // the characters of text on line
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // A word goes to the next line when it and its space would pass kHelpWidth. The first word
        // of a line is placed whatever its length, so a word of more than 69 characters (94 - 25)
        // sticks out instead of leaving an empty line before it.
        if (lineText > 0 && line.size() + 1 + word.size() > kHelpWidth) {
            *help += line + "\n";
            line.assign(kHelpTextColumn, ' ');
            lineText = 0;
        }
        if (lineText > 0) line += ' ';
        line += word;
        // The extra 1 keeps lineText above zero even after an empty word, which two spaces in a
        // row produce. Only its being zero or not is ever tested.
        lineText += word.size() + 1;
        start = end + 1;
    }
    *help += line + "\n";
}

// The Usage failure of an option that cannot go with --resume: the
// outputs of an earlier run are not there to carry on (a killed run wrote
// none), so they would lack the pages it judged.
// Whether some page output is a PDF file.
bool WritesPdf(const Options& options) {
    // Answered from the options alone, without looking at the inputs: a run with one output per
    // input passes even if no input turns out to be a PDF.
    if (!options.outputDir.empty() || options.inPlace) return true;  // PDF inputs stay PDF
    for (const std::string* output :
         {&options.removeBlank, &options.blankPages, &options.review, &options.splitAtBlank}) {
        // "-" has no ending to tell its format, so it counts as PDF unless --output-format says
        // TIFF. ParseOptions applies the same rule when it sets the decoders' limits; the two have
        // to agree.
        if (*output == encode::kStandardOutput && options.outputFormat != encode::OutputFormat::Tiff) return true;
        if (encode::OutputFormatFromName(*output, encode::OutputRole::Pages) == encode::OutputFormat::Pdf) return true;
    }
    return false;
}

// The page outputs given as standard output ("-").
std::vector<const char*> OutputsToStandardOutput(const Options& options) {
    std::vector<const char*> named;
    // The order here is the order of the result, and so decides which options OutputConflict names
    // in its messages. The names are string literals, so the returned pointers stay valid after
    // the call.
    const std::pair<const char*, const std::string*> outputs[] = {{"--remove-blank", &options.removeBlank},
                                                                  {"--blank-pages", &options.blankPages},
                                                                  {"--review", &options.review}};
    for (const auto& output : outputs)
        if (*output.second == encode::kStandardOutput) named.push_back(output.first);
    return named;
}

// What cannot go together among the outputs of one per input
// (--output-dir, --in-place, --backup), standard output as an output and
// --output-format.
page::Status OutputConflict(const Options& options) {
    // Each check returns at once, so a command line with several conflicts is told only the first.
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    const bool perInput = !options.outputDir.empty() || options.inPlace;
    // Comes before the next check, whose message names only one of --in-place and --output-dir and
    // so relies on their not both being given.
    if (!options.outputDir.empty() && options.inPlace)
        return refused("--output-dir writes each input's pages to a folder, --in-place over the input; give one");
    // Only --remove-blank clashes, since it takes the same pages as the per-input outputs;
    // --blank-pages and --review may still be given beside them.
    if (perInput && !options.removeBlank.empty())
        return refused(std::string(options.inPlace ? "--in-place" : "--output-dir") +
                       " writes the pages that are not blank once per input; not with --remove-blank, which writes "
                       "them all to one file");
    if (!options.backupSuffix.empty() && !options.inPlace)
        return refused("--backup keeps the inputs --in-place replaces; give --in-place too");
    const std::vector<const char*> toStandardOutput = OutputsToStandardOutput(options);
    // With all three outputs set to "-", the message names the first two.
    if (toStandardOutput.size() > 1)
        return refused(std::string(toStandardOutput[0]) + " and " + toStandardOutput[1] +
                       " both name standard output ('-'); it holds one file");
    if (!toStandardOutput.empty() && options.json)
        return refused(std::string(toStandardOutput[0]) +
                       " - writes the file to standard output, where --json writes the results; give the output a "
                       "name");
    // An output with a name takes its format from that name, so --output-format beside only
    // "--remove-blank out.pdf" is refused. --in-place does not count as a use for it either.
    if (options.outputFormat != encode::OutputFormat::Unknown && toStandardOutput.empty() && options.outputDir.empty())
        return refused("--output-format is the format of an output without a name: give --output-dir, or '-' "
                       "(standard output) to --remove-blank, --blank-pages or --review");
    return {};
}

// Refuses every output that is written from judged pages, since a resumed run skips the pages
// already in the log and could not put them there. ParseOptions calls it in place of
// OutputConflict when --resume is given.
page::Status ResumeConflict(const Options& options) {
    const std::pair<const char*, const std::string*> outputs[] = {{"--remove-blank", &options.removeBlank},
                                                                  {"--blank-pages", &options.blankPages},
                                                                  {"--review", &options.review},
                                                                  {"--output-dir", &options.outputDir},
                                                                  {"--split-at-blank", &options.splitAtBlank},
                                                                  {"--explain", &options.explain},
                                                                  {"--report", &options.report}};
    const auto conflict = [](const std::string& option) {
        return page::Status(page::Failure::Usage,
                            "--resume cannot carry on " + option +
                                ": it would lack the pages judged before (only the JSON results are resumed; run " +
                                option + " without --resume)");
    };
    for (const auto& output : outputs)
        if (!output.second->empty()) return conflict(output.first);
    // Stands apart from the table above because it is a flag, with no string whose emptiness could
    // be tested.
    if (options.inPlace) return conflict("--in-place");
    // A killed run's front without its back is judged again with it only
    // within one file; the log cannot tell across files.
    if (options.duplex && options.prepare.showThrough)
        return page::Status(page::Failure::Usage,
                            "--resume cannot carry on --duplex with --prepare=...showthrough: a back in another file "
                            "than its front might be prepared without it");
    return {};
}

// The Usage failure of a --join that lacks its list or logs, or asks for
// what only a run that judges does.
page::Status JoinConflict(const Options& options) {
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    // In a join, filesFrom lists the job's files and inputs holds the logs. Both are required, and
    // they are checked before the options that do not fit a join.
    if (options.filesFrom.empty()) return refused("--join checks the logs against the job's list: give --files-from");
    if (options.inputs.empty()) return refused("--join needs the logs to join");
    // Reduces each option to whether it was given: strings by not being empty, the shard by a
    // count other than 0. The first one given, in this order, is named in the failure.
    const std::pair<const char*, bool> judging[] = {{"--resume", !options.resume.empty()},
                                                    {"--shard", options.shard.count != 0},
                                                    {"--remove-blank", !options.removeBlank.empty()},
                                                    {"--blank-pages", !options.blankPages.empty()},
                                                    {"--review", !options.review.empty()},
                                                    {"--split-at-blank", !options.splitAtBlank.empty()},
                                                    {"--duplex", options.duplex},
                                                    {"--explain", !options.explain.empty()},
                                                    {"--report", !options.report.empty()},
                                                    {"--output-dir", !options.outputDir.empty()},
                                                    {"--in-place", options.inPlace}};
    for (const auto& option : judging)
        if (option.second)
            return refused(std::string("--join judges nothing; ") + option.first + " goes with a run that judges");
    return {};
}

// The Usage failure of an option that cannot go with --decisions, which
// judges nothing: the options that draw or resume a judging, and the engine
// script (how pages are prepared for judging, --prepare and --sensitive,
// on by default, has nothing to change there).
page::Status DecisionsConflict(const Options& options) {
    // Only these four are refused. The page outputs stay allowed, as --decisions exists to write
    // them from verdicts already reached.
    const std::pair<const char*, bool> judging[] = {{"--resume", !options.resume.empty()},
                                                    {"--report", !options.report.empty()},
                                                    {"--explain", !options.explain.empty()},
                                                    {"--script", !options.script.empty()}};
    for (const auto& [name, given] : judging)
        if (given)
            return page::Status(page::Failure::Usage, std::string("--decisions judges no page: ") + name +
                                                          " cannot go with it (run it without --decisions)");
    return {};
}

}  // namespace

// Works in three stages: one pass over the arguments fills Options through the table's setters,
// then the combinations are checked, then settings that follow from others are derived. The checks
// wait for the whole pass because options may come in any order. The first failure ends the parse,
// and no partly filled Options is returned.
ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" (standard input) and an empty argument are shorter than 2 and so count as
        // inputs. After "--" everything does, even a second "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        OptionUse use;
        use.name = argument;
        const std::size_t equals = argument.find('=');
        // Only long options are split, and at the first '=': "--name=a=b" has the value "a=b". A
        // short option with '=' is looked up as a whole. hasValue records that '=' was there, even
        // with nothing after it.
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            use.name = argument.substr(0, equals);
            use.value = argument.substr(equals + 1);
            use.hasValue = true;
        }
        const OptionDefinition* option = FindOption(use.name);
        if (option == nullptr) {
            // The nearest name only feeds the hint in the message; the option is refused either
            // way, never replaced by the guess.
            const std::string nearest = NearestOption(use.name);
            return refused("unknown option " + use.name + (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
        }
        switch (option->form) {
            case ValueForm::None:
                // Tests hasValue and not the value's text, so a flag followed by a bare '=' is
                // refused as well.
                if (use.hasValue) return refused(use.name + " takes no value");
                break;
            case ValueForm::Separate:
                // Takes the next argument whatever it begins with, so "-" can be a value, but so
                // can another option's name. Advancing i keeps the loop from reading the value
                // again as an input or option.
                if (!use.hasValue && i + 1 < arguments.size()) {
                    use.value = arguments[++i];
                    use.hasValue = true;
                }
                // Covers both an option at the end of the line and "--name=". Options uses the
                // empty string for "not given", so an empty value would pass unnoticed through the
                // checks below.
                if (use.value.empty()) return refused(use.name + " needs a value");
                break;
            case ValueForm::AfterEquals:
                // The next argument is only shown to the setter. Since i does not advance, it is
                // still read as an input or option of its own on the next turn.
                if (i + 1 < arguments.size()) use.next = &arguments[i + 1];
                break;
        }
        // The setter interprets the value and stores it in options; its own failure is passed on
        // unchanged.
        page::Status set = option->set(use, &options);
        if (!set.ok()) return set;
    }
    // A join leaves here, before the checks and derived settings below, which concern runs that
    // judge pages or write them out. With --help or --version its lists and logs need not be
    // given.
    if (options.join && !options.help && !options.version) {
        if (page::Status conflict = JoinConflict(options); !conflict.ok()) return conflict;
        return options;
    }
    if (options.shards != 0) return refused("--shards tells --join the shard count of its logs; give --join too");
    // Lists given by --files-from are enough without a FILE; they are not read here, so an empty
    // list goes unnoticed at this point.
    if (!options.help && !options.version && options.inputs.empty() && options.filesFrom.empty())
        return refused("no input files");
    // Runs before the --resume checks, so --decisions together with --resume is reported as a
    // conflict of --decisions.
    if (!options.decisions.empty()) {
        page::Status conflict = DecisionsConflict(options);
        if (!conflict.ok()) return conflict;
    }
    // Both options depend on the order of pages across all inputs, which one shard does not see.
    // When both are given, the message names --duplex.
    if (options.shard.count != 0 && (options.duplex || !options.splitAtBlank.empty()))
        return refused(
            std::string(options.duplex ? "--duplex counts the sheets" : "--split-at-blank finds the documents") +
            " over all the inputs in order, and a shard (--shard) holds only some of them");
    // One chain, of which at most one branch acts. Without --resume, the conflicts between outputs
    // are looked for first; the later branches then refuse options that have nothing to act on.
    if (!options.resume.empty()) {
        page::Status conflict = ResumeConflict(options);
        if (!conflict.ok()) return conflict;
    } else if (page::Status conflict = OutputConflict(options); !conflict.ok()) {
        return conflict;
    } else if (options.keepUncertain && options.removeBlank.empty() && options.outputDir.empty() && !options.inPlace) {
        // Reached only when no output takes the pages that are not blank: --output-dir and
        // --in-place would do as well as --remove-blank.
        return refused("--keep-uncertain keeps pages in the --remove-blank output; give --remove-blank too");
    } else if (options.removeBlankBacks && options.removeBlank.empty() && options.blankPages.empty() &&
               options.splitAtBlank.empty() && options.outputDir.empty() && !options.inPlace) {
        return refused("--remove-blank-backs keeps blank fronts in the --remove-blank output (and out of "
                       "--blank-pages and of --split-at-blank's separators); give one of them too");
    } else if (options.linearize && !WritesPdf(options)) {
        return refused("--linearize writes PDF outputs linearized; give --remove-blank, --blank-pages, --review or "
                       "--split-at-blank with a name ending in .pdf");
    } else if (!options.explainPages.empty() && options.explain.empty()) {
        return refused("--explain-pages chooses the pages of --explain; give --explain too");
    } else if (options.lockTimeoutGiven) {
        // No test of resume is needed here, because the chain comes this far only when it is
        // empty.
        return refused("--lock-timeout waits for the --resume log; give --resume too");
    }
    // Switching on JSON here cannot clash with a page output on standard output, since
    // ResumeConflict has already refused --remove-blank, --blank-pages and --review.
    if (!options.resume.empty()) options.json = true;  // the log holds JSON Lines
    // A PDF output stores a JPEG input's own bytes, a TIFF output a TIFF
    // input's strips as stored: the decoders keep them.
    if (!options.outputDir.empty() || options.inPlace) {
        options.limits.keepTiffData = true;  // TIFF inputs stay TIFF
        // This assigns, while the loop below only turns flags on, so it has to come first. With
        // --output-dir, --output-format for TIFF and "--blank-pages x.pdf", it stores false and
        // the loop then sets true for the PDF; the other way round, the PDF's need would be lost.
        options.limits.keepJpegBytes = options.outputFormat != encode::OutputFormat::Tiff;
    }
    for (const std::string* output :
         {&options.removeBlank, &options.blankPages, &options.review, &options.splitAtBlank}) {
        // Standard output falls back to PDF unless TIFF was asked for; a named output goes by its
        // name.
        const encode::OutputFormat format = *output == encode::kStandardOutput
                                                ? (options.outputFormat == encode::OutputFormat::Tiff
                                                       ? encode::OutputFormat::Tiff
                                                       : encode::OutputFormat::Pdf)
                                                : encode::OutputFormatFromName(*output, encode::OutputRole::Pages);
        // The flags add up over the outputs: one PDF and one TIFF output make the decoders keep
        // both kinds of data.
        if (format == encode::OutputFormat::Pdf) options.limits.keepJpegBytes = true;
        if (format == encode::OutputFormat::Tiff) options.limits.keepTiffData = true;
    }
    return options;
}

page::Status PrepareListMistaken(const Options& options, bool exists) {
    // The caller looks for the file and passes the answer in exists, so nothing here touches the
    // file system. ParseOptions does not call this; without the call, a mistaken list is treated
    // like any other input.
    if (options.inputLikeSteps.empty() || exists) return {};
    return page::Status(page::Failure::Usage, options.inputLikeSteps +
                                                  ": there is no such file; the steps of --prepare come after '=': "
                                                  "--prepare=" +
                                                  options.inputLikeSteps);
}

page::Status ParsePageList(const std::string& text, std::vector<PageRange>* ranges) {
    // Collected apart and moved to ranges only once the whole list is good, so a failure leaves
    // the caller's vector as it was and a success replaces what it held.
    std::vector<PageRange> parsed;
    std::size_t start = 0;
    // The bound is <= so that a trailing comma is noticed: for "1," start becomes 2, the text's
    // size, and the empty entry there is refused. Empty text fails the same way.
    while (start <= text.size()) {
        // The min turns "no more commas" into the end of the text. In "1,3-5" the second entry
        // ends at 5, start becomes 6 and the loop ends.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // A single page becomes a range onto itself. Only the first dash splits, so "1-2-3" leaves
        // "2-3" as the last page, which ParseCount refuses, as it does the empty side of "3-" or
        // "-5".
        const std::string first = item.substr(0, dash),
                          last = dash == std::string::npos ? first : item.substr(dash + 1);
        std::uint64_t from = 0, to = 0;
        // Keeps both numbers within 32 bits, so the casts into PageRange lose nothing.
        constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
        if (item.empty()) return page::Status(page::Failure::Usage, "an empty entry in '" + text + "'");
        if (!ParseCount(first, kLargest, &from) || !ParseCount(last, kLargest, &to))
            return page::Status(page::Failure::Usage,
                                "'" + item + "' is not a page number from 1 or a range such as 3-5");
        if (from > to) return page::Status(page::Failure::Usage, "the range '" + item + "' ends before it begins");
        // Ranges stay in the order given, neither sorted nor merged; "3-5,4" yields two entries
        // that overlap.
        parsed.push_back(PageRange{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)});
        start = comma + 1;
    }
    *ranges = std::move(parsed);
    return {};
}

std::string UsageText() {
    std::string text;
    for (const char* line : kUsageHead) text += std::string(line) + "\n";
    text += "\nOptions:\n";
    // An option with several forms gets one entry for each, in the table's order, so an option
    // added to the table shows up in the help without a change here.
    for (const OptionDefinition& option : OptionTable())
        for (const OptionForm& form : option.forms) AppendHelpEntry(OptionColumn(option, form), form.help, &text);
    text += "\n";
    for (const char* line : kUsageTail) text += std::string(line) + "\n";
    return text;
}

}  // namespace blankpage::cli
