// The option table of blankpage, and the look-ups over it.
//
// An entry names the option, then for each of its forms the value it takes
// (none for a flag), the --help text and the manual's, then how its value
// completes and what it sets. The manual texts use the markup of
// OptionForm::manual: `bold` for what is typed, {italic} for what the user
// puts in its place.
#include "host/cli/option_table.h"

#include "host/batch/input_list.h"
#include "host/cli/option_values.h"
#include "host/prepare/prepare_steps.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace blankpage::cli {

namespace {

// The Usage failure of an option's value.
page::Status Refused(const std::string& message) { return page::Status(page::Failure::Usage, message); }

template <bool Options::*flag>
page::Status SetFlag(const OptionUse&, Options* options) {
    options->*flag = true;
    return {};
}

template <std::string Options::*text>
page::Status SetText(const OptionUse& use, Options* options) {
    options->*text = use.value;
    return {};
}

// A whole number from 1 to largest into *target, or the error of --dpi and --max-pixels.
template <typename Count>
page::Status SetCount(const OptionUse& use, std::uint64_t largest, Count* target) {
    std::uint64_t count = 0;
    if (!ParseCount(use.value, largest, &count))
        return Refused(use.name + " needs a whole number from 1 to " + std::to_string(largest) + ", not '" + use.value +
                       "'");
    *target = static_cast<Count>(count);
    return {};
}

// A size into *target, or its error, with example (e.g. "2G") in it.
page::Status SetSize(const OptionUse& use, const char* example, std::uint64_t* target) {
    if (ParseSize(use.value, target)) return {};
    return Refused(use.name + " needs a size in bytes, with K, M, G or T if wanted (e.g. " + example + "), not '" +
                   use.value + "'");
}

Completion Endings(const char* endings) { return {CompletionKind::FileEnding, endings}; }

const Completion kNumber{CompletionKind::Number, ""};

// "holes borders margins paper showthrough".
std::string PrepareStepWords() {
    std::string words;
    for (prepare::PrepareStep step : prepare::kAllPrepareSteps)
        words += (words.empty() ? "" : " ") + std::string(prepare::PrepareStepName(step));
    return words;
}

// "none", with spaces around it if any: --prepare=none.
bool IsNone(const std::string& value) {
    const std::size_t first = value.find_first_not_of(" \t");
    return first != std::string::npos && value.compare(first, value.find_last_not_of(" \t") + 1 - first, "none") == 0;
}

// The steps of --prepare: after "=" only; "none" for the page as scanned;
// alone, the default steps, and a next argument that reads as a list is
// noted (Options::inputLikeSteps).
page::Status SetPrepare(const OptionUse& use, Options* options) {
    if (use.hasValue && IsNone(use.value)) {
        options->prepare = prepare::PrepareSteps{};
        return {};
    }
    if (!use.hasValue) {
        options->prepare = prepare::DefaultPrepareSteps();
        options->inputLikeSteps.clear();
        prepare::PrepareSteps named;
        if (use.next != nullptr && !use.next->empty() && (*use.next)[0] != '-' &&
            prepare::ParsePrepareSteps(*use.next, &named).ok())
            options->inputLikeSteps = *use.next;
        return {};
    }
    if (use.value.find_first_not_of(" \t") == std::string::npos)
        return Refused("--prepare= needs the names of steps after '=' (the steps are holes, borders, margins, paper, "
                       "showthrough, faint); --prepare alone runs holes,borders,margins,paper");
    page::Status parsed = prepare::ParsePrepareSteps(use.value, &options->prepare);
    if (!parsed.ok()) return std::move(parsed).Prefixed("--prepare: ");
    return {};
}

// Builds one entry of the table: Option(names), then for each form Takes
// (its value; none for a flag), Help and Manual, then Completes and Sets.
class Option {
public:
    explicit Option(const char* longName, const char* shortName = "") {
        option_.longName = longName;
        option_.shortName = shortName;
    }
    Option& Takes(const char* valueName, ValueForm form = ValueForm::Separate) {
        option_.form = form;
        option_.forms.push_back(OptionForm{valueName, "", ""});
        return *this;
    }
    Option& Help(std::string text) {
        if (option_.forms.empty()) option_.forms.emplace_back();
        option_.forms.back().help = std::move(text);
        return *this;
    }
    Option& Manual(std::string text) {
        option_.forms.back().manual = std::move(text);
        return *this;
    }
    Option& Completes(Completion completion) {
        option_.completion = std::move(completion);
        return *this;
    }
    Option& Sets(OptionSetter set) {
        option_.set = set;
        return *this;
    }
    operator OptionDefinition() const { return option_; }

private:
    OptionDefinition option_;
};

std::vector<OptionDefinition> MakeOptionTable() {
    return {
        Option("--json")
            .Help("one JSON object per page (JSON Lines) instead of text")
            .Manual("Write one JSON object per page (JSON Lines) to standard output instead of a text line; see "
                    "`OUTPUT`.")
            .Sets(SetFlag<&Options::json>),
        Option("--status")
            .Help("the exit status is the verdict: 0 when every page is blank, 5 when some page has content; never "
                  "a verdict when a page could not be read (1)")
            .Manual("Make the exit status the verdict, for a script that tests a file: 0 when every page judged is "
                    "blank, 5 when some page has content (`if blankpage --status scan.pnm; then ...`). "
                    "A page that could not be read gives 1, never a verdict; a usage error 2; see `EXIT STATUS`. "
                    "With `--resume`, the pages judged in this run are the ones counted.")
            .Sets(SetFlag<&Options::statusVerdict>),
        Option("--remove-blank")
            .Takes("OUT")
            .Help("write the pages that are not blank to OUT, a PDF (.pdf) or a multi-page TIFF (.tif or .tiff), or "
                  "to standard output (-, see --output-format); no file when some page could not be read, nor when "
                  "every page is blank (exit status 3; a file of "
                  "that name is left as it was). Pages of PDF inputs go to a PDF output as they are")
            .Manual("Write the pages that are not blank to {OUT}: a PDF file when its name ends in {.pdf}, a "
                    "multi-page TIFF for {.tif} or {.tiff} (any case; any other name is a usage error). "
                    "The run ends with a summary naming the pages removed. "
                    "Every page is written without loss; in a PDF output a page of a PDF input is its own page "
                    "object (every stream as stored) and a JPEG file's page its own bytes. "
                    "Not written when some page could not be read (see `--skip-unreadable`), nor when every page "
                    "is blank: an output that would hold no page is never written (of any kind), a file of its "
                    "name is left as it was (even with `--force`), and the exit status is 3. "
                    "{OUT} `-` writes the file to standard output, in the format `--output-format` names (see "
                    "there). "
                    "The guide's \"Output files\" and \"PDF outputs\" tell more.")
            .Completes(Endings("pdf|tif|tiff"))
            .Sets(SetText<&Options::removeBlank>),
        Option("--blank-pages")
            .Takes("OUT")
            .Help("write the blank pages to OUT (.pdf, .tif or .tiff)")
            .Manual("Write the blank pages to {OUT} ({.pdf}, {.tif} or {.tiff}, as for `--remove-blank`); not "
                    "written when some page could not be read, nor when no page is blank (exit status 3).")
            .Completes(Endings("pdf|tif|tiff"))
            .Sets(SetText<&Options::blankPages>),
        Option("--output-dir")
            .Takes("DIR")
            .Help("write each input's pages that are not blank to a file of its own in DIR, under the input's name "
                  "(PDF stays PDF, TIFF stays TIFF, an image becomes --output-format)")
            .Manual("Write the pages of each input that are not blank to a file of its own in the folder {DIR} "
                    "(made when missing), instead of one `--remove-blank` file for all: a PDF input to a PDF file "
                    "and a TIFF input to a TIFF file of the same name, any other input (a PNG or JPEG image, ...) "
                    "to its name with its ending replaced by {.pdf} or {.tif}, as `--output-format` says (PDF by "
                    "default). "
                    "The pages are written as `--remove-blank` writes them. "
                    "Two inputs that would give the same name are a usage error once the inputs are listed, before "
                    "a page is read; a name taken in {DIR} is refused unless `--force` is given (exit status 4). "
                    "An input whose pages are all blank gets no file (a file of that name is left as it was; exit "
                    "status 3); an input with a page that could not be read gets none either, unless "
                    "`--skip-unreadable` is given; the other inputs' files are written. "
                    "Not with `--remove-blank` or `--in-place`.")
            .Completes({CompletionKind::Folder, ""})
            .Sets(SetText<&Options::outputDir>),
        Option("--in-place")
            .Help("replace each input by its pages that are not blank, atomically (a temporary file beside it, "
                  "its mode and owner, then a rename); see --backup")
            .Manual("Replace each input by its pages that are not blank, written as `--remove-blank` writes them "
                    "in the input's own format: the new file is made beside the input under a temporary name, "
                    "given the input's permissions and (as far as allowed) its owner, written to disk and renamed "
                    "over the input, so that at every moment the input's name holds either the old file or the "
                    "new one, whole. "
                    "An input none of whose pages is blank is left as it is, byte for byte; an input whose pages "
                    "are all blank (exit status 3), or with a page that could not be read (even with "
                    "`--skip-unreadable`: the page would be lost), is left as it is too, and the summary says so. "
                    "A PNG or JPEG input (one page) is either kept as it is or, blank, left as it is; a file of "
                    "several images in a format that is not written (a PNM stream) is a usage error. "
                    "On any failure the input stays whole. "
                    "Only regular files are replaced; a symbolic link is refused. "
                    "Not with `--remove-blank` or `--output-dir`.")
            .Sets(SetFlag<&Options::inPlace>),
        Option("--backup")
            .Takes("SUFFIX")
            .Help("with --in-place, keep each input replaced as NAME+SUFFIX (a hard link to the old file)")
            .Manual("With `--in-place`, keep each input that is replaced under its name followed by {SUFFIX} "
                    "({scan.pdf}{SUFFIX}): a second name (hard link) of the old file, made before the new file "
                    "takes the name. "
                    "A backup name that is taken is refused before anything is read unless `--force` is given. "
                    "Inputs left as they are get no backup.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                if (use.value.find('/') != std::string::npos)
                    return Refused("--backup takes a suffix of the input's name, without '/', not '" + use.value + "'");
                options->backupSuffix = use.value;
                return {};
            }),
        Option("--output-format")
            .Takes("TYPE")
            .Help("the format of an output without a name: standard output ('-') and --output-dir's outputs of "
                  "inputs that are neither PDF nor TIFF (default pdf)")
            .Manual("The format of an output whose name does not say it, {TYPE} `pdf` (the default) or `tiff`, for a "
                    "page output to standard output (`--remove-blank -`, `--blank-pages -`, `--review -`) and "
                    "for `--output-dir`'s files of inputs that are neither PDF nor TIFF. "
                    "Needs one of them (a usage error otherwise).")
            .Completes({CompletionKind::Words, "pdf tiff"})
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                if (use.value == "pdf")
                    options->outputFormat = encode::OutputFormat::Pdf;
                else if (use.value == "tiff" || use.value == "tif")
                    options->outputFormat = encode::OutputFormat::Tiff;
                else
                    return Refused("--output-format takes pdf or tiff, not '" + use.value + "'");
                return {};
            }),
        Option("--explain")
            .Takes("OUT.png")
            .Help("draw the detector's tile grid and a legend over the first page judged")
            .Manual("Draw the detector's tile grid and a legend over the first page judged (with `--explain-pages`, "
                    "the first page chosen), into the PNG picture {OUT.png} (a name ending in {.png}, any case). "
                    "Tiles judged blank are tinted green, tiles with content orange, the deciding tile red and "
                    "framed in red (on a blank page the tile closest to the cut is framed in blue); the bands the "
                    "detector never reads are darkened. "
                    "It shows the page as the module judged it: a prepared page's cleaned copy, the regions that "
                    "preparing painted framed (with `--prepare=none`, the page as scanned). "
                    "A second text line per page names the deciding tile. "
                    "The guide's \"Pictures of how a page was judged\" tells more.")
            .Takes("DIR")
            .Help("the same for every page, one PNG each: DIR/<input name>-p<page>.png")
            .Manual("The same picture for every page, one PNG each: {DIR}/{<input\\ name>}\\-p{<page>}.png (the "
                    "input's file name without folder and ending). "
                    "{DIR} is made when missing. "
                    "A folder is an existing one, a name ending in \"`/`\", or a name without an ending; any other "
                    "name (such as {tiles.tif}) is a usage error.")
            .Completes(Endings("png"))
            .Sets(SetText<&Options::explain>),
        Option("--explain-pages")
            .Takes("LIST")
            .Help("explain only these pages of each file, e.g. 1,3-5")
            .Manual("Explain only these pages of each file: numbers and ranges, such as `1,3-5`. "
                    "Needs `--explain`.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                page::Status parsed = ParsePageList(use.value, &options->explainPages);
                if (parsed.ok()) return {};
                return std::move(parsed).Prefixed("--explain-pages needs page numbers such as 1,3-5: ");
            }),
        Option("--explain-scale")
            .Takes("S")
            .Help("the pictures' scale, above 0 and at most 1 (default 0.5: half; 1: full resolution)")
            .Manual("The scale of the pictures, above 0 and at most 1: 1 is full resolution, the default 0.5 half.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                if (ParseScale(use.value, &options->explainScale)) return {};
                return Refused("--explain-scale needs a number above 0 and at most 1 (0.5: half), not '" + use.value +
                               "'");
            }),
        Option("--report")
            .Takes("OUT.html")
            .Help("a review page of every page for a browser: thumbnails (in OUT_files/), verdicts, uncertain pages, "
                  "the deciding tiles, filters")
            .Manual("Write a review page of the run for a browser ({.html} or {.htm}): every page's thumbnail, "
                    "verdict, uncertain flag, deciding tile and why, filters, and a link to each page's explanation "
                    "picture. "
                    "The pictures go to {OUT}_files/ beside it. "
                    "The guide's \"The review report\" tells more.")
            .Completes(Endings("html|htm"))
            .Sets(SetText<&Options::report>),
        Option("--review")
            .Takes("OUT")
            .Help("write the uncertain pages to OUT (.pdf, .tif or .tiff)")
            .Manual("Write the uncertain pages (see `OUTPUT`) to {OUT} ({.pdf}, {.tif} or {.tiff}, as for "
                    "`--remove-blank`); not written when some page could not be read, nor when no page is uncertain "
                    "(exit status 3).")
            .Completes(Endings("pdf|tif|tiff"))
            .Sets(SetText<&Options::review>),
        Option("--keep-uncertain")
            .Help("keep uncertain blank pages in the --remove-blank output")
            .Manual("Keep the uncertain blank pages in the `--remove-blank` output (and out of `--blank-pages`) "
                    "instead of removing them. "
                    "Needs `--remove-blank`.")
            .Sets(SetFlag<&Options::keepUncertain>),
        Option("--duplex")
            .Help("the pages of all inputs, in order, are the fronts and backs of sheets (one file per page as "
                  "scanimage --batch writes them, or multi-page files); JSON records get \"side\" and \"sheet\"")
            .Manual("Take the pages of all the inputs, in the order given (a folder's files in natural order: "
                    "{out2} before {out10}), as the sides of duplex sheets: each sheet's front, then its back. "
                    "One file per page (as `scanimage --batch` writes them), multi-page files and both mixed count "
                    "alike; a file that cannot be read counts as one page. "
                    "JSON records get `\"side\"` (`\"front\"` or `\"back\"`) and `\"sheet\"` (from 1) as their "
                    "last fields; the engine script's {page.side} and {page.sheet} say the same, and "
                    "`--prepare=showthrough` takes a back's front from the page before it, in another file if "
                    "need be. "
                    "With an odd number of pages the last sheet has no back: it is judged as a front, and the "
                    "summary says so. "
                    "Without `--duplex` every file is a stack of its own: its odd pages fronts, its even pages "
                    "backs. "
                    "Refused with `--shard`, whose shards hold only some of the inputs.")
            .Sets(SetFlag<&Options::duplex>),
        Option("--remove-blank-backs")
            .Help("remove only the blank backs from --remove-blank: a blank front stays, so every sheet keeps its "
                  "place (sets --duplex)")
            .Manual("Remove only blank backs from the `--remove-blank` output: a blank front side is kept (and left "
                    "out of `--blank-pages`), so that every sheet keeps its place in the document; the summary "
                    "names the blank fronts kept. "
                    "Sets `--duplex`. "
                    "The verdict itself stays: its JSON record says `\"blank\": true`. "
                    "Needs `--remove-blank` or `--blank-pages`. "
                    "It does what the example script {remove-blank-backs.lua} did, with any engine script.")
            .Sets([](const OptionUse&, Options* options) -> page::Status {
                options->removeBlankBacks = true;
                options->duplex = true;
                return {};
            }),
        Option("--split-at-blank")
            .Takes("PATTERN")
            .Help("write one file per document, the documents separated by blank pages (not written): "
                  "PATTERN names them with {stem} and {n} (or {n:03}), e.g. {stem}-{n}.pdf; .pdf, .tif or .tiff")
            .Manual("Split the stack into documents at blank separator pages and write each document to a file of "
                    "its own; the separators are not written. "
                    "{PATTERN} names the files: `{n}` is the document's number from 1 (`{n:03}`: zero-padded to "
                    "three digits, any width from 1 to 9), `{stem}` the first input's name without folder and "
                    "ending; `{n}` must be in it. "
                    "Its ending gives the format: {.pdf}, {.tif} or {.tiff}, as for `--remove-blank`. "
                    "Blank pages in a row (and blank pages before the first document or after the last) are one "
                    "separator: no file of no pages is written. "
                    "Only a certain blank page separates: an uncertain one (see `OUTPUT`) stays in its document. "
                    "With `--duplex` a separator is a sheet whose both sides are blank (the last sheet of an odd "
                    "count: its front); a blank side of a sheet with content stays in the document, unless "
                    "`--remove-blank-backs` removes it as a blank back. "
                    "A file the pattern names for any number is refused before anything is read unless `--force` "
                    "is given. "
                    "Not written when some page could not be read (see `--skip-unreadable`). "
                    "Refused with `--shard` and `--resume`. "
                    "The guide's \"Duplex stacks and separator sheets\" tells more.")
            .Completes(Endings("pdf|tif|tiff"))
            .Sets(SetText<&Options::splitAtBlank>),
        Option("--linearize")
            .Help("write the PDF outputs linearized (fast web view: the first page can be shown before the rest "
                  "has arrived)")
            .Manual("Write the PDF outputs (`--remove-blank`, `--blank-pages`, `--review` ending in {.pdf}) "
                    "linearized, as `qpdf --linearize` does: a viewer reading the file over a network can show the "
                    "first page before the rest has arrived. "
                    "Needs a PDF output (a usage error otherwise).")
            .Sets(SetFlag<&Options::linearize>),
        Option("--password-file")
            .Takes("FILE")
            .Help("read the password of encrypted PDF inputs from the first line of FILE (default: the file "
                  "BLANKPAGE_PASSWORD_FILE names); never given on the command line")
            .Manual("Read the password of encrypted PDF inputs from the first line of {FILE} (its line end not "
                    "counted): the user password, or the owner password, of every encrypted input. "
                    "Without it the file named by the environment variable `BLANKPAGE_PASSWORD_FILE` is read, if "
                    "set; without either, only files that open with the empty user password are read. "
                    "The password itself is never taken from the command line or the environment, where other "
                    "users and the process list could see it, and it is never written to standard error, the "
                    "results or the `--resume` log; worker processes get it over their socket. "
                    "A PDF output whose pages all come from one encrypted input keeps its encryption, so the same "
                    "password opens it. "
                    "A file that cannot be read is a usage error.")
            .Completes({CompletionKind::AnyFile, ""})
            .Sets(SetText<&Options::passwordFile>),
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
                std::uint64_t count = 0;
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
                return SetCount(use, 1000000, &options->limits.resolution);
            }),
        Option("--max-pixels")
            .Takes("N")
            .Help("refuse pages of more than N pixels (default 268435456)")
            .Manual("Refuse pages of more than {N} pixels (default 268435456, 16384 x 16384): a decompression bomb "
                    "gives an error, not an allocation.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) {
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
                if (use.value == "none" || use.value == "0") {
                    options->pageTimeoutSeconds = 0;
                    return {};
                }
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
        Option("--files-from")
            .Takes("LIST")
            .Help("judge the files LIST names too, one path per line (\"-\": standard input), after those of the "
                  "command line; may be given more than once")
            .Manual("Judge the files that {LIST} names too, one path per line, taken byte for byte (`-`: standard "
                    "input), after those of the command line. "
                    "May be given more than once: the lists are read in their order. "
                    "The guide's \"Beyond one machine\" tells more.")
            .Completes({CompletionKind::AnyFile, "-"})
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                options->filesFrom.push_back(use.value);
                return {};
            }),
        Option("--recursive", "-r")
            .Help("read the scan files in the subfolders of the folders given too, each folder's own files first; "
                  "without it a folder gives only its own")
            .Manual("Read the scan files in the subfolders of the folders given too, and theirs: a folder's own "
                    "files first, then each subfolder's, each in natural order (`page2` before `page10`). "
                    "Without it a folder given gives only its own files. "
                    "Hidden files and folders (a name beginning with `.`) are left out, and a symbolic link to "
                    "a folder is not followed.")
            .Sets(SetFlag<&Options::recursive>),
        Option("--shard")
            .Takes("K/N")
            .Help("judge only shard K of N (1 <= K <= N): the files whose path's FNV-1a-64 hash modulo N is K - 1, "
                  "the same split on every machine")
            .Manual("Judge only shard {K} of {N} (1 \\(<= {K} \\(<= {N} \\(<= 1000000): the files whose path's "
                    "FNV-1a 64-bit hash modulo {N} is {K}\\-1, the same split on every machine. "
                    "A file's pages stay together.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) { return batch::ParseShard(use.value, &options->shard); }),
        Option("--join")
            .Help("the files named are the logs of a job's shards (--resume or --json): check them against the list "
                  "of --files-from, every page once, and write them to stdout as one run in list order")
            .Manual("The files named are the logs of a job's shards (their `--resume` logs, or saved `--json` "
                    "outputs): nothing is judged; the logs are checked against the job's list (`--files-from`, "
                    "required) and their records written to standard output as one run of the whole list would "
                    "have written them, in the order of the list and its pages, each record as its log holds it. "
                    "Every page of every listed file needs a judged record; each page or file that could not be "
                    "read, each page or file without a record, each pair of records that contradict each other, "
                    "each record of a file the list does not name and each line that is no record is told on "
                    "standard error, then a summary. "
                    "Memory stays the same however many records the logs hold (about 150 bytes per listed "
                    "file). "
                    "Exit status: 0 every page judged once; 1 some page or file could not be read, or the logs "
                    "contradict themselves or the list (records that disagree on a file's page count are 1, "
                    "not 7); 7 some page or file has no record yet (run its shard again, then the join); 2 a "
                    "usage error, or a log that cannot be opened or is a folder; 130 cancelled (Ctrl-C, "
                    "SIGTERM). "
                    "The guide's \"Beyond one machine\" tells more.")
            .Sets(SetFlag<&Options::join>),
        Option("--shards")
            .Takes("N")
            .Help("with --join: the N of the shards' --shard K/N; the files without a record are told by shard")
            .Manual("With `--join`: the {N} of the shards' `--shard` {K}/{N}. "
                    "The shard of each file without a record is computed by the rule of `--shard`, and the shards "
                    "that have no record at all and those that did not finish are listed by number.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                std::uint64_t count = 0;
                if (!ParseCount(use.value, batch::kMostShards, &count))
                    return Refused("--shards needs a whole number of shards from 1 to " +
                                   std::to_string(batch::kMostShards) + ", not '" + use.value + "'");
                options->shards = static_cast<std::uint32_t>(count);
                return {};
            }),
        Option("--resume")
            .Takes("FILE.jsonl")
            .Help("skip the pages FILE.jsonl already holds judged and append the lines of the pages judged now to it "
                  "(implies --json; made when missing); no page outputs, --explain or --report with it")
            .Manual("Skip the pages that {FILE.jsonl} already holds judged, try its failed pages again, and append "
                    "the lines of the pages judged now to it (made when missing; a torn last line of a killed run is "
                    "cut off). "
                    "A record counts only while its page count and size agree with the file as it is now; records "
                    "that disagree, or that judge a page both blank and not blank, are dropped with a note and their "
                    "pages judged again. The log must be a regular file. "
                    "Implies `--json`. "
                    "Not with `--remove-blank`, `--blank-pages`, `--review`, `--explain` or `--report` (a usage "
                    "error).")
            .Completes(Endings("jsonl"))
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                options->resume = use.value;
                if (use.value == "-")
                    return Refused("--resume needs the name of a file to append to, not standard output ('-')");
                return {};
            }),
        Option("--decisions")
            .Takes("FILE")
            .Help("write the outputs from the verdicts in FILE (saved by the --report page, or the JSON Lines of "
                  "--json and --resume), judging nothing; refused when an input changed since")
            .Manual("Write the outputs (`--remove-blank`, `--blank-pages`, `--review`) and the results from the "
                    "verdicts in {FILE} instead of judging: the decisions saved by the review report's "
                    "\\(lqSave decisions\\(rq button, or the JSON Lines that `--json` and `--resume` write "
                    "(one record per file and page, with the file's size and SHA-256). "
                    "The module is not loaded and no page is judged; each page is read only to be written. "
                    "Every input must be the file decided: one whose page count, size or SHA-256 differs "
                    "(it changed since) is refused with exit status 1; a page without a decision, a file the "
                    "decisions do not name or name without being an input, and a record that is no decision "
                    "(or decides a page both blank and not blank) are usage errors (2). Nothing is read or written "
                    "then. "
                    "Not with `--resume`, `--report`, `--explain` or `--script` (a usage error); `--prepare` and "
                    "`--sensitive` change nothing.")
            .Completes(Endings("jsonl|json"))
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                options->decisions = use.value;
                if (use.value == "-") return Refused("--decisions needs the name of a file, not standard input ('-')");
                return {};
            }),
        Option("--lock-timeout")
            .Takes("SEC")
            .Help("wait at most SEC seconds (default 30; 0: not at all) for a --resume log that another run holds; "
                  "then exit status 6")
            .Manual("Wait at most {SEC} seconds (decimals allowed, from 0 to 86400; default 30) for a `--resume` log "
                    "that another `blankpage` run holds locked, such as a requeued task's own orphan that is still "
                    "ending; the lock is tried again every tenth of a second. "
                    "Still held after that, the run ends with exit status 6 (retry later), having read no page. "
                    "A request to stop (Ctrl-C, SIGTERM) ends the wait as a cancelled run (130). "
                    "Needs `--resume`.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                double seconds = 0;
                if (use.value != "0" && !ParseSeconds(use.value, &seconds))
                    return Refused("--lock-timeout needs a number of seconds from 0 to 86400, not '" + use.value + "'");
                options->lockTimeoutSeconds = seconds;
                options->lockTimeoutGiven = true;
                return {};
            }),
        Option("--force", "-f")
            .Help("replace output files that exist (keeping their permissions); a symbolic link is replaced itself, "
                  "never written through")
            .Manual("Replace output files that exist; the new file keeps the permissions (and, as far as allowed, "
                    "the owner) of the one it replaces. "
                    "A symbolic link is replaced itself, its target never written. "
                    "A folder or device is never replaced.")
            .Sets(SetFlag<&Options::force>),
        Option("--quiet", "-q")
            .Help("no progress line (and no module announcement, even with --verbose)")
            .Manual("No progress line on standard error, and no module announcement even with `--verbose`.")
            .Sets(SetFlag<&Options::quiet>),
        Option("--verbose")
            .Help("show the module's announcement (\"registered - ...\") on standard error")
            .Manual("Show the line the module prints when it is registered (`registered - Blank page detection "
                    "plug-in`) on standard error; without `--verbose` it is not shown. `--quiet` wins.")
            .Sets(SetFlag<&Options::verbose>),
        Option("--help", "-h")
            .Help("show this text")
            .Manual("Show the usage text and exit.")
            .Sets(SetFlag<&Options::help>),
        Option("--version")
            .Help("show the versions of blankpage and of the module")
            .Manual("Show the versions of `blankpage` and of the module it finds (its `kto_module_version`, and its "
                    "path), and exit.")
            .Sets(SetFlag<&Options::version>),
    };
}

