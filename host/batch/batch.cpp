// The in-process run (every page judged on this thread) and the checks of
// the outputs before anything is read.
#include "host/batch/batch.h"

#include "host/batch/split_names.h"
#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/judge/decided_page.h"
#include "host/system/file_replacement.h"
#include "host/render/page_pictures.h"
#include "host/render/picture_names.h"
#include "host/render/review_report.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

namespace blankpage::batch {

namespace {

// The module blankpage will load: --module, or the first candidate that exists.
std::string ModuleToLoad(const judge::ScriptPlan& script) {
    if (!script.module.empty()) return script.module;
    for (const std::string& candidate : judge::ModuleCandidates())
        if (system::IsRegularFile(candidate)) return candidate;
    return {};
}

// Where a file of the run is, to tell two names of one file apart from
// two files: its identity when it exists, and where its name lands (the
// real path of its folder and its name) whether it exists or not.
struct Place {
    std::string path;  // as given
    bool exists = false;
    system::FileIdentity identity;
    std::string resolved;  // "" when its folder does not exist
};

Place PlaceOf(const std::string& path) {
    Place place;
    place.path = path;
    place.exists = system::IdentityOf(path, &place.identity);
    place.resolved = system::ResolvedPath(path);
    return place;
}

// One file under two names: the same device and inode, or names that land
// in the same place.
bool SamePlace(const Place& a, const Place& b) {
    if (a.exists && b.exists && a.identity.SameFileAs(b.identity)) return true;
    return !a.resolved.empty() && a.resolved == b.resolved;
}

}  // namespace

// Whether path names an existing folder.
bool IsFolder(const std::string& path) {
    std::error_code failure;
    return std::filesystem::is_directory(path, failure);
}

page::Status CheckOutputs(const RunPlan& plan) {
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    const auto taken = [](const std::string& message) { return page::Status(page::Failure::OutputTaken, message); };
    enum class Kind { File, Folder };
    struct NamedOutput {
        const char* option;
        std::string path;
        encode::OutputRole role;
        Kind kind;
    };
    const judge::OutputsPlan& pages = plan.judge.outputs;
    const judge::ExplainPlan& explain = plan.judge.explain;
    const std::string& report = plan.pictures.report;
    const bool onePicture = explain.kind == judge::ExplainKind::OnePicture;
    std::vector<NamedOutput> outputs = {{"--remove-blank", pages.kept.target, encode::OutputRole::Pages, Kind::File},
                                        {"--blank-pages", pages.blanks.target, encode::OutputRole::Pages, Kind::File},
                                        {"--review", pages.review.target, encode::OutputRole::Pages, Kind::File},
                                        {"--explain", explain.target, encode::OutputRole::Picture,
                                         onePicture ? Kind::File : Kind::Folder},
                                        {"--report", report, encode::OutputRole::Report, Kind::File}};
    if (!report.empty())
        outputs.push_back(
            {"--report", render::ReviewReport::FolderOf(report), encode::OutputRole::Report, Kind::Folder});
    for (NamedOutput& output : outputs) {
        if (output.path != encode::kStandardOutput || output.role != encode::OutputRole::Pages) continue;
        // No name to check; a terminal is no place for a PDF or TIFF file.
        if (system::StandardOutputIsTerminal())
            return refused(std::string(output.option) +
                           " - writes the file to standard output, which is a terminal; redirect it (> FILE, "
                           "| program) or give the output a name");
        output.path.clear();
    }
    const judge::PerInputPlan& perInput = pages.perInput;
    if (perInput.kind == judge::PerInputKind::Folder && system::EntryExists(perInput.folder) &&
        !IsFolder(perInput.folder))
        return refused(perInput.folder + " exists and is not a folder (--output-dir)");
    // Before standard input is read: it has no name to write to.
    if (perInput.Given() &&
        std::find(plan.inputs.inputs.begin(), plan.inputs.inputs.end(), "-") != plan.inputs.inputs.end())
        return refused(std::string(perInput.kind == judge::PerInputKind::InPlace ? "--in-place" : "--output-dir") +
                       " writes each input under its name; standard input ('-') has none (use --remove-blank for it)");
    if (pages.split.Given()) {
        // The documents are counted only as the pages are judged: the first
        // one's name stands for them all here, and no name the pattern makes
        // for any number may be taken.
        const std::string stem = plan.inputs.inputs.empty() ? std::string() : StemOf(plan.inputs.inputs.front());
        page::Result<SplitPattern> pattern = ParseSplitPattern(pages.split.target, stem);
        if (!pattern.ok()) return std::move(pattern).status();
        for (const std::string& input : plan.inputs.inputs)
            if (pattern.value().Names(input))
                return refused("--split-at-blank " + pages.split.target + " names " + input +
                               ", an input file; outputs never replace inputs");
        const std::string takenName = plan.force ? std::string() : pattern.value().FirstTaken();
        if (!takenName.empty())
            return taken("--split-at-blank " + pages.split.target + ": " + takenName +
                         " exists, a name of the pattern (use --force to replace)");
        outputs.push_back({"--split-at-blank", pattern.value().Name(1), encode::OutputRole::Pages, Kind::File});
    }
    // Every output, the other files of the run, and the inputs compared as
    // one file or two: by device and inode, or by where their names land
    // (an output is often not there yet). Each input costs one stat; an
    // input that does not exist, a realpath too.
    std::vector<Place> places(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (!outputs[i].path.empty()) places[i] = PlaceOf(outputs[i].path);
    struct OtherFile {
        std::string path;
        std::string what;  // how the refusal names it
    };
    std::vector<OtherFile> others = {{plan.script.path, "is the engine script (--script); outputs never replace it"},
                                     {ModuleToLoad(plan.script), "is the module; outputs never replace it"},
                                     {plan.inputs.resume, "is the --resume log; outputs never replace it"},
                                     {plan.inputs.decisions, "is the --decisions file; outputs never replace it"}};
    for (const std::string& list : plan.inputs.filesFrom)
        if (list != "-") others.push_back({list, "is a list of files (--files-from); outputs never replace it"});
    for (const OtherFile& other : others) {
        if (other.path.empty()) continue;
        const Place place = PlaceOf(other.path);
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (!outputs[i].path.empty() && SamePlace(places[i], place))
                return refused(outputs[i].path + " " + other.what);
    }
    const bool anyOutput =
        std::any_of(outputs.begin(), outputs.end(), [](const NamedOutput& output) { return !output.path.empty(); });
    if (!anyOutput) return {};  // a run of millions of inputs pays nothing here
    for (const std::string& input : plan.inputs.inputs) {
        Place place;
        place.path = input;
        place.exists = system::IdentityOf(input, &place.identity);
        if (!place.exists) place.resolved = system::ResolvedPath(input);
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (!outputs[i].path.empty() && SamePlace(places[i], place))
                return refused(outputs[i].path + " is also an input file" +
                               (input == outputs[i].path ? std::string() : " (" + input + ")") +
                               "; outputs never replace inputs");
    }
    // An output that exists is an OutputTaken failure, unless another is refused (a usage error comes first).
    page::Status exists;
    const render::PictureNames names(plan.inputs.inputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& output = outputs[i].path;
        if (output.empty()) continue;
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[j].path.empty() || !(output == outputs[j].path || SamePlace(places[i], places[j]))) continue;
            if (output == outputs[j].path) return refused(output + " is given for two outputs");
            return refused(output + " is given for two outputs: " + outputs[i].option + " " + output + " and " +
                           outputs[j].option + " " + outputs[j].path + " are one file");
        }
        if (outputs[i].role == encode::OutputRole::Picture && explain.kind == judge::ExplainKind::Unusable)
            return refused(output +
                           ": the name of the --explain output must end in .png (one picture) or name a folder "
                           "(an existing one, a name ending in /, or one without an ending)");
        if (outputs[i].kind == Kind::Folder) {
            // A folder of pictures: made when missing; pictures of these
            // inputs in it are replaced only with --force.
            if (!system::EntryExists(output)) continue;
            if (!IsFolder(output))
                return refused(output + (outputs[i].role == encode::OutputRole::Picture
                                             ? " is not a folder (--explain takes a name ending in .png, or a folder)"
                                             : " exists and is not a folder (the report's pictures go there)"));
            if (plan.force) continue;
            if (outputs[i].role == encode::OutputRole::Report) {
                exists.With(taken(output + " exists (use --force to replace the report's pictures in it)"));
                continue;
            }
            const std::string picture = names.FirstTakenIn(output);
            if (!picture.empty())
                exists.With(taken(output + " already holds " + picture +
                                  ", a picture of these inputs (use --force to replace)"));
            continue;
        }
        if (encode::OutputFormatFromName(output, outputs[i].role) == encode::OutputFormat::Unknown)
            return refused(output + ": the name of the " + outputs[i].option + " output must end in " +
                           encode::AcceptedEndings(outputs[i].role) + " (its format follows its name)");
        if (places[i].resolved.empty())
            return refused(output + ": cannot be written: its folder " + system::FolderOf(output) + " does not exist");
        if (system::EntryExists(output)) {
            if (!plan.force) {
                exists.With(
                    taken(output + (system::PathExists(output)
                                        ? " exists (use --force to replace it)"
                                        : " is a symbolic link to a missing file (use --force to replace the link)")));
                continue;
            }
            if (!system::IsSymbolicLink(output) && !system::IsRegularFile(output))
                return refused(output + " is not a regular file; it cannot be replaced");
        }
    }
    return exists;
}

