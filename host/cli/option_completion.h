// The bash completion of blankpage, made from the option table
// (blankpage_docs writes it; bash-completion loads it).
//
//   BashCompletion   the completion script: options, their values, files
#pragma once

#include "host/cli/option_table.h"

#include <string>
#include <vector>

namespace blankpage::cli {

// A bash script defining _blankpage, which bash-completion's
// _init_completion and _filedir drive: after "--", files; the value of the
// option before (or after its "="), as its Completion says; a word that
// begins with "-", the options' names (with "--prepare=" for an option whose
// value only follows "="); anything else, files; into *script. A Setup
// failure when a completion's words hold a character the script cannot
// quote.
page::Status BashCompletion(const std::vector<OptionDefinition>& table, std::string* script);

}  // namespace blankpage::cli
