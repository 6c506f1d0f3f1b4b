// The option table of blankpage, and the look-ups over it.
//
// An entry names the option, then for each of its forms the value it takes
// (none for a flag), the --help text and the manual's, then how its value
// completes and what it sets. The manual texts use the markup of
// OptionForm::manual: `bold` for what is typed, {italic} for what the user
// puts in its place. The entries are in three parts, in --help's order:
// option_table_outputs.cpp, option_table_judging.cpp, option_table_runs.cpp.
#include "host/cli/option_table.h"

#include "host/cli/option_parts.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace blankpage::cli {

namespace {

std::vector<OptionDefinition> MakeOptionTable() {
    std::vector<OptionDefinition> table = option_parts::OutputOptions();
    for (auto part : {option_parts::JudgingOptions, option_parts::RunOptions}) {
        std::vector<OptionDefinition> options = part();
        table.insert(table.end(), std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
    }
    return table;
}

// The edits that turn a into b: insertions, deletions, substitutions, and
// two neighbouring letters swapped (optimal string alignment).
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

const std::vector<OptionDefinition>& OptionTable() {
    static const std::vector<OptionDefinition> table = MakeOptionTable();
    return table;
}

const OptionDefinition* FindOption(const std::string& name) {
    for (const OptionDefinition& option : OptionTable())
        if (name == option.longName || (!option.shortName.empty() && name == option.shortName)) return &option;
    return nullptr;
}

std::string NearestOption(const std::string& name) {
    const std::vector<OptionDefinition>& table = OptionTable();
    if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
        const OptionDefinition* begun = nullptr;
        std::size_t begunCount = 0;
        for (const OptionDefinition& option : table)
            if (option.longName.compare(0, name.size(), name) == 0) {
                begun = &option;
                ++begunCount;
            }
        if (begunCount == 1) return begun->longName;
        if (begunCount > 1) return {};
    }
    const std::size_t letters = name.size() - std::min<std::size_t>(name.find_first_not_of('-'), name.size());
    const std::size_t allowed = letters >= 5 ? 2 : letters >= 3 ? 1 : 0;
    std::string nearest;
    std::size_t nearestDistance = allowed + 1, ties = 0;
    for (const OptionDefinition& option : table)
        for (const std::string& candidate : {option.longName, option.shortName}) {
            if (candidate.empty()) continue;
            const std::size_t distance = EditDistance(name, candidate);
            if (distance < nearestDistance) {
                nearest = candidate;
                nearestDistance = distance;
                ties = 0;
            } else if (distance == nearestDistance) {
                ++ties;
            }
        }
    return nearestDistance <= allowed && ties == 0 ? nearest : std::string();
}

std::string OptionColumn(const OptionDefinition& option, const OptionForm& form) {
    std::string column = option.shortName.empty() ? option.longName : option.shortName + ", " + option.longName;
    if (form.valueName.empty()) return column;
    if (option.form == ValueForm::AfterEquals) return column + "[=" + form.valueName + "]";
    return column + " " + form.valueName;
}

}  // namespace blankpage::cli
