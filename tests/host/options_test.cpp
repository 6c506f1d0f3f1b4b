// The option table and what is made of it, without running blankpage: the
// parser (every option's value and errors, a table of cases; every option of
// the table must have one), the nearest option of a mistyped name, the
// --help table, and the manual's roff. The completion runs in bash in
// completion_test.sh, the manual page in man in manual_test.sh.
#include "host/cli/exit_status.h"
#include "host/cli/option_completion.h"
#include "host/cli/option_manual.h"
#include "host/cli/option_table.h"
#include "host/cli/options.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace blankpage::cli {
namespace {

// One command line and what the parser must make of it. A row either names its error and has
// nullptr as check, or has an empty error and a check of the options that were set.
struct ParseCase {
    // The words as the parser gets them, without the program's name in front.
    std::vector<std::string> arguments;
    // The usage error, exactly; "" when the line is understood and check holds.
    std::string error;
    // Looks only at the fields the row is about. It is empty in the rows with an error, where
    // there are no options to look at.
    std::function<bool(const Options&)> check;
};

// Lets a check write the wanted list in braces, as in Is(o.inputs, {"a.tif"}). A braced list
// cannot stand on the right of ==, but it converts to the vector a parameter asks for.
bool Is(const std::vector<std::string>& got, const std::vector<std::string>& wanted) { return got == wanted; }

// The table that two tests share: one parses each row, the other searches the rows for each option
// of OptionTable(). A new option therefore needs a row here that gives it, and at least one such
// row without an error. Each row is parsed by itself, so the order of the rows carries no meaning,
// while the order of words within a row often does: --no-prepare followed by --prepare restores
// the default steps, and --prepare=holes followed by --no-prepare leaves none.
const std::vector<ParseCase>& ParseCases() {
    using O = const Options&;
    // Built on the first call and kept for the later ones. Sizes are checked by their value in
    // bytes: 512M must give 512 << 20, which is 536870912, and 1GiB must give 1 << 30. For
    // --page-timeout both 0 and none are stored as 0, meaning no limit, while --lock-timeout takes
    // 0 as a real wait of no time and refuses none of the range up to 86400. Error texts are
    // written out whole, so rewording a message in the parser means changing its row.
    static const std::vector<ParseCase> cases = {
        // Flags, long and short.
        {{"--json", "a.tif"}, "", [](O o) { return o.json && Is(o.inputs, {"a.tif"}); }},
        {{"-q", "a.tif"}, "", [](O o) { return o.quiet; }},
        {{"--quiet", "a.tif"}, "", [](O o) { return o.quiet; }},
        {{"--verbose", "a.tif"}, "", [](O o) { return o.verbose && !o.quiet; }},
        {{"-f", "a.tif"}, "", [](O o) { return o.force; }},
        {{"--force", "a.tif"}, "", [](O o) { return o.force; }},
        {{"-h"}, "", [](O o) { return o.help && o.inputs.empty(); }},
        {{"--help"}, "", [](O o) { return o.help; }},
        {{"--version"}, "", [](O o) { return o.version; }},
        {{"--skip-unreadable", "a.tif"}, "", [](O o) { return o.skipUnreadable; }},
        {{"--status", "a.tif"}, "", [](O o) { return o.statusVerdict && !o.json; }},
        {{"a.tif"}, "", [](O o) { return !o.statusVerdict; }},
        {{"--json=yes", "a.tif"}, "--json takes no value", nullptr},
        // Outputs; a PDF output keeps JPEG bytes, a TIFF output TIFF pages as stored.
        {{"--remove-blank", "out.pdf", "a.tif"},
         "",
         [](O o) { return o.removeBlank == "out.pdf" && o.limits.keepJpegBytes && !o.limits.keepTiffData; }},
        {{"--remove-blank=out.tif", "a.tif"},
         "",
         [](O o) { return o.removeBlank == "out.tif" && !o.limits.keepJpegBytes && o.limits.keepTiffData; }},
        {{"--blank-pages", "b.tif", "a.tif"}, "", [](O o) { return o.blankPages == "b.tif" && o.limits.keepTiffData; }},
        {{"--review", "u.pdf", "a.tif"}, "", [](O o) { return o.review == "u.pdf" && o.limits.keepJpegBytes; }},
        {{"--report", "r.html", "a.tif"}, "", [](O o) { return o.report == "r.html"; }},
        {{"--explain", "x.png", "a.tif"}, "", [](O o) { return o.explain == "x.png"; }},
        {{"--remove-blank"}, "--remove-blank needs a value", nullptr},
        {{"--remove-blank=", "a.tif"}, "--remove-blank needs a value", nullptr},
        // A value is the next argument, whatever it looks like.
        {{"--remove-blank", "--json", "a.tif"}, "", [](O o) { return o.removeBlank == "--json" && !o.json; }},
        {{"--keep-uncertain", "--remove-blank", "o.tif", "a.tif"}, "", [](O o) { return o.keepUncertain; }},
        {{"--keep-uncertain", "a.tif"},
         "--keep-uncertain keeps pages in the --remove-blank output; give --remove-blank too",
         nullptr},
        // Pictures.
        {{"--explain-pages", "1,3-5", "--explain", "d/", "a.tif"},
         "",
         [](O o) {
             // A single page becomes a range that begins and ends on it, so "1,3-5" gives two
             // ranges, 1 to 1 and 3 to 5, in the order written.
             return o.explainPages.size() == 2 && o.explainPages[0].first == 1 && o.explainPages[0].last == 1 &&
                    o.explainPages[1].first == 3 && o.explainPages[1].last == 5;
         }},
        {{"--explain-pages", "3-1", "--explain", "d/", "a.tif"},
         "--explain-pages needs page numbers such as 1,3-5: the range '3-1' ends before it begins",
         nullptr},
        {{"--explain-pages", "1", "a.tif"},
         "--explain-pages chooses the pages of --explain; give --explain too",
         nullptr},
        {{"--linearize", "--remove-blank", "o.pdf", "a.tif"}, "", [](O o) { return o.linearize; }},
        {{"--linearize", "--blank-pages", "b.PDF", "a.tif"}, "", [](O o) { return o.linearize; }},
        {{"--linearize", "--remove-blank", "o.tif", "a.tif"},
         "--linearize writes PDF outputs linearized; give --remove-blank, --blank-pages, --review or "
         "--split-at-blank with a name ending in .pdf",
         nullptr},
        {{"--linearize", "--split-at-blank", "d-{n}.pdf", "a.tif"}, "", [](O o) { return o.linearize; }},
        // Duplex stacks and separators.
        {{"--duplex", "a.tif"}, "", [](O o) { return o.duplex && !o.removeBlankBacks; }},
        {{"--remove-blank-backs", "--remove-blank", "o.tif", "a.tif"},
         "",
         [](O o) { return o.removeBlankBacks && o.duplex; }},
        {{"--remove-blank-backs", "a.tif"},
         "--remove-blank-backs keeps blank fronts in the --remove-blank output (and out of --blank-pages and of "
         "--split-at-blank's separators); give one of them too",
         nullptr},
        {{"--split-at-blank", "{stem}-{n:03}.tif", "a.tif"},
         "",
         [](O o) { return o.splitAtBlank == "{stem}-{n:03}.tif" && o.limits.keepTiffData; }},
        {{"--duplex", "--shard", "1/2", "a.tif"},
         "--duplex counts the sheets over all the inputs in order, and a shard (--shard) holds only some of them",
         nullptr},
        {{"--split-at-blank", "d-{n}.pdf", "--shard", "2/2", "a.tif"},
         "--split-at-blank finds the documents over all the inputs in order, and a shard (--shard) holds only some "
         "of them",
         nullptr},
        {{"--duplex", "--prepare=showthrough", "--resume", "r.jsonl", "a.tif"},
         "--resume cannot carry on --duplex with --prepare=...showthrough: a back in another file than its front "
         "might be prepared without it",
         nullptr},
        {{"--duplex", "--resume", "r.jsonl", "a.tif"}, "", [](O o) { return o.duplex && o.json; }},
        {{"--split-at-blank", "d-{n}.pdf", "--resume", "r.jsonl", "a.tif"},
         "--resume cannot carry on --split-at-blank: it would lack the pages judged before (only the JSON results "
         "are resumed; run --split-at-blank without --resume)",
         nullptr},
        {{"--password-file", "pw.txt", "a.pdf"}, "", [](O o) { return o.passwordFile == "pw.txt"; }},
        {{"--password-file=pw.txt", "a.pdf"}, "", [](O o) { return o.passwordFile == "pw.txt"; }},
        {{"--password-file"}, "--password-file needs a value", nullptr},
        {{"--explain-scale", "0.25", "a.tif"}, "", [](O o) { return o.explainScale == 0.25; }},
        {{"--explain-scale", "2", "a.tif"},
         "--explain-scale needs a number above 0 and at most 1 (0.5: half), not '2'",
         nullptr},
        // Preparation: the default steps unless told otherwise; the list after "=" only.
        {{"a.tif"}, "", [](O o) { return o.prepare == prepare::DefaultPrepareSteps(); }},
        {{"--prepare=none", "a.tif"}, "", [](O o) { return !o.prepare.Any(); }},
        {{"--prepare= none ", "a.tif"}, "", [](O o) { return !o.prepare.Any(); }},
        {{"--no-prepare", "a.tif"}, "", [](O o) { return !o.prepare.Any() && Is(o.inputs, {"a.tif"}); }},
        {{"--no-prepare", "--prepare", "a.tif"}, "", [](O o) { return o.prepare == prepare::DefaultPrepareSteps(); }},
        {{"--prepare=holes", "--no-prepare", "a.tif"}, "", [](O o) { return !o.prepare.Any(); }},
        {{"--no-prepare=yes", "a.tif"}, "--no-prepare takes no value", nullptr},
        {{"--prepare=none,holes", "a.tif"},
         "--prepare: unknown preparation step 'none' (the steps are holes, borders, margins, paper, showthrough, "
         "faint)",
         nullptr},
        {{"--prepare", "a.tif"},
         "",
         [](O o) { return o.prepare == prepare::DefaultPrepareSteps() && o.inputLikeSteps.empty(); }},
        {{"--prepare", "holes"},
         "",
         [](O o) {
             // The steps of --prepare are read only after "=". A word that follows after a space
             // is an input, even when it is the name of a step, so the default steps stay and
             // "holes" lands in inputs. The parser also notes such a word in inputLikeSteps, which
             // stays empty for an ordinary name such as a.tif.
             return o.prepare == prepare::DefaultPrepareSteps() && o.inputLikeSteps == "holes" &&
                    Is(o.inputs, {"holes"});
         }},
        {{"--prepare=holes,paper", "a.tif"},
         "",
         [](O o) { return prepare::PrepareStepsText(o.prepare) == "holes,paper" && o.inputLikeSteps.empty(); }},
        {{"--prepare=", "a.tif"},
         "--prepare= needs the names of steps after '=' (the steps are holes, borders, margins, paper, showthrough, "
         "faint); "
         "--prepare alone runs holes,borders,margins,paper",
         nullptr},
        {{"--prepare=nope", "a.tif"},
         "--prepare: unknown preparation step 'nope' (the steps are holes, borders, margins, paper, showthrough, "
         "faint)",
         nullptr},
        {{"--prepare=faint", "a.tif"}, "", [](O o) { return prepare::PrepareStepsText(o.prepare) == "faint"; }},
        // --sensitive is a flag; the run's plan adds faint to the steps (run_plan_test).
        {{"--sensitive", "a.tif"}, "", [](O o) { return o.sensitive && o.prepare == prepare::DefaultPrepareSteps(); }},
        {{"--sensitive", "--prepare=holes", "a.tif"},
         "",
         [](O o) { return o.sensitive && prepare::PrepareStepsText(o.prepare) == "holes"; }},
        {{"--sensitive=yes", "a.tif"}, "--sensitive takes no value", nullptr},
        // Processes, script and module.
        {{"--jobs", "4", "a.tif"}, "", [](O o) { return o.jobs == 4; }},
        {{"-j", "2", "a.tif"}, "", [](O o) { return o.jobs == 2; }},
        {{"--jobs=0", "a.tif"}, "--jobs needs a whole number of worker processes from 1 to 1024, not '0'", nullptr},
        {{"-j", "x", "a.tif"}, "--jobs needs a whole number of worker processes from 1 to 1024, not 'x'", nullptr},
        {{"-j"}, "-j needs a value", nullptr},
        {{"--script", "s.lua", "a.tif"}, "", [](O o) { return o.script == "s.lua"; }},
        {{"--module", "m.so", "a.tif"}, "", [](O o) { return o.module == "m.so"; }},
        // Limits.
        {{"--dpi=600", "a.tif"}, "", [](O o) { return o.limits.resolution == 600; }},
        {{"--dpi", "0", "a.tif"}, "--dpi needs a whole number from 1 to 1000000, not '0'", nullptr},
        {{"--max-pixels", "1000", "a.tif"}, "", [](O o) { return o.limits.maxPixels == 1000; }},
        {{"--max-pixels", "x", "a.tif"},
         "--max-pixels needs a whole number from 1 to 18446744073709551615, not 'x'",
         nullptr},
        {{"--max-memory", "512M", "a.tif"}, "", [](O o) { return o.maxMemoryBytes == std::uint64_t{512} << 20; }},
        {{"--max-memory", "2X", "a.tif"},
         "--max-memory needs a size in bytes, with K, M, G or T if wanted (e.g. 2G), not '2X'",
         nullptr},
        {{"--script-memory", "1GiB", "a.tif"}, "", [](O o) { return o.scriptMemoryBytes == std::uint64_t{1} << 30; }},
        {{"--script-memory", "0", "a.tif"},
         "--script-memory needs a size in bytes, with K, M, G or T if wanted (e.g. 512M), not '0'",
         nullptr},
        {{"--script-timeout", "2.5", "a.tif"}, "", [](O o) { return o.scriptTimeoutSeconds == 2.5; }},
        {{"--script-timeout", "86401", "a.tif"},
         "--script-timeout needs a number of seconds above 0 and at most 86400, not '86401'",
         nullptr},
        {{"--allow-c-modules", "a.tif"}, "", [](O o) { return o.allowCModules; }},
        {{"a.tif"}, "", [](O o) { return !o.allowCModules; }},
        {{"--allow-c-modules=yes", "a.tif"}, "--allow-c-modules takes no value", nullptr},
        {{"a.tif"}, "", [](O o) { return o.pageTimeoutSeconds == 120; }},
        {{"--page-timeout", "2.5", "a.tif"}, "", [](O o) { return o.pageTimeoutSeconds == 2.5; }},
        {{"--page-timeout=none", "a.tif"}, "", [](O o) { return o.pageTimeoutSeconds == 0; }},
        {{"--page-timeout", "0", "a.tif"}, "", [](O o) { return o.pageTimeoutSeconds == 0; }},
        {{"--page-timeout", "-1", "a.tif"},
         "--page-timeout needs a number of seconds above 0 and at most 86400, or 0 or none for no limit, not '-1'",
         nullptr},
        {{"--page-timeout", "never", "a.tif"},
         "--page-timeout needs a number of seconds above 0 and at most 86400, or 0 or none for no limit, not 'never'",
         nullptr},
        // Many machines.
        {{"--files-from", "list", "--files-from=-"},
         "",
         [](O o) {
             // The option may be given more than once, with a space or with "=", and the values
             // are kept in order. "-" is stored as it stands. A list also takes the place of
             // inputs: the line is accepted though it names no file.
             return Is(o.filesFrom, {"list", "-"}) && o.inputs.empty();
         }},
        {{"--recursive", "scans/"}, "", [](O o) { return o.recursive && Is(o.inputs, {"scans/"}); }},
        {{"-r", "scans/", "-"},
         "",
         [](O o) {
             // A lone "-" is an input and not an option, and it keeps its place among the others.
             // The short form must set the same field as --recursive.
             return o.recursive && Is(o.inputs, {"scans/", "-"});
         }},
        {{"--recursive=yes", "scans/"}, "--recursive takes no value", nullptr},
        {{"-"}, "", [](O o) { return !o.recursive && Is(o.inputs, {"-"}); }},
        {{"--shard", "2/3", "a.tif"}, "", [](O o) { return o.shard.index == 2 && o.shard.count == 3; }},
        {{"--shard", "4/3", "a.tif"},
         "--shard 4/3: there is no shard 4 of 3 (shards are numbered from 1 to 3)",
         nullptr},
        {{"--resume", "r.jsonl", "a.tif"}, "", [](O o) { return o.resume == "r.jsonl" && o.json; }},
        // --decisions: the outputs from verdicts decided before; nothing that judges with it.
        {{"--decisions", "d.jsonl", "--remove-blank", "o.pdf", "a.tif"},
         "",
         [](O o) { return o.decisions == "d.jsonl" && o.removeBlank == "o.pdf"; }},
        {{"--decisions", "-", "a.tif"}, "--decisions needs the name of a file, not standard input ('-')", nullptr},
        {{"--decisions", "d.jsonl", "--resume", "r.jsonl", "a.tif"},
         "--decisions judges no page: --resume cannot go with it (run it without --decisions)",
         nullptr},
        {{"--decisions", "d.jsonl", "--report", "r.html", "a.tif"},
         "--decisions judges no page: --report cannot go with it (run it without --decisions)",
         nullptr},
        {{"--decisions", "d.jsonl", "--script", "s.lua", "a.tif"},
         "--decisions judges no page: --script cannot go with it (run it without --decisions)",
         nullptr},
        // How pages are prepared for judging changes nothing there (on by default).
        {{"--decisions", "d.jsonl", "--prepare=none", "--sensitive", "a.tif"},
         "",
         [](O o) { return o.decisions == "d.jsonl" && o.sensitive; }},
        // --lock-timeout: seconds from 0 (give up at once) to a day; default 30; only with --resume.
        {{"--resume", "r.jsonl", "a.tif"}, "", [](O o) { return o.lockTimeoutSeconds == 30; }},
        {{"--resume", "r.jsonl", "--lock-timeout", "1.5", "a.tif"},
         "",
         [](O o) { return o.lockTimeoutSeconds == 1.5; }},
        {{"--resume", "r.jsonl", "--lock-timeout=0", "a.tif"}, "", [](O o) { return o.lockTimeoutSeconds == 0; }},
        {{"--resume", "r.jsonl", "--lock-timeout", "-1", "a.tif"},
         "--lock-timeout needs a number of seconds from 0 to 86400, not '-1'",
         nullptr},
        {{"--resume", "r.jsonl", "--lock-timeout", "86401", "a.tif"},
         "--lock-timeout needs a number of seconds from 0 to 86400, not '86401'",
         nullptr},
        {{"--lock-timeout", "5", "a.tif"}, "--lock-timeout waits for the --resume log; give --resume too", nullptr},
        {{"--resume", "-", "a.tif"},
         "--resume needs the name of a file to append to, not standard output ('-')",
         nullptr},
        {{"--resume", "r.jsonl", "--report", "r.html", "a.tif"},
         "--resume cannot carry on --report: it would lack the pages judged before (only the JSON results are "
         "resumed; run --report without --resume)",
         nullptr},
        // One output per input, standard output as an output, the format of an unnamed output.
        {{"--output-dir", "out", "a.tif", "b.png"},
         "",
         [](O o) { return o.outputDir == "out" && !o.inPlace && o.limits.keepTiffData && o.limits.keepJpegBytes; }},
        {{"--output-dir", "out", "--output-format", "tiff", "a.png"},
         "",
         [](O o) { return o.outputFormat == encode::OutputFormat::Tiff && !o.limits.keepJpegBytes; }},
        {{"--in-place", "--backup", ".orig", "a.pdf"},
         "",
         [](O o) { return o.inPlace && o.backupSuffix == ".orig" && o.limits.keepTiffData; }},
        {{"--in-place", "--output-dir", "out", "a.pdf"},
         "--output-dir writes each input's pages to a folder, --in-place over the input; give one",
         nullptr},
        {{"--in-place", "--remove-blank", "k.pdf", "a.pdf"},
         "--in-place writes the pages that are not blank once per input; not with --remove-blank, which writes them "
         "all to one file",
         nullptr},
        {{"--backup", ".orig", "a.pdf"}, "--backup keeps the inputs --in-place replaces; give --in-place too", nullptr},
        {{"--in-place", "--backup", "old/x", "a.pdf"},
         "--backup takes a suffix of the input's name, without '/', not 'old/x'",
         nullptr},
        {{"--in-place", "--keep-uncertain", "a.pdf"}, "", [](O o) { return o.keepUncertain; }},
        {{"--output-dir", "out", "--remove-blank-backs", "a.pdf"}, "", [](O o) { return o.removeBlankBacks; }},
        {{"--remove-blank", "-", "a.tif"},
         "",
         [](O o) { return o.removeBlank == "-" && o.limits.keepJpegBytes && !o.limits.keepTiffData; }},
        {{"--blank-pages", "-", "--output-format=tiff", "a.tif"},
         "",
         [](O o) { return o.blankPages == "-" && o.limits.keepTiffData && !o.limits.keepJpegBytes; }},
        {{"--remove-blank", "-", "--blank-pages", "-", "a.tif"},
         "--remove-blank and --blank-pages both name standard output ('-'); it holds one file",
         nullptr},
        {{"--remove-blank", "-", "--json", "a.tif"},
         "--remove-blank - writes the file to standard output, where --json writes the results; give the output a "
         "name",
         nullptr},
        {{"--output-format", "tiff", "a.tif"},
         "--output-format is the format of an output without a name: give --output-dir, or '-' (standard output) to "
         "--remove-blank, --blank-pages or --review",
         nullptr},
        {{"--output-format", "png", "a.tif"}, "--output-format takes pdf or tiff, not 'png'", nullptr},
        {{"--resume", "r.jsonl", "--in-place", "a.tif"},
         "--resume cannot carry on --in-place: it would lack the pages judged before (only the JSON results are "
         "resumed; run --in-place without --resume)",
         nullptr},
        {{"--linearize", "--output-dir", "out", "a.pdf"}, "", [](O o) { return o.linearize; }},
        {{"--join", "--files-from", "all.list", "--shards", "64", "s1.jsonl", "s2.jsonl"},
         "",
         [](O o) {
             // With --join the plain arguments are the logs and still arrive in inputs, in order;
             // the job's list goes to filesFrom as in any other run. A join without --files-from,
             // or without a log, is an error in the rows that follow.
             return o.join && o.shards == 64 && Is(o.inputs, {"s1.jsonl", "s2.jsonl"}) && Is(o.filesFrom, {"all.list"});
         }},
        {{"--join", "s1.jsonl"}, "--join checks the logs against the job's list: give --files-from", nullptr},
        {{"--join", "--files-from", "all.list", "--in-place", "s1.jsonl"},
         "--join judges nothing; --in-place goes with a run that judges",
         nullptr},
        {{"--join", "--files-from", "all.list"}, "--join needs the logs to join", nullptr},
        {{"--join", "--files-from", "all.list", "--resume", "r.jsonl", "s1.jsonl"},
         "--join judges nothing; --resume goes with a run that judges",
         nullptr},
        {{"--join", "--files-from", "all.list", "--duplex", "s1.jsonl"},
         "--join judges nothing; --duplex goes with a run that judges",
         nullptr},
        {{"--shards", "0", "--join", "--files-from", "all.list", "s1.jsonl"},
         "--shards needs a whole number of shards from 1 to 1000000, not '0'",
         nullptr},
        {{"--shards", "8", "a.tif"}, "--shards tells --join the shard count of its logs; give --join too", nullptr},
        // Files: "-" and anything after "--" are inputs; none is an error.
        {{"-", "--", "--json", "-q"},
         "",
         [](O o) {
             // After "--" each word is an input whatever it looks like, so the json flag stays
             // unset here. The "-" in front of it is an input by itself and does not end the
             // options.
             return Is(o.inputs, {"-", "--json", "-q"}) && !o.json;
         }},
        {{}, "no input files", nullptr},
        // Unknown options, and the nearest known one when it is close.
        {{"--frobnicate", "a.tif"}, "unknown option --frobnicate", nullptr},
        {{"--remove-blanks", "o.pdf"}, "unknown option --remove-blanks (did you mean --remove-blank?)", nullptr},
        {{"--jsno"}, "unknown option --jsno (did you mean --json?)", nullptr},
        {{"--dip=300"}, "unknown option --dip (did you mean --dpi?)", nullptr},
        {{"-json"}, "unknown option -json (did you mean --json?)", nullptr},
        {{"--explain-p", "1"}, "unknown option --explain-p (did you mean --explain-pages?)", nullptr},
        {{"--ex"}, "unknown option --ex", nullptr},
        {{"-x"}, "unknown option -x", nullptr},
        {{"-q=1"}, "unknown option -q=1", nullptr},
        {{"--=x"}, "unknown option --", nullptr},
    };
    // The reference stays valid until the program ends, since the table is static; callers can
    // loop over it without a copy.
    return cases;
}

// Puts a command line into one string for the trace of a failed row. The row without arguments
// shows as "(none)", since an empty trace would not tell which row it was.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    // The separator depends on what has been collected so far, so no space stands before the first
    // word.
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text.empty() ? "(none)" : text;
}

