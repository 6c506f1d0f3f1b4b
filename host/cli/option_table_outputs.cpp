// The options of what a run writes: results, outputs, pictures, the
// report, and their PDF and TIFF settings (a part of the option table).
#include "host/cli/option_parts.h"

namespace blankpage::cli::option_parts {

// Builds the descriptions of the options that decide what a run writes, as a new vector on each
// call. An entry carries a name, a short help, a manual text, for some a value name and completion
// hint, and a setter that turns one use of the option into fields of Options. Plain switches and
// texts share SetFlag and SetText, bound to a member at compile time; a value with a rule of its
// own gets a lambda that answers with a page::Status. The lambdas never look at another option's
// field, so the needs and conflicts told in the texts are not decided in them.
std::vector<OptionDefinition> OutputOptions() {
    // A chain holds everything about its option, so a changed rule and its help and manual text
    // are edited together. Options set by SetFlag have no Takes; those set by SetText name their
    // value with one. --explain goes through Takes, Help and Manual twice, for a picture and for a
    // folder, but has a single Sets: both forms land as text in Options::explain, not told apart
    // here. Manual text marks words with braces and backticks, Help text does not: the {stem} in
    // the help of --split-at-blank is the placeholder a user types.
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
                // The suffix is joined to the end of the input's name, so a slash in it would turn
                // the backup's name into a path: scan.pdf with the suffix /old would become
                // scan.pdf/old, a name inside something that is a file and no folder. With .bak
                // the search finds no slash, gives npos, and scan.pdf is kept as scan.pdf.bak
                // beside the input, where a hard link can be made because both names are in the
                // same folder. The test needs no input's name, so a bad suffix is refused while
                // the options are still being read.
                if (use.value.find('/') != std::string::npos)
                    return Refused("--backup takes a suffix of the input's name, without '/', not '" + use.value + "'");
                // Stored just as typed, without adding a dot: bak gives scan.pdfbak and .bak gives
                // scan.pdf.bak. This line comes after the test, so a refused suffix leaves the
                // field as it was. Whether --in-place was given is not looked at, since it may
                // still follow on the command line.
                options->backupSuffix = use.value;
                // A Status made from empty braces is success, the same answer the setter of
                // --explain-pages gives once its list has parsed with ok(). A setter that takes
                // its value has to end this way; an error goes back through Refused, whose text
                // quotes the value so that the user sees which argument was meant.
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
                // The comparison is exact and minds the case: TIFF matches neither branch and is
                // refused, although a file name ending in .TIFF is fine for --remove-blank. Both
                // tiff and the shorter tif give OutputFormat::Tiff, while the completion words
                // offer tiff alone. pdf is assigned too, although it is the default, so that a pdf
                // given after an earlier tiff takes effect. A new format needs its branch here,
                // its word in Completes, and its name in the refusal, the help and the manual
                // text.
                if (use.value == "pdf")
                    options->outputFormat = encode::OutputFormat::Pdf;
                else if (use.value == "tiff" || use.value == "tif")
                    options->outputFormat = encode::OutputFormat::Tiff;
                else
                    return Refused("--output-format takes pdf or tiff, not '" + use.value + "'");
                // Reached once one of the two formats has been assigned; the last branch has
                // already returned, with outputFormat untouched. That the option needs an output
                // without a name of its own cannot be settled here, because --remove-blank - or
                // --output-dir may come later on the command line.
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
                // The parser gets the address of the field in Options, so there is no local copy
                // to hand over afterwards, and the returned status decides whether the field may
                // be used. The list 1,3-5 asks for the pages 1, 3, 4 and 5 of each file, not of
                // the run as a whole: with two files of five pages that is eight pictures. Unlike
                // ParseScale, this parser says itself what was wrong, so its message is kept and
                // given a prefix with the option's name and a valid example. Prefixed is called on
                // the moved status, so parsed must not be used after it.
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
                // ParseScale answers with yes or no and gives no reason, so the refusal below has
                // to state the whole range itself and quote the value. The range is open at the
                // bottom and closed at the top: 1 is full resolution and allowed, 0 would leave a
                // picture without any pixels and is refused. If the limits in the parser change,
                // this message, the help and the manual text must follow, as nothing ties them
                // together.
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
                // This option has no value, so the OptionUse parameter is left unnamed, and the
                // setter cannot fail. It is a lambda and not SetFlag because SetFlag is bound to
                // one member and two have to be set here. The field changes which blank pages are
                // left out of the output, not how a page is judged: a blank front is still
                // reported as blank in its JSON record.
                options->removeBlankBacks = true;
                // Backs can be told from fronts only when the pages are paired over all inputs.
                // Without duplex every file is a stack of its own: for a scan saved as out1, out2,
                // out3 and out4 with one page each, every page would be page 1 of its file and so
                // a front, and no blank back would ever be removed. With duplex the same four
                // files are two sheets, and out2 and out4 are the backs. What holds for --duplex
                // therefore holds here too, such as the refusal together with --shard and the side
                // and sheet fields in the JSON records.
                options->duplex = true;
                // Setting the implied flag in the setter makes the order of the options
                // unimportant: giving --duplex before or after this one, or not at all, ends with
                // the same two fields true. Code that reads the options can test duplex alone and
                // need not know that this option implies it.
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
    };
}

}  // namespace blankpage::cli::option_parts
