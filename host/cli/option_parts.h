// The parts the option table is built of (option_table*.cpp): the setters
// most options share, and Option, which builds one entry. Internal to cli.
//
//   Option          one entry: Option(names), then per form Takes, Help, Manual; Completes, Sets
//   SetFlag, SetText, SetCount, SetSize   the common setters
//   OutputOptions, JudgingOptions, RunOptions   the table's three parts, in --help's order
#pragma once

#include "host/cli/option_table.h"
#include "host/cli/option_values.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blankpage::cli::option_parts {

// The Usage failure of an option's value.
inline page::Status Refused(const std::string& message) { return page::Status(page::Failure::Usage, message); }

template <bool Options::*flag>
page::Status SetFlag(const OptionUse&, Options* options) {
    options->*flag = true;
    return {};
}

template <std::string Options::*text>
page::Status SetText(const OptionUse& use, Options* options) {
    options->*text = use.value;
    return {};
}

// A whole number from 1 to largest into *target, or the error of --dpi and --max-pixels.
template <typename Count>
page::Status SetCount(const OptionUse& use, std::uint64_t largest, Count* target) {
    std::uint64_t count = 0;
    if (!ParseCount(use.value, largest, &count))
        return Refused(use.name + " needs a whole number from 1 to " + std::to_string(largest) + ", not '" + use.value +
                       "'");
    *target = static_cast<Count>(count);
    return {};
}

// A size into *target, or its error, with example (e.g. "2G") in it.
inline page::Status SetSize(const OptionUse& use, const char* example, std::uint64_t* target) {
    if (ParseSize(use.value, target)) return {};
    return Refused(use.name + " needs a size in bytes, with K, M, G or T if wanted (e.g. " + example + "), not '" +
                   use.value + "'");
}

inline Completion Endings(const char* endings) { return {CompletionKind::FileEnding, endings}; }

inline const Completion kNumber{CompletionKind::Number, ""};

// Builds one entry of the table: Option(names), then for each form Takes
// (its value; none for a flag), Help and Manual, then Completes and Sets.
class Option {
public:
    explicit Option(const char* longName, const char* shortName = "") {
        option_.longName = longName;
        option_.shortName = shortName;
    }
    Option& Takes(const char* valueName, ValueForm form = ValueForm::Separate) {
        option_.form = form;
        option_.forms.push_back(OptionForm{valueName, "", ""});
        return *this;
    }
    Option& Help(std::string text) {
        if (option_.forms.empty()) option_.forms.emplace_back();
        option_.forms.back().help = std::move(text);
        return *this;
    }
    Option& Manual(std::string text) {
        option_.forms.back().manual = std::move(text);
        return *this;
    }
    Option& Completes(Completion completion) {
        option_.completion = std::move(completion);
        return *this;
    }
    Option& Sets(OptionSetter set) {
        option_.set = set;
        return *this;
    }
    operator OptionDefinition() const { return option_; }

private:
    OptionDefinition option_;
};

// What is written (results, outputs, pictures, the report, their PDF and TIFF settings).
std::vector<OptionDefinition> OutputOptions();
// How pages are prepared and judged, and the limits on judging them.
std::vector<OptionDefinition> JudgingOptions();
// Where the inputs come from, runs over many machines, and the run itself.
std::vector<OptionDefinition> RunOptions();

}  // namespace blankpage::cli::option_parts