// Parses each row and compares the message, then looks at the options of the rows that must be
// accepted.
TEST(OptionParser, ReadsEveryOptionAndSaysWhatIsWrong) {
    for (const ParseCase& c : ParseCases()) {
        // The rows share one loop in one test, so the command line in the trace is what tells
        // which of them failed.
        SCOPED_TRACE(Joined(c.arguments));
        const ParseResult parsed = ParseOptions(c.arguments);
        // The whole message must match, and an accepted line must have an empty one. The rows pin
        // small differences: "-j x" is reported under the long name --jobs, while "-j" without a
        // value is reported as typed. An unknown "--dip=300" is named without its value, but
        // "-q=1" is named whole, because a short option has no form with "=".
        EXPECT_EQ(parsed.status().message(), c.error);
        // Both conditions are needed: a refused line has no options to hand out, and calling an
        // empty std::function throws.
        if (c.error.empty() && c.check) {
            EXPECT_TRUE(c.check(parsed.value()));
        }
    }
}

// Checks that each entry of the option table is consistent in itself and that ParseCases() covers
// it. The help, the manual and the completion are made from the same table, so a gap in an entry
// would show in all three.
TEST(OptionTable, EveryOptionIsWholeAndHasItsParseCases) {
    for (const OptionDefinition& option : OptionTable()) {
        SCOPED_TRACE(option.longName);
        EXPECT_EQ(option.longName.compare(0, 2, "--"), 0);
        // A short name may be missing; when there is one, it is a dash and a single character.
        EXPECT_TRUE(option.shortName.empty() || (option.shortName.size() == 2 && option.shortName[0] == '-'));
        // Compares addresses, not names: the lookup must return this very entry. Two entries with
        // the same long name could not both pass, as the lookup gives back one of them.
        EXPECT_EQ(FindOption(option.longName), &option);
        EXPECT_NE(option.set, nullptr);
        // Asserted because the loop over the forms would otherwise check nothing and pass. The
        // help and the manual show an option once per form, so an option without forms would
        // appear in neither.
        ASSERT_FALSE(option.forms.empty());
        for (const OptionForm& form : option.forms) {
            // Comparing the two conditions covers both directions: a flag must not name a value,
            // and an option that takes one must name it. With only one direction checked, help
            // could show a flag with a value or hide a value that is needed.
            EXPECT_EQ(form.valueName.empty(), option.form == ValueForm::None);
            EXPECT_FALSE(form.help.empty());
            EXPECT_FALSE(form.manual.empty());
        }
        // The same rule for completion: a flag has nothing to complete after it, and an option
        // with a value must say what kind of value to offer.
        EXPECT_EQ(option.completion.kind == CompletionKind::None, option.form == ValueForm::None);
        // A case that uses it, and one that it accepts.
        bool used = false, accepted = false;
        // Goes through the words of all rows for each option. That is quadratic, but the table is
        // small and the test needs no index to keep up to date.
        for (const ParseCase& c : ParseCases())
            for (const std::string& argument : c.arguments) {
                // Cuts a value off: "--dpi=600" becomes "--dpi". Without "=" find gives npos, and
                // substr then takes the whole word.
                const std::string name = argument.substr(0, argument.find('='));
                if (name != option.longName && name != option.shortName) continue;
                used = true;
                // Stays true once a row without an error has been found, so later rows that test
                // the option's errors do not undo it.
                accepted = accepted || c.error.empty();
            }
        // One check for both conditions: an option that appears only in rows with errors fails
        // here as well, because then nothing shows that it can be used.
        EXPECT_TRUE(used && accepted) << "no case of ParseCases() gives " << option.longName;
    }
}