page::Status RunBatch(const RunPlan& plan, KtoAnalyzePageTilesFunction analyze, PageSource& source,
                      judge::PageJudge& judge, RunBooks& books, const system::CancelWatch& cancel, Console& console) {
    // Pages are decoded ahead on decode threads; this thread, the engine's,
    // judges them one after another.
    console.SetTotal(source.TotalPages());
    PageSource::Item item;
    while (!cancel.Requested() && !books.ResultsFailed() && source.Next(&item)) {
        judge::JudgeChoices choices;
        choices.onePictureWanted = !books.ExplainedOne();
        judge::JudgedPage page;
        try {
            page = judge.Take(item, choices);
            render::DrawJudgedPictures(plan.pictures, analyze, false, &page);
        } catch (const std::bad_alloc&) {
            // Memory that ran out while a page was judged is that page's
            // error; the run goes on with the next.
            page = judge::JudgedPage{};
            page.id = item.id;
            page.kind = judge::JudgedPage::Kind::PageError;
            page.status = page::Status(page::Failure::OutOfMemory, "out of memory while judging the page");
        }
        books.Take(std::move(page));
    }
    return books.Finish();
}

page::Status RunDecided(const RunPlan& plan, const Decisions& decisions, PageSource& source, RunBooks& books,
                        const system::CancelWatch& cancel, Console& console) {
    console.SetTotal(source.TotalPages());
    PageSource::Item item;
    while (!cancel.Requested() && !books.ResultsFailed() && source.Next(&item)) {
        judge::PageDecision decision;
        if (item.id.number != 0)
            if (const judge::PageDecision* decided = decisions.Find(*item.id.file, item.id.number)) decision = *decided;
        judge::JudgedPage page;
        try {
            page = judge::DecidedPage(plan.judge, item, decision);
        } catch (const std::bad_alloc&) {
            page = judge::JudgedPage{};
            page.id = item.id;
            page.kind = judge::JudgedPage::Kind::PageError;
            page.status = page::Status(page::Failure::OutOfMemory, "out of memory while encoding the page");
        }
        books.Take(std::move(page));
    }
    return books.Finish();
}

}  // namespace blankpage::batch
