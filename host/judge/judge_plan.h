// What the judging of a page reads of the run's plan (made once from the
// command line, host/cli/make_run_plan.h): the result lines' form, the page
// outputs a verdict sends a page to, the pages explained and the pictures
// asked for, the preparation, and the engine script with its module and
// limits. The same plan reaches every worker process (batch/run_plan.h).
//
//   PageOutputPlan / OutputsPlan   the page outputs: their targets and formats
//   PerInputPlan                   --output-dir, --in-place: one output of kept pages per input
//   PageRoutes / RouteOf           which page outputs a verdict sends a page to
//   SheetPlace / SheetOf           a page's side and sheet (--duplex: counted over all the inputs)
//   ExplainKind / ExplainPlan      --explain: one picture or a folder, and the pages chosen
//   JudgePlan                      everything PageJudge reads
//   ScriptPlan                     the engine script, the module and the script's limits
#pragma once

#include "host/encode/output_file.h"
#include "host/judge/script_host.h"
#include "host/page/page_identity.h"
#include "host/prepare/prepare_steps.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blankpage::judge {

// One page output (--remove-blank, --blank-pages, --review).
struct PageOutputPlan {
    std::string target;                                           // its name; "" when not asked for
    encode::OutputFormat format = encode::OutputFormat::Unknown;  // from the name (OutputFormatFromName, Pages)

    bool Given() const { return !target.empty(); }
};

// One output per input (--output-dir, --in-place): each input's pages that
// are not blank in a file of their own, in the input's format.
enum class PerInputKind { None, Folder, InPlace };

struct PerInputPlan {
    PerInputKind kind = PerInputKind::None;
    std::string folder;  // --output-dir: where the outputs go
    // --output-format: the format of the output of an input that is neither
    // a PDF nor a TIFF file (a PNG or JPEG image, ...).
    encode::OutputFormat otherInputs = encode::OutputFormat::Pdf;
    std::string backupSuffix;  // --backup: --in-place keeps the original as NAME+SUFFIX; "" for none

    bool Given() const { return kind != PerInputKind::None; }
    // The format of the output of an input of that kind: a PDF stays PDF, a
    // TIFF stays TIFF, any other becomes otherInputs; Unknown for an input that
    // --in-place cannot rewrite in its own format (it is left as it is
    // when all its pages are kept).
    encode::OutputFormat FormatFor(page::ScanFileKind input) const;
};

struct OutputsPlan {
    PageOutputPlan kept;            // --remove-blank: the pages that are not blank
    PerInputPlan perInput;          // --output-dir, --in-place: the pages that are not blank, per input
    PageOutputPlan blanks;          // --blank-pages: the blank pages
    PageOutputPlan review;          // --review: the uncertain pages
    PageOutputPlan split;           // --split-at-blank: the name pattern of the documents (format from its ending)
    bool keepUncertain = false;     // --keep-uncertain: uncertain blank pages stay in kept
    bool linearize = false;         // --linearize: PDF outputs are written linearized
    bool removeBlankBacks = false;  // --remove-blank-backs: a blank front side stays in kept (and out of blanks)

    // Whether the pages that are not blank go to an output (one, or one per input).
    bool Keeps() const { return kept.Given() || perInput.Given(); }
    // Whether the run writes any page output.
    bool WritesPages() const { return Keeps() || blanks.Given() || review.Given() || split.Given(); }
    // The format a kept page of an input of kind is encoded for.
    encode::OutputFormat KeptFormatFor(page::ScanFileKind kind) const {
        return perInput.Given() ? perInput.FormatFor(kind) : kept.format;
    }
};

// The page outputs a judged page belongs to.
struct PageRoutes {
    bool kept = false;           // --remove-blank
    bool blanks = false;         // --blank-pages
    bool review = false;         // --review (uncertain pages)
    bool keptUncertain = false;  // a blank page kept by --keep-uncertain
    bool keptFront = false;      // a blank front side kept by --remove-blank-backs
    bool split = false;          // --split-at-blank: encoded for the documents (the books pick the separators)
};

// Where outputs send a page of this verdict and evidence (uncertain: the
// evidence says so; front: the page is the front side of its sheet).
PageRoutes RouteOf(const OutputsPlan& outputs, bool blank, bool uncertain, bool front = false);

// Where a page lies in a duplex stack: each sheet's front, then its back.
struct SheetPlace {
    bool back = false;        // the second side of its sheet
    std::uint64_t sheet = 1;  // 1-based
};

// The side and sheet of page: with duplex counted over the pages of all
// the run's inputs in order (one-file-per-page scans, multi-page files and
// both mixed), else within its own file (page 1 a front, page 2 its back).
SheetPlace SheetOf(const page::PageId& page, bool duplex);

// What --explain names: nothing, one picture (a name ending in .png), a
// folder of one picture per page, or a name that is neither (refused
// before the run starts).
enum class ExplainKind { None, OnePicture, Folder, Unusable };

struct ExplainPlan {
    ExplainKind kind = ExplainKind::None;
    std::string target;  // the picture's or the folder's name, as given
    // --explain-pages: first..last (1-based, inclusive) of each file; empty: every page.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;

    // Whether page (1-based) is one --explain-pages chose (all when none were).
    bool Chooses(std::uint32_t page) const;
};

struct JudgePlan {
    bool json = false;    // --json: JSON Lines, else text
    bool duplex = false;  // --duplex: the run's pages in order are sheets' fronts and backs (SheetOf)
    OutputsPlan outputs;
    ExplainPlan explain;
    bool thumbnails = false;        // --report: every page's thumbnail and, with evidence, its explanation
    prepare::PrepareSteps prepare;  // --prepare: the steps run before judging; none: the stage is off
    // --page-timeout: the time a page may take, in seconds (0: no limit);
    // what decoding left of it bounds the judging (DecodedPage::secondsLeft).
    double pageSeconds = 0;
};

struct ScriptPlan {
    std::string path;       // --script: the engine script's file; "" for the built-in one
    std::string text;       // the script itself (the file's bytes, read once by the run)
    std::string chunkName;  // its name in messages: "@FILE", or "=builtin_script.lua"
    std::string module;     // --module: the module's path; "" to search for it (ModuleCandidates)
    ScriptLimits limits;    // --script-timeout, --script-memory, --allow-c-modules
};

}  // namespace blankpage::judge