// NearestOption returns an empty string unless one option clearly stands out, and the parser then
// leaves out its "did you mean". The rows cover both ways to be near, a small misspelling and an
// unfinished name, and the ways to get no answer: too far away, or several options equally near.
TEST(OptionTable, SuggestsOnlyAClearlyNearestOption) {
    EXPECT_EQ(NearestOption("--remove-blanks"), "--remove-blank");
    // Two letters in the wrong order still count as near.
    EXPECT_EQ(NearestOption("--quite"), "--quiet");
    // Ten characters are missing from the full name, too many for a misspelling; the name is found
    // because the word begins it and begins no other option.
    EXPECT_EQ(NearestOption("--keep"), "--keep-uncertain");  // the one it begins
    EXPECT_EQ(NearestOption("--explain-"), "");              // begins two
    EXPECT_EQ(NearestOption("--r"), "");                     // begins four
    EXPECT_EQ(NearestOption("--skip-unreadabel"), "--skip-unreadable");
    EXPECT_EQ(NearestOption("--removeblankpages"), "");  // too far
    EXPECT_EQ(NearestOption("-v"), "");                  // a letter from -f, -h, -j and -q alike
    // Nothing is near, which is why the error for this option in ParseCases() ends after its name.
    EXPECT_EQ(NearestOption("--frobnicate"), "");
}

