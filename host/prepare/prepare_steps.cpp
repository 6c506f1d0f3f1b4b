// The step names and their parser.
#include "host/prepare/prepare_steps.h"

namespace blankpage::prepare {

namespace {

// Cuts spaces and tabs from both ends. A text made only of those gives "", which ParsePrepareSteps
// takes as the default list when it is the whole text and as an error when it stands between
// commas.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string KnownNames() {
    std::string names;
    for (PrepareStep step : kAllPrepareSteps) names += std::string(names.empty() ? "" : ", ") + PrepareStepName(step);
    return names;
}

}  // namespace

// ParsePrepareSteps compares the user's words with these texts, so changing one changes what the
// parser accepts as well as what is printed.
const char* PrepareStepName(PrepareStep step) {
    switch (step) {
        case PrepareStep::Holes: return "holes";
        case PrepareStep::Borders: return "borders";
        case PrepareStep::Margins: return "margins";
        case PrepareStep::Paper: return "paper";
        case PrepareStep::ShowThrough: return "showthrough";
        case PrepareStep::Faint: return "faint";
    }
    return "unknown";
}

bool PrepareSteps::Has(PrepareStep step) const {
    switch (step) {
        case PrepareStep::Holes: return holes;
        case PrepareStep::Borders: return borders;
        case PrepareStep::Margins: return margins;
        case PrepareStep::Paper: return paper;
        case PrepareStep::ShowThrough: return showThrough;
        case PrepareStep::Faint: return faint;
    }
    return false;
}

void PrepareSteps::Set(PrepareStep step, bool on) {
    switch (step) {
        case PrepareStep::Holes: holes = on; break;
        case PrepareStep::Borders: borders = on; break;
        case PrepareStep::Margins: margins = on; break;
        case PrepareStep::Paper: paper = on; break;
        case PrepareStep::ShowThrough: showThrough = on; break;
        case PrepareStep::Faint: faint = on; break;
    }
}

// Compares through Has, so a step takes part once it is in kAllPrepareSteps and Has knows it.
bool PrepareSteps::operator==(const PrepareSteps& other) const {
    for (PrepareStep step : kAllPrepareSteps)
        if (Has(step) != other.Has(step)) return false;
    return true;
}

PrepareSteps DefaultPrepareSteps() {
    PrepareSteps steps;
    steps.holes = steps.borders = steps.margins = steps.paper = true;
    return steps;
}

PrepareSteps SensitiveSteps(const PrepareSteps& steps) {
    // Only an empty set is replaced by the defaults: margins alone becomes margins and faint, and
    // faint alone stays faint alone.
    PrepareSteps sensitive = steps.Any() ? steps : DefaultPrepareSteps();
    sensitive.faint = true;
    return sensitive;
}

page::Status ParsePrepareSteps(const std::string& list, PrepareSteps* steps) {
    if (Trimmed(list).empty()) {
        *steps = DefaultPrepareSteps();
        return {};
    }
    // Collected aside and copied out only at the end, so a failure halfway leaves the caller's
    // steps untouched.
    PrepareSteps parsed;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string name =
            Trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // A trailing comma ends here too: after "holes," start is 6, the length of the list, where
        // substr still gives a valid empty text.
        if (name.empty())
            return page::Status(page::Failure::Usage, "empty step name in the preparation list '" + list +
                                                          "' (the steps are " + KnownNames() + ")");
        bool known = false;
        // The match is exact, case included, so "Holes" is unknown.
        for (PrepareStep step : kAllPrepareSteps)
            if (name == PrepareStepName(step)) {
                parsed.Set(step, true);
                known = true;
            }
        if (!known)
            return page::Status(page::Failure::Usage,
                                "unknown preparation step '" + name + "' (the steps are " + KnownNames() + ")");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *steps = parsed;
    return {};
}

std::string PrepareStepsText(const PrepareSteps& steps) {
    std::string text;
    // Parsing this text gives the same steps again, except for an empty set, whose "" parses as
    // the defaults.
    for (PrepareStep step : kAllPrepareSteps)
        if (steps.Has(step)) text += std::string(text.empty() ? "" : ",") + PrepareStepName(step);
    return text;
}

}  // namespace blankpage::prepare
