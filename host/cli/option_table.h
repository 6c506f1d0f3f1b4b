// The options of blankpage, each defined once: its names, its value, its
// --help and manual texts, how the shell completes it and what it sets in
// Options. The parser (ParseOptions), --help (UsageText), the manual's
// OPTIONS section and the bash completion (blankpage_docs) are made from it.
//
//   OptionDefinition   one option: names, value form, texts, completion, setter
//   OptionTable        every option, in the order --help and the manual show them
//   FindOption         the option of a name as typed ("-q", "--quiet"), or null
//   NearestOption      the option a mistyped name most likely meant, or ""
//   OptionColumn       an option as --help's first column writes it ("-f, --force")
//
// Adding an option: one entry in a part of OptionTable (option_table_outputs,
// _judging or _runs.cpp; option_table.cpp joins them) and its
// cases in tests/host/options_test.cpp.
#pragma once

#include "host/cli/options.h"
#include "host/page/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::cli {

// How an option takes its value.
enum class ValueForm : std::uint8_t {
    None,         // a flag (--json); "--json=x" is refused
    Separate,     // the next argument or after "=" (--dpi 600, --dpi=600)
    AfterEquals,  // only after "=" (--prepare=holes); alone it takes none, the next argument is a file
};

// What the shell offers for an option's value.
enum class CompletionKind : std::uint8_t {
    None,        // a flag: no value
    Number,      // a value only the user knows (a number, a size, a list of pages): nothing offered
    AnyFile,     // any file or folder, and the words of `words` ("-")
    Folder,      // a folder
    FileEnding,  // folders, and files ending (any case) in one of `words`: "pdf|tif|tiff"
    Words,       // one of `words`, separated by spaces
    WordList,    // a comma-separated list of `words` (separated by spaces), each named once
};

struct Completion {
    CompletionKind kind = CompletionKind::None;
    std::string words;
};

// One way an option is written, as --help and the manual show it. Most
// options have one; --explain has two (a picture, a folder).
struct OptionForm {
    std::string valueName;  // "OUT", "N"; "" for a flag
    std::string help;       // --help's text, one paragraph (wrapped when shown)
    // The manual's text: one paragraph of roff text in which `text` is set
    // bold and {text} italic (a "-" in either a minus sign, as options are
    // written); other backslashes are roff's escapes. Sentences begin lines.
    std::string manual;
};

// What a setter is handed: the option as typed and its value.
struct OptionUse {
    std::string name;                   // "-j" or "--jobs"
    std::string value;                  // "" for a flag and an AfterEquals option given alone
    bool hasValue = false;              // whether a value came (always, for ValueForm::Separate)
    const std::string* next = nullptr;  // the argument after it, null at the end (AfterEquals looks at it)
};

// Sets what the option asks for in options; a Usage failure when its value
// is none the option takes.
using OptionSetter = page::Status (*)(const OptionUse& use, Options* options);

struct OptionDefinition {
    std::string longName;   // "--force"
    std::string shortName;  // "-f", or ""
    ValueForm form = ValueForm::None;
    std::vector<OptionForm> forms;
    Completion completion;
    OptionSetter set = nullptr;
};

const std::vector<OptionDefinition>& OptionTable();

const OptionDefinition* FindOption(const std::string& name);

// The name of the option a name that is none most likely meant: the one
// long option it begins, or the one option within a small edit distance
// (1 for names of 3 or 4 letters, 2 for longer ones; letters swapped count
// as one edit). "" when there is no such option or more than one.
std::string NearestOption(const std::string& name);

// "-f, --force", "--remove-blank OUT", "--prepare[=LIST]".
std::string OptionColumn(const OptionDefinition& option, const OptionForm& form);

}  // namespace blankpage::cli