// Splits text at its newlines and drops them. A blank line in the middle stays as an empty string,
// which the usage test needs to find the end of the options; the newline at the very end does not
// add another line.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads the help back: it walks the option table and the printed lines side by side and rebuilds
// each help text from its wrapped lines. A form that is missing, out of order or cut short
// therefore fails.
TEST(UsageText, ShowsEveryFormInTwoColumnsWithItsWholeText) {
    const std::string text = UsageText();
    // rfind with position 0 can match only at the start of the text, so this tests a prefix
    // without searching the rest.
    EXPECT_EQ(text.rfind("Usage: blankpage [options] FILE...\n", 0), 0u);
    EXPECT_NE(text.find("\n\nOptions:\n"), std::string::npos);
    // The expected ending is 15 characters long with its newline. Comparing the last 15 makes sure
    // that nothing follows the list of exit statuses.
    EXPECT_EQ(text.substr(text.size() - 15), "130 cancelled.\n");
    const std::vector<std::string> lines = LinesOf(text);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 94u) << line;
    // Each form's lines: its column, then the text from column 25, wrapped
    // lines indented to it; joined again they are the table's text.
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "Options:") ++at;
    // Here at is the index of the line used last, at first the "Options:" heading. Each form moves
    // it on to its own first line and then over its wrapped lines, so the table's order must be
    // the order of the help.
    for (const OptionDefinition& option : OptionTable())
        for (const OptionForm& form : option.forms) {
            // The printed column with its indent of two spaces. Two more must follow before the
            // text at 25, so a column fits if it has at most 23 characters with the indent; a
            // longer one has its line to itself, and the text begins on the next.
            const std::string column = "  " + OptionColumn(option, form);
            SCOPED_TRACE(column);
            // Steps to the form's first line before reading it. The assertion stops the test if
            // the help ends early, where the next access would be out of range.
            ASSERT_LT(++at, lines.size());
            // A column too wide for its place stands on a line of its own.
            if (lines[at] == column && at + 1 < lines.size() && column.size() + 2 > 25)
                ++at;
            else
                ASSERT_EQ(lines[at].compare(0, column.size() + 2, column + "  "), 0) << lines[at];
            // Counted from 0, the text begins at index 25, whether this line also holds the
            // option's column or only the indent.
            std::string joined = lines[at].substr(25);
            // A following line belongs to the same text when its first 25 characters are spaces.
            // The next option's line has its name within them, and the blank line after the last
            // option is too short to match, so both end the loop.
            while (at + 1 < lines.size() && lines[at + 1].compare(0, 25, std::string(25, ' ')) == 0)
                joined += " " + lines[++at].substr(25);
            // The pieces were joined with one space each, so the result equals the table's text
            // only if wrapping replaced single spaces and lost no word.
            EXPECT_EQ(joined, form.help);
        }
    // After the last form at stands on its last line, so one blank line and the exit statuses must
    // come next; an option printed but not in the table would show up here. at() throws where []
    // would read past the end.
    EXPECT_EQ(lines.at(at + 1), "");
    EXPECT_EQ(lines.at(at + 2).rfind("Exit status:", 0), 0u);
    // The short names and the list after "=" as a reader looks for them.
    EXPECT_NE(text.find("\n  -j, --jobs N  "), std::string::npos);
    // The brackets show that the value is optional and has to follow "=", which is the rule the
    // --prepare rows of ParseCases() check in the parser.
    EXPECT_NE(text.find("\n  --prepare[=LIST]  "), std::string::npos);
    EXPECT_NE(text.find("\n  --explain DIR  "), std::string::npos);
}

