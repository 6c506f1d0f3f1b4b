// The manual page's OPTIONS, made from the option table (blankpage_docs).
//
//   RoffFromMarkup  an option's manual text (OptionForm::manual) as roff lines
//   ManualEntries   one .TP entry per form of every option
//   ManualPage      the page template with its @OPTIONS@ line and version filled in
#pragma once

#include "host/cli/option_table.h"

#include <string>
#include <vector>

namespace blankpage::cli {

// The markup of OptionForm::manual as roff text lines: `bold` and {italic}
// become font changes; a "-" in them, and in a word that begins with "-"
// (an option named in plain text), a minus sign "\-"; any other "-" stays a
// hyphen. Other backslashes pass through as roff escapes. Each sentence
// (after ". " before a capital, ` or {) begins a line; a line that would
// begin with "." or "'" begins with "\&". Ends with a newline.
std::string RoffFromMarkup(const std::string& markup);

// ".TP", the tag ("\fB\-f\fR, \fB\-\-force\fR", "\fB\-\-dpi\fR \fIN\fR",
// "\fB\-\-prepare\fR[=\fILIST\fR]") and the text, for each form of each
// option in the table's order.
std::string ManualEntries(const std::vector<OptionDefinition>& table);

// The page: templateText with its line "@OPTIONS@" replaced by the entries
// and "@VERSION@" in its .TH line by version, into *page. A Setup failure
// when the template has no such line, or more than one.
page::Status ManualPage(const std::string& templateText, const std::vector<OptionDefinition>& table,
                        const std::string& version, std::string* page);

}  // namespace blankpage::cli
