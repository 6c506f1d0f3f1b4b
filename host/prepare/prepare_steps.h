// The steps of page preparation and the text that names them.
//
//   PrepareStep          holes, borders, margins, paper, showthrough, faint
//   PrepareSteps         which steps run; none by default (the stage is off)
//   DefaultPrepareSteps  holes, borders, margins and paper
//   SensitiveSteps       steps with faint added (--sensitive)
//   ParsePrepareSteps    "holes,borders" to PrepareSteps, or a user's error
//   PrepareStepName / PrepareStepsText   the names, as the command line writes them
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <string>

namespace blankpage::prepare {

enum class PrepareStep : std::uint8_t { Holes = 0, Borders = 1, Margins = 2, Paper = 3, ShowThrough = 4, Faint = 5 };

constexpr int kPrepareStepCount = 6;

// The steps in the order they are named and reported.
constexpr PrepareStep kAllPrepareSteps[kPrepareStepCount] = {PrepareStep::Holes,       PrepareStep::Borders,
                                                             PrepareStep::Margins,     PrepareStep::Paper,
                                                             PrepareStep::ShowThrough, PrepareStep::Faint};

// "holes", "borders", "margins", "paper", "showthrough" or "faint".
const char* PrepareStepName(PrepareStep step);

struct PrepareSteps {
    bool holes = false;
    bool borders = false;
    bool margins = false;
    bool paper = false;
    bool showThrough = false;  // needs the other side of the sheet (see PreparePage)
    bool faint = false;        // the last step: faint marks stretched until the module sees them

    bool Has(PrepareStep step) const;
    void Set(PrepareStep step, bool on);
    // True when at least one step runs.
    bool Any() const { return holes || borders || margins || paper || showThrough || faint; }
    bool operator==(const PrepareSteps& other) const;
    bool operator!=(const PrepareSteps& other) const { return !(*this == other); }
};

// What --prepare alone runs: holes, borders, margins and paper (showthrough
// and faint only when named).
PrepareSteps DefaultPrepareSteps();

// What --sensitive runs: steps (the default steps when none is asked for)
// and faint.
PrepareSteps SensitiveSteps(const PrepareSteps& steps);

// Reads a comma-separated list of step names, e.g. "holes,borders". Spaces
// around a name are ignored, a name given twice counts once, and "" means
// the default steps. A Usage failure, in the user's words, for an unknown
// or empty name; steps is then left as it was.
page::Status ParsePrepareSteps(const std::string& list, PrepareSteps* steps);

// The steps that run, comma-separated in the order of kAllPrepareSteps, e.g.
// "holes,borders,margins,paper"; "" when none.
std::string PrepareStepsText(const PrepareSteps& steps);

}  // namespace blankpage::prepare