// Pairs of markup and the roff made from it. Backquotes become bold, \fB to \fR, and braces become
// italics, \fI to \fR; the doubled backslashes are C++ escapes for single ones. Roff takes a line
// that begins with a dot or a quote as a request, so such a line gets \& in front, which prints
// nothing. A full stop ends the output line when a new sentence follows, but not in "`x`. then",
// where the next word begins in lower case.
TEST(ManualText, MarkupBecomesRoff) {
    const struct {
        const char* markup;
        const char* roff;
    } cases[] = {
        {"Write `--json` to {OUT-1}.", "Write \\fB\\-\\-json\\fR to \\fIOUT\\-1\\fR.\n"},
        // A sentence begins a line; a hyphen in prose stays, an option's dashes are minus signs.
        {"One multi-page file. Then `x`. then (--script-timeout) and K - 1.",
         "One multi-page file.\nThen \\fBx\\fR. then (\\-\\-script\\-timeout) and K \\- 1.\n"},
        {"Ends. {.tif} too", "Ends.\n\\fI.tif\\fR too\n"},
        // Roff's escapes pass; a line beginning with a dot or quote is protected.
        {"1 \\(<= {K}\\-1, {a\\ b}", "1 \\(<= \\fIK\\fR\\-1, \\fIa\\ b\\fR\n"},
        {".pdf first", "\\&.pdf first\n"},
        {"'quoted' first", "\\&'quoted' first\n"},
    };
    // The markup is printed with a failure, since the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(RoffFromMarkup(c.markup), c.roff) << c.markup;
}

