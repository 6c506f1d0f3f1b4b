// The in-process run (every page judged on this thread) and the checks of
// the outputs before anything is read.
#include "host/batch/batch.h"

#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/system/file_replacement.h"
#include "host/render/page_pictures.h"
#include "host/render/picture_names.h"
#include "host/render/review_report.h"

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

bool SamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (a == b || system::SameFile(a, b));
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
    const std::string module = ModuleToLoad(plan.script);
    const std::vector<std::string>& inputs = plan.inputs.inputs;
    const render::PictureNames names(inputs);
    const judge::PerInputPlan& perInput = pages.perInput;
    if (perInput.kind == judge::PerInputKind::Folder && system::EntryExists(perInput.folder) &&
        !IsFolder(perInput.folder))
        return refused(perInput.folder + " exists and is not a folder (--output-dir)");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& output = outputs[i].path;
        if (output.empty()) continue;
        if (output == encode::kStandardOutput && outputs[i].role == encode::OutputRole::Pages) {
            // No name to check; a terminal is no place for a PDF or TIFF file.
            if (system::StandardOutputIsTerminal())
                return refused(std::string(outputs[i].option) +
                               " - writes the file to standard output, which is a terminal; redirect it (> FILE, "
                               "| program) or give the output a name");
            continue;
        }
        for (const std::string& input : inputs)
            if (SamePath(output, input))
                return refused(output + " is also an input file; outputs never replace inputs");
        if (SamePath(output, plan.script.path))
            return refused(output + " is the engine script (--script); outputs never replace it");
        if (SamePath(output, module)) return refused(output + " is the module; outputs never replace it");
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (output == outputs[j].path || SamePath(output, outputs[j].path))
                return refused(output + " is given for two outputs");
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
            if (outputs[i].role == encode::OutputRole::Report)
                return taken(output + " exists (use --force to replace the report's pictures in it)");
            const std::string picture = names.FirstTakenIn(output);
            if (!picture.empty())
                return taken(output + " already holds " + picture +
                             ", a picture of these inputs (use --force to replace)");
            continue;
        }
        if (encode::OutputFormatFromName(output, outputs[i].role) == encode::OutputFormat::Unknown)
            return refused(output + ": the name of the " + outputs[i].option + " output must end in " +
                           encode::AcceptedEndings(outputs[i].role) + " (its format follows its name)");
        if (system::EntryExists(output)) {
            if (!system::PathExists(output) && !plan.force)
                return taken(output + " is a symbolic link to a missing file (use --force to replace the link)");
            if (!plan.force) return taken(output + " exists (use --force to replace it)");
            if (!system::IsSymbolicLink(output) && !system::IsRegularFile(output))
                return refused(output + " is not a regular file; it cannot be replaced");
        }
    }
    return {};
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

}  // namespace blankpage::batch
