// evaluate_prepare: the confusion tables of page preparation on the labelled
// set, judged by the built module loaded as blankpage loads it.
// Usage: evaluate_prepare [--module PATH] [--verbose] [--pictures FOLDER] [SCENE...]
//   SCENE       only the sheets of these scenes (e.g. border tick-mark)
//   --verbose   one line per sheet: verdicts, and what each step changed
//   --pictures  write each sheet and its prepared copy to FOLDER as PNG
#include "host/tools/prepare_evaluation.h"
#include "host/tools/paper_texture.h"
#include "host/tools/sample_writers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs the labelled sheets through a loaded module and counts how its blank or content verdicts
// agree with the labels. main reads the options, loads the judge, and takes each selected sheet
// through EvaluateSheet; the outcome feeds four confusion tables, one for each way of preparing
// the page, and a breakdown by scene. Pictures and the line per sheet are written along the way,
// the tables at the end. A sheet that fails is reported and left out of the counts.
std::string StepsChanged(const PrepareReport& report) {
    std::string text;
    for (PrepareStep step : kAllPrepareSteps)
        if (report.Of(step).changed)
            text += std::string(text.empty() ? "" : ",") + PrepareStepName(step) + "=" +
                    std::to_string(report.Of(step).pixelsPainted);
    return text.empty() ? "-" : text;
}

const char* Verdict(bool blank) { return blank ? "blank" : "content"; }

// The record as PNG samples: 1-bit, gray or RGB.
SampleImage Samples(const BitmapData& page) {
    const std::uint32_t channels = page.format == kFormatRgb ? 3 : 1;
    SampleImage image(page.width, page.height, channels, page.format == kFormatBlackWhite ? 1 : 8);
    image.resolution = page.resolution;
    // GetBit and GetGray give the one channel of their formats; RGB is read straight from the
    // rows, where sample c of pixel x lies at 3 * x + c: green of pixel 5 is byte 16 of its row. y
    // is widened first so that the product with stride cannot overflow 32 bits.
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                image.At(x, y, c) = page.format == kFormatBlackWhite ? page.GetBit(x, y)
                                    : page.format == kFormatRgb ? page.pixels[std::size_t{y} * page.stride + 3 * x + c]
                                                                : page.GetGray(x, y);
    return image;
}

void WritePicture(const std::string& folder, std::string name, const BitmapData& page) {
    // Sheet names hold slashes, which would be taken as folders: border/top/gray/150dpi becomes
    // border_top_gray_150dpi. The name is passed by value because it is changed here.
    std::replace(name.begin(), name.end(), '/', '_');
    std::string error;
    PngLayout layout;
    // PNG colour type 2 is RGB and 0 is gray, which also serves 1-bit pages. It has to agree with
    // the channel count chosen in Samples.
    layout.colourType = page.format == kFormatRgb ? 2 : 0;
    // A picture that cannot be written is reported but does not count as a failure, so the exit
    // code stays as it was.
    if (!WritePng(folder + "/" + name + ".png", Samples(page), layout, &error))
        std::fprintf(stderr, "evaluate_prepare: %s: %s\n", name.c_str(), error.c_str());
}

}  // namespace

// Exits with 2 for bad arguments or a module that does not load, 1 when a sheet could not be
// evaluated, and 0 otherwise. Wrong verdicts show in the tables and leave the exit code alone.
int main(int argc, char** argv) {
    std::string modulePath;
    bool verbose = false;
    std::string pictures;
    std::vector<std::string> scenes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value but comes last fails this test and falls through to the
        // check for a leading "--", which prints the usage.
        if (argument == "--module" && i + 1 < argc)
            modulePath = argv[++i];
        else if (argument == "--verbose")
            verbose = true;
        else if (argument == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else if (argument.rfind("--", 0) == 0) {
            std::fprintf(stderr,
                         "Usage: evaluate_prepare [--module PATH] [--verbose] [--pictures FOLDER] [SCENE...]\n");
            return 2;
        } else
            scenes.push_back(argument);
    }
    std::string error;
    std::unique_ptr<ModuleJudge> judge = ModuleJudge::Load(modulePath, &error);
    if (!judge) {
        std::fprintf(stderr, "evaluate_prepare: %s\n", error.c_str());
        return 2;
    }
    Confusion module, off, prepared, full;
    std::map<std::string, Confusion> byScene;
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < LabelledSet().size(); ++i) {
        const LabelledSheet& sheet = LabelledSet()[i];
        // Scenes are compared by their full names, before the costly evaluation; with no scene
        // given, all sheets are taken.
        if (!scenes.empty() && std::find(scenes.begin(), scenes.end(), SceneName(sheet.scene)) == scenes.end())
            continue;
        // The last argument asks for the pictures under the same condition as the block below that
        // dereferences outcome.page.
        const SheetOutcome outcome = EvaluateSheet(*judge, i, !pictures.empty());
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "evaluate_prepare: %s: %s\n", sheet.name.c_str(), outcome.error.c_str());
            ++failures;
            continue;
        }
        if (!pictures.empty()) {
            WritePicture(pictures, sheet.name, *outcome.page);
            if (outcome.fullCopy) WritePicture(pictures, sheet.name + "-prepared", *outcome.fullCopy);
        }
        // The four tables take the same sheets, so their totals agree and their counts can be
        // compared directly.
        module.Add(sheet.label, outcome.moduleBlank);
        off.Add(sheet.label, outcome.offBlank);
        prepared.Add(sheet.label, outcome.preparedBlank);
        full.Add(sheet.label, outcome.fullBlank);
        // Holds the verdicts of the full preparation only. The map creates a scene's table at its
        // first sheet and keeps the rows sorted by name, not in the order of the set.
        byScene[SceneName(sheet.scene)].Add(sheet.label, outcome.fullBlank);
        if (verbose)
            std::printf("%-44s %-7s module %-7s prepared %-7s full %-7s paper %3d->%3d  %s\n", sheet.name.c_str(),
                        sheet.label == SheetLabel::Blank ? "blank" : "content", Verdict(outcome.moduleBlank),
                        Verdict(outcome.preparedBlank), Verdict(outcome.fullBlank), outcome.full.paperLevelBefore,
                        outcome.full.paperLevelAfter, StepsChanged(outcome.full).c_str());
    }
    // Includes painting the pictures to disk when they were asked for.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nmodule %s, %.1f s\npaper textures: %s; %s\n\n", judge->ModulePath().c_str(), seconds,
                FibreTexture().source.c_str(), CrinkleTexture().source.c_str());
    std::printf("%s\n", module.Table("Without preparation (the module on each page's own bytes)").c_str());
    std::printf("%s\n", off.Table("Preparation off (no steps: the page handed over as it is)").c_str());
    std::printf("%s\n", prepared.Table("--prepare (holes, borders, margins, paper)").c_str());
    std::printf(
        "%s\n",
        full.Table("--prepare=holes,borders,margins,paper,showthrough (backs paired with their fronts)").c_str());
    // The label stands before the arrow and the verdict after it: c->b counts content judged
    // blank.
    std::printf("%-22s %6s %6s %6s %6s\n", "scene (full)", "b->b", "b->c", "c->b", "c->c");
    for (const auto& [name, table] : byScene)
        std::printf("%-22s %6d %6d %6d %6d\n", name.c_str(), table.blankAsBlank, table.blankAsContent,
                    table.contentAsBlank, table.contentAsContent);
    return failures == 0 ? 0 : 1;
}