// Checks the entries of the options first and then the page around them, which must contain those
// same entries unchanged.
TEST(ManualText, EntriesAreTaggedAsHelpShowsThemAndFillTheTemplate) {
    const std::string entries = ManualEntries(OptionTable());
    // One sample for each shape an entry can take: a short and a long name, a value after a space,
    // an optional value after "=", a form with another value name, and a flag followed directly by
    // its text.
    for (const char* tag : {".TP\n\\fB\\-f\\fR, \\fB\\-\\-force\\fR\n", ".TP\n\\fB\\-\\-dpi\\fR \\fIN\\fR\n",
                            ".TP\n\\fB\\-\\-prepare\\fR[=\\fILIST\\fR]\n", ".TP\n\\fB\\-\\-explain\\fR \\fIDIR\\fR\n",
                            ".TP\n\\fB\\-\\-json\\fR\nWrite one JSON"})
        EXPECT_NE(entries.find(tag), std::string::npos) << tag;
    // Counts forms and tagged paragraphs separately. An option with two forms, such as --prepare
    // with and without a list, must have two paragraphs in the manual.
    std::size_t forms = 0, tps = 0;
    for (const OptionDefinition& option : OptionTable()) forms += option.forms.size();
    // Each search begins one character after the last match, so the loop moves on and ends when
    // find gives npos.
    for (std::size_t at = entries.find(".TP\n"); at != std::string::npos; at = entries.find(".TP\n", at + 1)) ++tps;
    EXPECT_EQ(tps, forms);

    std::string page, error;
    // A small template with both placeholders. @VERSION@ is replaced in the .TH line but stays in
    // the first line, which is a roff comment. The call is asserted because the checks that follow
    // read the page it fills.
    ASSERT_TRUE(IsOk(ManualPage(".\\\" @VERSION@ stays\n.TH X 1 D \"p @VERSION@\"\n.SH OPTIONS\n@OPTIONS@\n.SH NEXT\n",
                                OptionTable(), "9.8.7", &page),
                     &error))
        << error;
    // Compared from the start of the page, so text between the sections would be noticed. The
    // entries take the place of the whole @OPTIONS@ line, its newline included: .SH NEXT follows
    // directly on them.
    EXPECT_EQ(page.rfind(".\\\" @VERSION@ stays\n.TH X 1 D \"p 9.8.7\"\n.SH OPTIONS\n" + entries + ".SH NEXT\n", 0),
              0u);
    // A template without @OPTIONS@ would give a manual without options, so it is refused, and the
    // error must name the placeholder.
    EXPECT_FALSE(IsOk(ManualPage(".SH OPTIONS\n", OptionTable(), "1", &page), &error));
    EXPECT_NE(error.find("@OPTIONS@"), std::string::npos) << error;
    // Two placeholders are refused as well: there must be exactly one place for the entries.
    EXPECT_FALSE(IsOk(ManualPage("@OPTIONS@\n@OPTIONS@\n", OptionTable(), "1", &page), &error));
}

