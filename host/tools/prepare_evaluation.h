// The accuracy of page preparation on the labelled set, judged by the built
// module loaded at run time as blankpage loads it (its own IsBlankPage
// through the built-in engine script): each sheet without the stage, with
// the stage off, with the default steps, and with the default steps and
// showthrough (a show-through back paired with its front).
//
//   ModuleJudge      the loaded module and its script host; Judge a copy of a page
//   EvaluateSheet    one sheet's verdicts and preparation report
//   Confusion        a confusion table: labels against verdicts
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "host/engine/module_loader.h"
#include "host/engine/script_host.h"
#include "host/prepare/prepare_page.h"
#include "host/tools/labelled_set.h"

#include <memory>
#include <string>

// A deep copy of record from AllocBuffer (record and pixels), or null when
// memory is short.
RecordPtr CopyRecord(const BitmapData& record);

class ModuleJudge {
public:
    // Loads the module from modulePath ("" : where blankpage looks) and runs
    // the built-in engine script. Null with error set on failure.
    static std::unique_ptr<ModuleJudge> Load(const std::string& modulePath, std::string* error);

    // The module's judgement of a copy of page, handed over as blankpage
    // hands its pages.
    Judgement Judge(const BitmapData& page);
    const std::string& ModulePath() const { return module_->Path(); }

private:
    ModuleJudge() = default;
    std::unique_ptr<LoadedModule> module_;
    std::unique_ptr<ScriptHost> host_;
};

struct SheetOutcome {
    std::string error;                // "" when every judgement was made
    bool moduleBlank = false;         // the module on the page's own bytes
    bool offBlank = false;            // the stage off (no steps): the page it hands over, judged
    bool offHandsPageItself = false;  // the stage off handed over the page itself, bytes untouched
    bool preparedBlank = false;       // the default steps
    bool fullBlank = false;           // the default steps and showthrough with the sheet's other side
    PrepareReport prepared;           // of the default steps
    PrepareReport full;               // of the default steps and showthrough
    RecordPtr page;                   // with keepPages: the sheet's page
    RecordPtr fullCopy;               // with keepPages: the copy of the default steps and showthrough, or null
};

// Paints sheet index of the set and judges it in every way; keepPages keeps
// the page and its prepared copy in the outcome.
SheetOutcome EvaluateSheet(ModuleJudge& judge, std::size_t index, bool keepPages = false);

struct Confusion {
    int blankAsBlank = 0, blankAsContent = 0, contentAsBlank = 0, contentAsContent = 0;

    void Add(SheetLabel label, bool judgedBlank);
    int Blanks() const { return blankAsBlank + blankAsContent; }
    int Contents() const { return contentAsBlank + contentAsContent; }
    // The share of blank sheets judged blank, 0..1 (1 without blank sheets).
    double BlankRecall() const { return Blanks() == 0 ? 1.0 : static_cast<double>(blankAsBlank) / Blanks(); }
    // The table, under title, as lines of text.
    std::string Table(const std::string& title) const;
};