// The edits that turn a into b: insertions, deletions, substitutions, and
// two neighbouring letters swapped (optimal string alignment).
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

const std::vector<OptionDefinition>& OptionTable() {
    static const std::vector<OptionDefinition> table = MakeOptionTable();
    return table;
}

const OptionDefinition* FindOption(const std::string& name) {
    for (const OptionDefinition& option : OptionTable())
        if (name == option.longName || (!option.shortName.empty() && name == option.shortName)) return &option;
    return nullptr;
}

std::string NearestOption(const std::string& name) {
    const std::vector<OptionDefinition>& table = OptionTable();
    if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
        const OptionDefinition* begun = nullptr;
        std::size_t begunCount = 0;
        for (const OptionDefinition& option : table)
            if (option.longName.compare(0, name.size(), name) == 0) {
                begun = &option;
                ++begunCount;
            }
        if (begunCount == 1) return begun->longName;
        if (begunCount > 1) return {};
    }
    const std::size_t letters = name.size() - std::min<std::size_t>(name.find_first_not_of('-'), name.size());
    const std::size_t allowed = letters >= 5 ? 2 : letters >= 3 ? 1 : 0;
    std::string nearest;
    std::size_t nearestDistance = allowed + 1, ties = 0;
    for (const OptionDefinition& option : table)
        for (const std::string& candidate : {option.longName, option.shortName}) {
            if (candidate.empty()) continue;
            const std::size_t distance = EditDistance(name, candidate);
            if (distance < nearestDistance) {
                nearest = candidate;
                nearestDistance = distance;
                ties = 0;
            } else if (distance == nearestDistance) {
                ++ties;
            }
        }
    return nearestDistance <= allowed && ties == 0 ? nearest : std::string();
}

std::string OptionColumn(const OptionDefinition& option, const OptionForm& form) {
    std::string column = option.shortName.empty() ? option.longName : option.shortName + ", " + option.longName;
    if (form.valueName.empty()) return column;
    if (option.form == ValueForm::AfterEquals) return column + "[=" + form.valueName + "]";
    return column + " " + form.valueName;
}

}  // namespace blankpage::cli
