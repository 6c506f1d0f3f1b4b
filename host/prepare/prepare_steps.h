// The steps of page preparation and the text that names them.
//
//   PrepareStep          holes, borders, margins, paper, showthrough
//   PrepareSteps         which steps run; none by default (the stage is off)
//   DefaultPrepareSteps  holes, borders, margins and paper
//   ParsePrepareSteps    "holes,borders" to PrepareSteps, or a user's error
//   PrepareStepName / PrepareStepsText   the names, as the command line writes them
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <string>

namespace blankpage::prepare {

enum class PrepareStep : std::uint8_t { Holes = 0, Borders = 1, Margins = 2, Paper = 3, ShowThrough = 4 };

constexpr int kPrepareStepCount = 5;

// The steps in the order they are named and reported.
constexpr PrepareStep kAllPrepareSteps[kPrepareStepCount] = {PrepareStep::Holes, PrepareStep::Borders,
                                                             PrepareStep::Margins, PrepareStep::Paper,
                                                             PrepareStep::ShowThrough};

// "holes", "borders", "margins", "paper" or "showthrough".
const char* PrepareStepName(PrepareStep step);

struct PrepareSteps {
    bool holes = false;
    bool borders = false;
    bool margins = false;
    bool paper = false;
    bool showThrough = false;  // needs the other side of the sheet (see PreparePage)

    bool Has(PrepareStep step) const;
    void Set(PrepareStep step, bool on);
    // True when at least one step runs.
    bool Any() const { return holes || borders || margins || paper || showThrough; }
    bool operator==(const PrepareSteps& other) const;
    bool operator!=(const PrepareSteps& other) const { return !(*this == other); }
};

// What --prepare alone runs: holes, borders, margins and paper (showthrough
// only when named).
PrepareSteps DefaultPrepareSteps();

// Reads a comma-separated list of step names, e.g. "holes,borders". Spaces
// around a name are ignored, a name given twice counts once, and "" means
// the default steps. A Usage failure, in the user's words, for an unknown
// or empty name; steps is then left as it was.
page::Status ParsePrepareSteps(const std::string& list, PrepareSteps* steps);

// The steps that run, comma-separated in the order of kAllPrepareSteps, e.g.
// "holes,borders,margins,paper"; "" when none.
std::string PrepareStepsText(const PrepareSteps& steps);

}  // namespace blankpage::prepare
