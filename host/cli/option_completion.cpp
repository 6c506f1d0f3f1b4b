// The bash completion script, one case per kind of value in the table.
#include "host/cli/option_completion.h"

#include <utility>

namespace blankpage::cli {

namespace {

// Ends inside an open "case $prev in", which kTail closes with "esac", so the cases BashCompletion
// writes must come between the two. _init_completion -s splits "--name=value" into prev and cur
// and sets split to true, which the later tests rely on.
const char* const kHead = R"(# bash completion of blankpage, the reference host of kto_BlankPage.
# Made by blankpage_docs from the option table, host/cli/option_table.cpp:
# an option changes there, not here. Installed as
# share/bash-completion/completions/blankpage, which bash-completion loads
# the first time "blankpage" is completed; it uses bash-completion's
# _init_completion and _filedir.

_blankpage()
{
    local cur prev words cword split
    _init_completion -s || return

    # After "--" every word is a file.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    # The value of the option before it (or after its "=").
    case $prev in
)";

// Reached when no case has returned. %OPTIONS% is a placeholder that BashCompletion fills, and it
// must stay in the text.
const char* const kTail = R"(    esac
    # A flag's "=": nothing.
    [[ $split == true ]] && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '%OPTIONS%' -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # The scans: any file, whatever its name (blankpage reads the kind from
    # the file's first bytes).
    _filedir
} &&
    complete -F _blankpage blankpage
)";

// The lines that complete a value of this kind, indented for the case.
std::string Action(const Completion& completion) {
    // Every line built here must end in a newline: BashCompletion cuts the text at newlines to
    // indent it further.
    const std::string indent = "            ";
    // The single quotes hold off the shell, but compgen -W expands its list once more, hence the
    // characters BashCompletion refuses.
    const std::string words = "'" + completion.words + "'";
    switch (completion.kind) {
        case CompletionKind::None:
        case CompletionKind::Number: return "";
        case CompletionKind::AnyFile:
            // The words are added with += so that they join the file names _filedir has found
            // instead of replacing them.
            return indent + "_filedir\n" +
                   (completion.words.empty() ? "" : indent + "COMPREPLY+=($(compgen -W " + words + " -- \"$cur\"))\n");
        case CompletionKind::Folder: return indent + "_filedir -d\n";
        // The words are the alternatives of an extended glob: "a|b" becomes '@(a|b)'.
        case CompletionKind::FileEnding: return indent + "_filedir '@(" + completion.words + ")'\n";
        case CompletionKind::Words: return indent + "COMPREPLY=($(compgen -W " + words + " -- \"$cur\"))\n";
        case CompletionKind::WordList:
            // With cur "a,b" and the words "a b c", named is "a,"; a is left out, "a,b" and "a,c"
            // are offered, and compgen keeps "a,b". Each offer repeats the names already typed
            // because it replaces the whole of cur. No space follows, so another comma can be
            // typed.
            return indent + "# A comma-separated list: its last name, from those not named yet.\n" + indent +
                   "local named=${cur%\"${cur##*,}\"} word offered=()\n" + indent + "for word in " + completion.words +
                   "; do\n" + indent + "    [[ ,$named == *,\"$word\",* ]] || offered+=(\"$named$word\")\n" + indent +
                   "done\n" + indent + "COMPREPLY=($(compgen -W \"${offered[*]}\" -- \"$cur\"))\n" + indent +
                   "compopt -o nospace 2>/dev/null\n";
    }
    return "";
}

// The names an option is completed by: "--dpi", "-j" "--jobs", "--prepare" "--prepare=".
std::string Names(const OptionDefinition& option, const char* separator) {
    // The separator suits the use: a space for compgen's word list, " | " for a case pattern such
    // as "-j | --jobs".
    std::string names = option.shortName.empty() ? "" : option.shortName + separator;
    return names + option.longName;
}

}  // namespace

// One pass over the table gathers the option words and the shared cases, then the text is put
// together. On failure *script is left untouched.
page::Status BashCompletion(const std::vector<OptionDefinition>& table, std::string* script) {
    // The options whose values complete alike share a case, in the table's order.
    std::vector<std::pair<std::string, const OptionDefinition*>> cases;
    std::string optionWords;
    for (const OptionDefinition& option : table) {
        optionWords += (optionWords.empty() ? "" : " ") + Names(option, " ");
        if (option.form == ValueForm::AfterEquals) optionWords += " " + option.longName + "=";
        for (char c : option.completion.words)
            if (c == '\'' || c == '\\' || c == '"' || c == '$' || c == '`')
                return page::Status(page::Failure::Setup, option.longName + ": the completion's words \"" +
                                                              option.completion.words +
                                                              "\" hold a character the script does not quote");
        // A flag gets no case, so the word after it is completed as if the flag were not there.
        if (option.form == ValueForm::None) continue;
        bool shared = false;
        for (auto& entry : cases) {
            const OptionDefinition& other = *entry.second;
            // The form must match too, since an AfterEquals case wraps its action in a test of
            // split.
            if (other.form == option.form && other.completion.kind == option.completion.kind &&
                other.completion.words == option.completion.words) {
                entry.first += " | " + Names(option, " | ");
                shared = true;
                break;
            }
        }
        if (!shared) cases.emplace_back(Names(option, " | "), &option);
    }
    std::string text = kHead;
    for (const auto& entry : cases) {
        const OptionDefinition& option = *entry.second;
        text += "        " + entry.first + ")\n";
        const std::string action = Action(option.completion);
        if (option.form == ValueForm::AfterEquals) {
            // Alone, the option takes no value: the word after it is a file.
            text += "            if [[ $split == true ]]; then\n";
            std::string nested;
            // An empty action runs no round. A last line without its newline would make end npos
            // and end + 1 wrap to 0, and the loop would start over without end.
            for (std::size_t start = 0; start < action.size();) {
                const std::size_t end = action.find('\n', start);
                nested += "    " + action.substr(start, end + 1 - start);
                start = end + 1;
            }
            text += nested + "                return\n            fi\n            ;;\n";
        } else {
            // The return stands even after an empty action, so a number's place is offered neither
            // options nor files.
            text += action + "            return\n            ;;\n";
        }
    }
    std::string tail = kTail;
    // 9 is the length of "%OPTIONS%"; were it not found, replace would throw std::out_of_range.
    tail.replace(tail.find("%OPTIONS%"), 9, optionWords);
    *script = text + tail;
    return {};
}

}  // namespace blankpage::cli
