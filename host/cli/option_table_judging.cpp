// The options of how pages are prepared and judged, and of the limits on
// judging them (a part of the option table).
#include "host/cli/option_parts.h"

#include "host/prepare/prepare_steps.h"

namespace blankpage::cli::option_parts {

namespace {

// "holes borders margins paper showthrough".
std::string PrepareStepWords() {
    // The words come from kAllPrepareSteps in its order, so a step added there is offered by the
    // shell without a change here. A space goes before each word but the first, because
    // CompletionKind::WordList separates its words by spaces.
    std::string words;
    for (prepare::PrepareStep step : prepare::kAllPrepareSteps)
        words += (words.empty() ? "" : " ") + std::string(prepare::PrepareStepName(step));
    return words;
}

// "none", with spaces around it if any: --prepare=none.
bool IsNone(const std::string& value) {
    // For " none " first is 1 and the last character that is not blank is at 4, so the four
    // characters from 1 on are compared with "none". The test against npos must come first: for an
    // empty or all-blank value, compare would be given a start beyond the end and throw. The match
    // is exact, so "None" or "none,holes" is not taken here and goes on to the step parser.
    const std::size_t first = value.find_first_not_of(" \t");
    return first != std::string::npos && value.compare(first, value.find_last_not_of(" \t") + 1 - first, "none") == 0;
}

// The steps of --prepare: after "=" only; "none" for the page as scanned;
// alone, the default steps, and a next argument that reads as a list is
// noted (Options::inputLikeSteps).
page::Status SetPrepare(const OptionUse& use, Options* options) {
    // "none" is no step but the absence of them, so it is handled before the value reaches
    // ParsePrepareSteps. The empty set it stores also replaces the steps of an earlier --prepare
    // on the same command line.
    if (use.hasValue && IsNone(use.value)) {
        options->prepare = prepare::PrepareSteps{};
        return {};
    }
    // hasValue, not an empty value, tells --prepare from "--prepare=": both arrive with an empty
    // string, but the first asks for the default steps and the second is refused further down.
    if (!use.hasValue) {
        options->prepare = prepare::DefaultPrepareSteps();
        // A note left by an earlier bare --prepare is dropped first, so after several of them the
        // field speaks of the last one only.
        options->inputLikeSteps.clear();
        // The parse of the next argument is only a test: its steps land in this local set and are
        // thrown away, and the default steps stored above stay in force.
        prepare::PrepareSteps named;
        // With "--prepare holes" the text "holes" is noted, yet it is still an input file, and the
        // note lets a later error explain the mix-up. With "--prepare --json" nothing is noted, as
        // the next argument is an option; the same goes for "--prepare scan.pdf" if the parser
        // does not accept that as a list. The null test has to lead, since next is null when
        // --prepare is the last argument.
        if (use.next != nullptr && !use.next->empty() && (*use.next)[0] != '-' &&
            prepare::ParsePrepareSteps(*use.next, &named).ok())
            options->inputLikeSteps = *use.next;
        return {};
    }
    // Reached only with a value after the equals sign. An empty or all-blank one gets this message
    // of its own, which lists the steps and tells what --prepare alone does, instead of the
    // parser's message about a step name.
    if (use.value.find_first_not_of(" \t") == std::string::npos)
        return Refused("--prepare= needs the names of steps after '=' (the steps are holes, borders, margins, paper, "
                       "showthrough, faint); --prepare alone runs holes,borders,margins,paper");
    // The list replaces the steps chosen before and adds nothing to them: "--prepare=holes
    // --prepare=paper" leaves what "paper" alone gives. Someone who wants the default steps and
    // one more has to name them all.
    page::Status parsed = prepare::ParsePrepareSteps(use.value, &options->prepare);
    // The parser's own message is kept and only gets the option's name in front, so the user sees
    // which argument it is about.
    if (!parsed.ok()) return std::move(parsed).Prefixed("--prepare: ");
    return {};
}

}  // namespace

// The order of the entries is the order in --help and in the manual. Within an entry, Takes comes
// before Help and Manual, because it opens the form that those two fill in. A flag has no Takes,
// so its Help opens the form; Manual opens none and must not come first. A setter is a plain
// function pointer, so the lambdas here cannot capture and reach everything through use and
// options.
std::vector<OptionDefinition> JudgingOptions() {
    return {
        Option("--prepare")
            .Takes("LIST", ValueForm::AfterEquals)
            .Help("the steps that clean the copy of each page that is judged, comma-separated, from holes, borders, "
                  "margins, paper, showthrough and faint, or none to judge the pages as scanned; default (and "
                  "--prepare alone): holes,borders,margins,paper. The outputs keep the pages as they were scanned. "
                  "showthrough takes an even page as the back of the odd page before it in the same file (duplex "
                  "order)")
            .Manual("The steps that clean the copy of every page that is judged, instead of judging the page "
                    "itself. "
                    "{LIST} names the steps, comma-separated, from `holes` (punch holes), `borders` (dark scanner "
                    "borders), `margins`, `paper` (tinted paper raised to white), `showthrough` and `faint` (faint "
                    "marks stretched until the module sees them, see `--sensitive`); "
                    "`--prepare=none` (or `--no-prepare`) judges every page as it was scanned. "
                    "Default, and `--prepare` alone: `holes,borders,margins,paper`. "
                    "`showthrough` runs only when named: it takes an even page of a file as the back of the odd page "
                    "before it (duplex order) and removes the front's show-through. "
                    "The list comes only after \"`=`\": in `--prepare holes` the word {holes} is an input file (a "
                    "usage error says so when there is no such file). "
                    "An unknown or empty step name is a usage error. "
                    "The outputs keep every page as it was scanned. "
                    "The guide's \"Page preparation\" tells what each step paints.")
            .Completes({CompletionKind::WordList, PrepareStepWords()})
            .Sets(SetPrepare),
        Option("--no-prepare")
            .Help("judge every page as it was scanned: --prepare=none")
            .Manual("Judge every page as it was scanned, without cleaning a copy: the same as `--prepare=none`. "
                    "The last of `--prepare` and `--no-prepare` on the command line counts.")
            .Sets([](const OptionUse&, Options* options) -> page::Status {
                // This writes the same field as SetPrepare, which is why the later of the two
                // options counts. The sensitive flag is a field of its own and is not touched:
                // with --sensitive and --no-prepare together, faint judging stays asked for while
                // the other steps are off.
                options->prepare = prepare::PrepareSteps{};
                return {};
            }),
        Option("--sensitive")
            .Help("judge faint pencil and ink as content: the steps of --prepare (alone: holes,borders,margins,paper) "
                  "and faint, which stretches each tile against its paper so that marks 20 or more levels below it "
                  "reach the module's dark levels")
            .Manual("Judge faint marks, such as a pencil note of level 215 on paper of 245, as content. "
                    "Runs the steps of `--prepare` (`holes,borders,margins,paper` when it is not given; none with "
                    "`--prepare=none`) and then "
                    "`faint`: each of the detector's tiles is stretched against its own paper (its most frequent "
                    "level), the paper and its grain to white and marks at least 20 levels below it (up to 30 on "
                    "grainy paper) among the module's dark levels. "
                    "A tile is then judged content exactly when its faint marks make the page, judged without "
                    "`faint`, blank and uncertain (see `OUTPUT`); a page with content stays content. "
                    "Stains of old paper and the other side's show-through are such marks too: for duplex scans "
                    "add `showthrough` "
                    "(`--sensitive --prepare=holes,borders,margins,paper,showthrough`). "
                    "The outputs keep every page as it was scanned. "
                    "The guide's \"Page preparation\" tells more.")
            .Sets(SetFlag<&Options::sensitive>),
        Option("--jobs", "-j")
            .Takes("N")
            .Help("judge in N worker processes (1 to 1024), each with its own module and engine (default: the cores "
                  "this process may use, at most one per 32 MiB of pixels to judge and per 4 pages; 1 with --script); "
                  "results and "
                  "outputs stay in "
                  "input order, as with --jobs 1, which judges in this process. On Windows always 1")
            .Manual("Judge the pages in {N} worker processes (1 to 1024), copies of `blankpage` each with its own "
                    "module and engine state; anything but a whole number in that range is a usage error. "
                    "Default: the cores this process may use (its affinity mask: `taskset`(1), cgroups), at most one "
                    "worker per 32 MiB of pixels to judge at their depths (4 gray or 30 1-bit A4 pages at 300 dpi: "
                    "decoding and judging them take a few times the 15 ms or so a worker's start costs, so a small "
                    "run stays in one process; the sizes of TIFF, PNG and JPEG pages are read from their files' "
                    "headers, PDF pages are taken as 1-bit A4 at 300 dpi) and at most one per 4 pages, and 1 with "
                    "`--script` (a script of one's own "
                    "may count on seeing the pages in order). "
                    "Results, outputs and summaries are those of `--jobs 1` byte for byte, in input order; `--jobs 1` "
                    "and any run of a single page judge in this process. "
                    "A worker that ends while it judges a page (a crash, a kill) makes that page an error; its other "
                    "pages go to a new worker. "
                    "On Windows a run always judges in its own process (`--jobs` is accepted and taken as 1). "
                    "The guide's \"Judging in several processes\" tells more.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // The number is parsed in 64 bits and checked against kMostJobs before it is
                // narrowed to unsigned below. SetCount is not used, so that the message can speak
                // of worker processes; it says --jobs even when -j was typed.
                std::uint64_t count = 0;
                // A refused value returns before options->jobs is written, so the field keeps what
                // it held.
                if (!ParseCount(use.value, kMostJobs, &count))
                    return Refused("--jobs needs a whole number of worker processes from 1 to " +
                                   std::to_string(kMostJobs) + ", not '" + use.value + "'");
                options->jobs = static_cast<unsigned>(count);
                return {};
            }),
        Option("--script")
            .Takes("FILE")
            .Help("run FILE as the engine script instead of the built-in one")
            .Manual("Run {FILE} as the engine script instead of the built-in one. "
                    "It must define `JudgePage(`{page}`)`, which returns `true` (blank) or `false` (content) for each "
                    "page.")
            .Completes(Endings("lua"))
            .Sets(SetText<&Options::script>),
        Option("--module")
            .Takes("PATH")
            .Help("load the blank-page module from PATH")
            .Manual("Load the blank-page module from {PATH} instead of searching for it beside `blankpage`, in the "
                    "library folder beside it and in the build tree (see `FILES`).")
            .Completes(Endings("so|dll"))
            .Sets(SetText<&Options::module>),
        Option("--dpi")
            .Takes("N")
            .Help("take N dots per inch for every page (default: from the file, else 300). It changes the verdict: "
                  "the tiles and margins judged are a quarter inch at that resolution. Give it when a file's "
                  "resolution tag is missing or wrong (a 600-dpi scan tagged 72)")
            .Manual("Take {N} dots per inch for every page (default: from the file, else 300). "
                    "This changes the verdict: the tiles and margins judged are a quarter inch at that resolution. "
                    "Give it when a file's resolution tag is missing or wrong, such as a 600-dpi scan tagged 72.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) {
                // SetCount takes the target type from the field, so the cast follows if the
                // field's type changes; the upper bound given here must then still fit in it. For
                // "--dpi 0" the user reads that --dpi needs a whole number from 1 to 1000000, not
                // '0'.
                return SetCount(use, 1000000, &options->limits.resolution);
            }),
        Option("--max-pixels")
            .Takes("N")
            .Help("refuse pages of more than N pixels (default 268435456)")
            .Manual("Refuse pages of more than {N} pixels (default 268435456, 16384 x 16384): a decompression bomb "
                    "gives an error, not an allocation.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) {
                // The bound is the largest 64-bit number, so in effect only zero, text that is no
                // whole number and numbers too long for 64 bits are refused. The default named in
                // the help text is not set here; it is what options->limits holds when the option
                // is not given.
                return SetCount(use, std::numeric_limits<std::uint64_t>::max(), &options->limits.maxPixels);
            }),
        Option("--max-memory")
            .Takes("SIZE")
            .Help("memory the page decoders may hold at once, in bytes or with K, M, G or T (powers of 1024; default "
                  "2G); a page over it is an error")
            .Manual("The memory all page decoders may hold at once, in bytes or with `K`, `M`, `G` or `T` (powers of "
                    "1024); default `2G`. "
                    "A page that would take more is an error, and the other pages go on.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) { return SetSize(use, "2G", &options->maxMemoryBytes); }),
        Option("--skip-unreadable")
            .Help("write --remove-blank and --blank-pages outputs even when some page could not be read; the summary "
                  "names the pages left out, and their JSON records carry \"in_output\": false")
            .Manual("Write the `--remove-blank` and `--blank-pages` outputs even when some page could not be read; "
                    "the summary names each page left out, and its JSON record carries `\"in_output\":\\ false`. "
                    "The exit status stays 1.")
            .Sets(SetFlag<&Options::skipUnreadable>),
        Option("--script-timeout")
            .Takes("SEC")
            .Help("a page whose engine script runs longer than SEC seconds is an error")
            .Manual("A page whose engine script runs longer than {SEC} seconds (decimals allowed, at most 86400) is a "
                    "page error (\"{FILE}: page {N}: the engine script ran longer than {SEC} seconds "
                    "(--script-timeout)\"), and the run goes on with the next page; loading the script is held to "
                    "the same limit (a usage error). "
                    "Default: no limit; the page's own time (`--page-timeout`) holds as well.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // ParseSeconds writes the field itself when it accepts the text. No spelling is
                // picked out beforehand, unlike in --page-timeout: to have no script limit, one
                // leaves the option out.
                if (ParseSeconds(use.value, &options->scriptTimeoutSeconds)) return {};
                return Refused("--script-timeout needs a number of seconds above 0 and at most 86400, not '" +
                               use.value + "'");
            }),
        Option("--page-timeout")
            .Takes("SEC")
            .Help("a page that takes longer than SEC seconds to be decoded, drawn and judged is an error (default "
                  "120; 0 or none: no limit)")
            .Manual("A page that takes longer than {SEC} seconds (decimals allowed, at most 86400) to be decoded or "
                    "drawn and judged is a page error (\"{FILE}: page {N}: the page took longer than {SEC} seconds "
                    "to be drawn (--page-timeout)\"; \"decoded\", \"judged\"), and the run goes on with the next "
                    "page. "
                    "Only the page's own work counts, not its waits for memory or for the renderer. "
                    "A PDF page being drawn is stopped at once (its renderer's process is ended), an image between "
                    "its rows, the engine script as by `--script-timeout`, whichever of the two ends sooner; with "
                    "`--jobs`, a worker process that answers nothing for the page's time and 5 seconds more is "
                    "ended, its page is an error, and its other pages go to a new worker. "
                    "Default: 120, more than any real page takes; `0` or `none` turns the limit off.")
            .Completes({CompletionKind::Words, "none"})
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // Both spellings are compared as text before ParseSeconds, whose range starts
                // above 0. The match is exact, so "0.0" or "None" is not taken here and is left to
                // the parser.
                if (use.value == "none" || use.value == "0") {
                    // In this field 0 means no limit and not a limit that has already run out;
                    // code that reads it has to test for 0 before comparing times.
                    options->pageTimeoutSeconds = 0;
                    return {};
                }
                // Other values are held to the same range as those of --script-timeout, since both
                // go through ParseSeconds. Only the message differs, as it has to name 0 and none
                // as well.
                if (ParseSeconds(use.value, &options->pageTimeoutSeconds)) return {};
                return Refused("--page-timeout needs a number of seconds above 0 and at most 86400, or 0 or none "
                               "for no limit, not '" +
                               use.value + "'");
            }),
        Option("--script-memory")
            .Takes("SIZE")
            .Help("memory the engine script may hold (default 1G); a page whose script needs more is an error")
            .Manual("The memory the engine script's Lua state may hold, as for `--max-memory`; default `1G`. "
                    "A page whose script needs more is a page error (\"the engine script needs more than {SIZE} of "
                    "memory (--script-memory)\"), and the run goes on.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) {
                // "512M" is only the example shown in the error message, neither the default,
                // which the help text gives as 1G, nor a limit. With units as powers of 1024, as
                // --max-memory describes them, 512M stands for 536870912 bytes.
                return SetSize(use, "512M", &options->scriptMemoryBytes);
            }),
        Option("--allow-c-modules")
            .Help("let the engine script load native code: require of C modules and package.loadlib (off: Lua "
                  "modules only). Native code is beyond --script-timeout and --script-memory")
            .Manual("Let the engine script load native code: `require` of C modules (searched in `package.cpath`) "
                    "and `package.loadlib`. Without it the script loads Lua modules only, `package.cpath` is empty, "
                    "and a C module is not found. "
                    "Native code runs beyond the script's limits: it can bring back the `debug` library, which "
                    "removes the hook that enforces `--script-timeout`, and allocate outside `--script-memory`; "
                    "give it only for a script and modules one trusts.")
            .Sets(SetFlag<&Options::allowCModules>),
    };
}

}  // namespace blankpage::cli::option_parts
