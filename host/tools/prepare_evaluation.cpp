// Judging the labelled set through the loaded module.
#include "host/tools/prepare_evaluation.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Measures how a loaded module judges labelled sheets, before and after page preparation.
// ModuleJudge couples the module with a script host and gives it a CopyRecord copy of each page,
// so the caller's page stays intact. EvaluateSheet collects the verdicts for one sheet: as made,
// with the steps off, with the default steps, and with showthrough added. Confusion counts
// verdicts against labels and prints them as a table.
RecordPtr CopyRecord(const BitmapData& record) {
    RecordPtr copy(new BitmapData);
    std::size_t bytes = 0;
    if (!copy || !MultiplySize(record.height, record.stride, &bytes)) return nullptr;
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bytes));
    if (pixels == nullptr) return nullptr;
    if (bytes > 0) std::memcpy(pixels, record.pixels, bytes);
    copy->Init(pixels, record.width, record.height, record.stride, record.resolution, record.format, record.paletteWord,
               record.format == kFormatIndexed ? &record.palette : nullptr);
    return copy;
}

// The order matters: the host is built on the loaded module, and the script runs in the host.
// RunScript returns an empty string on success; a failure at either stage gives null with the
// reason in error.
std::unique_ptr<ModuleJudge> ModuleJudge::Load(const std::string& modulePath, std::string* error) {
    std::unique_ptr<ModuleJudge> judge(new ModuleJudge);
    judge->module_ = LoadedModule::Find(modulePath, error);
    if (!judge->module_) return nullptr;
    judge->host_ = std::make_unique<ScriptHost>(*judge->module_, ScriptListener{}, "evaluation", true);
    const std::string failure = judge->host_->RunScript(kBuiltinScript, "built-in script");
    if (!failure.empty()) {
        *error = failure;
        return nullptr;
    }
    return judge;
}

Judgement ModuleJudge::Judge(const BitmapData& page) {
    RecordPtr copy = CopyRecord(page);
    if (!copy) {
        Judgement failed;
        failed.error = "memory full for a copy of the page";
        return failed;
    }
    PageFacts facts;
    facts.file = "labelled set";
    // release passes the copy on to PageRecord, so this function no longer owns it. The verdict is
    // taken before ReleasePage lets go of the page, which leaves the host ready for the next one.
    const Judgement judgement = host_->Judge(facts, PageRecord(copy.release()));
    host_->ReleasePage();
    return judgement;
}

namespace {

// Takes in the row padding too, so a change outside the visible pixels also shows up in a
// comparison.
std::vector<std::uint8_t> Bytes(const BitmapData& page) {
    return std::vector<std::uint8_t>(page.pixels, page.pixels + std::size_t{page.height} * page.stride);
}

// The verdict on what PreparePage hands over: its copy, or the page itself.
bool JudgePrepared(ModuleJudge& judge, const BitmapData& page, const RecordPtr& copy, SheetOutcome* outcome) {
    const Judgement judgement = judge.Judge(copy ? *copy : page);
    // An earlier error is kept, since the first failure explains the later ones best.
    if (!judgement.judged && outcome->error.empty()) outcome->error = judgement.error;
    return judgement.blank;
}

}  // namespace

// index must lie within LabelledSet. If the sheet or its front cannot be made, the outcome returns
// early with the error and without verdicts.
SheetOutcome EvaluateSheet(ModuleJudge& judge, std::size_t index, bool keepPages) {
    SheetOutcome outcome;
    const LabelledSheet& sheet = LabelledSet()[index];
    RecordPtr page = MakeSheet(sheet, &outcome.error);
    if (!page) return outcome;
    RecordPtr front;
    if (sheet.front >= 0) {
        front = MakeSheet(LabelledSet()[static_cast<std::size_t>(sheet.front)], &outcome.error);
        if (!front) return outcome;
    }
    // Taken before the first judging or preparation, as the reference for both checks that the
    // page is unchanged.
    const std::vector<std::uint8_t> original = Bytes(*page);

    const Judgement module = judge.Judge(*page);
    if (!module.judged) outcome.error = module.error;
    outcome.moduleBlank = module.blank;

    PrepareReport off;
    const RecordPtr offCopy = PreparePage(*page, PrepareSteps{}, &off);
    // With the steps off, preparation should return no copy and leave the bytes alone; both must
    // hold.
    outcome.offHandsPageItself = !offCopy && Bytes(*page) == original;
    outcome.offBlank = JudgePrepared(judge, *page, offCopy, &outcome);

    const RecordPtr prepared = PreparePage(*page, DefaultPrepareSteps(), &outcome.prepared);
    outcome.preparedBlank = JudgePrepared(judge, *page, prepared, &outcome);

    // Without the other side the showthrough step does nothing: the full
    // run of a sheet that is no back is the default run.
    PrepareSteps all = DefaultPrepareSteps();
    all.showThrough = true;
    RecordPtr full;
    if (front) {
        full = PreparePage(*page, all, &outcome.full, front.get());
        outcome.fullBlank = JudgePrepared(judge, *page, full, &outcome);
    } else {
        // Saves a second run: the default report is reused, with its steps and note changed to
        // read as a full run without a front.
        outcome.full = outcome.prepared;
        outcome.full.steps = all;
        outcome.full.Of(PrepareStep::ShowThrough).note = "no other side of the sheet was given";
        outcome.fullBlank = outcome.preparedBlank;
        // A real copy, because prepared stays in this function. A null fullCopy means that
        // preparation handed over the page itself or that copying failed.
        if (keepPages && prepared) full = CopyRecord(*prepared);
    }
    if (Bytes(*page) != original && outcome.error.empty()) outcome.error = "preparation changed the page itself";
    if (!outcome.prepared.error.empty() && outcome.error.empty()) outcome.error = outcome.prepared.error;
    if (!outcome.full.error.empty() && outcome.error.empty()) outcome.error = outcome.full.error;
    // The moves come last, since the judging and the byte comparison above still need the page.
    if (keepPages) {
        outcome.page = std::move(page);
        outcome.fullCopy = std::move(full);
    }
    return outcome;
}

void Confusion::Add(SheetLabel label, bool judgedBlank) {
    // The conditional yields the counter itself, so the increment lands in one of the four. A
    // label other than Blank counts as content.
    if (label == SheetLabel::Blank)
        (judgedBlank ? blankAsBlank : blankAsContent) += 1;
    else
        (judgedBlank ? contentAsBlank : contentAsContent) += 1;
}

std::string Confusion::Table(const std::string& title) const {
    char text[512];
    // snprintf stops at the buffer's size, so a very long title cuts the table short instead of
    // overrunning text.
    std::snprintf(text, sizeof text,
                  "%s\n"
                  "                 judged blank   judged content\n"
                  "  blank sheet    %12d   %14d\n"
                  "  content page   %12d   %14d\n"
                  "  blank sheets judged blank: %.1f %%; content pages judged blank: %d\n",
                  title.c_str(), blankAsBlank, blankAsContent, contentAsBlank, contentAsContent, 100.0 * BlankRecall(),
                  contentAsBlank);
    return text;
}