// Checks parts of the generated script as text, then a table with a word that the script cannot
// hold. Nothing is run in bash here.
TEST(BashCompletion, GroupsValuesByKindAndRefusesWordsItCannotQuote) {
    std::string script, error;
    ASSERT_TRUE(IsOk(BashCompletion(OptionTable(), &script), &error)) << error;
    // Options whose values complete alike share one branch of the case statement. The four that
    // write a document offer files ending in pdf, tif or tiff through _filedir, a function of the
    // bash-completion library. The spaces and the line break are part of the expected text.
    EXPECT_NE(script.find("        --remove-blank | --blank-pages | --review | --split-at-blank)\n            _filedir "
                          "'@(pdf|tif|tiff)'"),
              std::string::npos);
    // The short name stands in the same pattern as the long one, so a value is completed alike
    // after both.
    EXPECT_NE(script.find("-j | --jobs"), std::string::npos);
    // Both spellings are offered, because --prepare works alone and also with a list after "=".
    EXPECT_NE(script.find(" --prepare --prepare= "), std::string::npos);
    EXPECT_NE(script.find("complete -F _blankpage blankpage"), std::string::npos);
    // A copy of one real entry, changed below, so that the refusal can be tested without an
    // invalid option in the real table.
    std::vector<OptionDefinition> table = {OptionTable().front()};
    // The entry must take a value for its completion to matter; with the form set here, it does
    // not depend on what the table's first option happens to be.
    table[0].form = ValueForm::Separate;
    // The apostrophe is the point: inside single quotes bash has no way to escape one, so a word
    // with it would end the quoting early and break the script.
    table[0].completion = {CompletionKind::Words, "it's"};
    EXPECT_FALSE(IsOk(BashCompletion(table, &script), &error));
    // The message has to quote the word, so that whoever edits the table can find it.
    EXPECT_NE(error.find("it's"), std::string::npos) << error;
}

// Pins the exit status of each kind of failure, one row per kind. Scripts that call the program
// depend on these numbers, so a changed one is a change for its users.
TEST(ExitStatus, EveryKindOfFailureEndsTheRunWithItsStatus) {
    using page::Failure;
    // A Status made without arguments is a success.
    EXPECT_EQ(ExitStatusOf(page::Status()), 0);
    const struct {
        Failure kind;
        int status;
    } cases[] = {{Failure::Usage, 2},       {Failure::OutputTaken, 4},    {Failure::ListUnreadable, 7},
                 {Failure::Setup, 2},       {Failure::Locked, 6},         {Failure::Input, 1},
                 {Failure::OutOfMemory, 1}, {Failure::Output, 7},         {Failure::Results, 7},
                 {Failure::Cancelled, 130}, {Failure::NothingToWrite, 3}, {Failure::HasContent, 5},
                 {Failure::Incomplete, 7},  {Failure::Shortage, 7}};
    // Ties the number of rows to the last kind of the enumeration, so adding a kind after it and
    // moving kLastFailure stops this file from compiling until the table has grown as well. The
    // kinds count from 0, hence the added 1.
    static_assert(sizeof cases / sizeof cases[0] == static_cast<int>(page::kLastFailure) + 1, "every kind");
    for (const auto& c : cases)
        EXPECT_EQ(ExitStatusOf(page::Status(c.kind, "told")), c.status) << static_cast<int>(c.kind);
}

// An outcome of several failures ends with the status that comes first of
// 2, 130, 7, 6, 4, 1, 3, 5, whichever order the failures came in.
TEST(ExitStatus, SeveralFailuresEndWithTheStatusThatComesFirst) {
    using page::Failure;
    // The rows give some kinds in both orders, such as Input with NothingToWrite, to show that the
    // order of arrival does not decide the status.
    const struct {
        // In the order in which they are added to the outcome; the first one becomes its kind.
        std::vector<Failure> kinds;
        int status;
    } cases[] = {
        {{Failure::Input, Failure::NothingToWrite}, 1},  // data outranks "nothing to write"
        {{Failure::NothingToWrite, Failure::Input}, 1},
        {{Failure::HasContent, Failure::Input}, 1},  // never a verdict when a page is missing
        {{Failure::HasContent, Failure::NothingToWrite}, 3},
        {{Failure::Input, Failure::Output}, 7},  // worth retrying outranks data
        {{Failure::Results, Failure::Input, Failure::HasContent}, 7},
        {{Failure::OutputTaken, Failure::Usage}, 2},  // a usage error above all
        {{Failure::ListUnreadable, Failure::OutputTaken}, 7},
        {{Failure::Locked, Failure::OutputTaken}, 6},
        {{Failure::Input, Failure::Cancelled}, 130},
        {{Failure::Cancelled, Failure::Setup}, 2},
        {{Failure::OutOfMemory, Failure::NothingToWrite, Failure::HasContent}, 1},
    };
    // Adds the failures one at a time, as a run would meet them. For Input and then Output the
    // kind stays Input, which alone would give 1, yet the status must be 7, because 7 comes before
    // 1 in the ranking. The status therefore cannot be worked out from kind() alone; the Status
    // has to remember the later failures too.
    for (const auto& c : cases) {
        // Starts as a success, so the first With sets the kind and the later ones only add to it.
        page::Status outcome;
        for (const Failure kind : c.kinds) outcome.With(page::Status(kind, "told"));
        EXPECT_EQ(outcome.kind(), c.kinds.front());  // the first failure stays the outcome's own
        EXPECT_EQ(ExitStatusOf(outcome), c.status) << static_cast<int>(c.kinds.front());
    }
}

}  // namespace
}  // namespace blankpage::cli
