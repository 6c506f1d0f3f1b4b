// The manual's OPTIONS entries in roff, from the option table's texts.
#include "host/cli/option_manual.h"

#include <cctype>
#include <sstream>

namespace blankpage::cli {

namespace {

// The cast matters for bytes above 127, as in UTF-8 text: where char is signed they are negative,
// and isalnum is undefined for such values.
bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A name or value as roff writes it in font: "\fB\-\-dpi\fR".
std::string InFont(char font, const std::string& text) {
    std::string roff = std::string("\\f") + font;
    // Each hyphen is escaped without looking at its neighbours, because names and values are typed
    // literally; RoffFromMarkup has to decide this per hyphen.
    for (char c : text) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff + "\\fR";
}

std::string Tag(const OptionDefinition& option, const OptionForm& form) {
    std::string tag = InFont('B', option.longName);
    if (!option.shortName.empty()) tag = InFont('B', option.shortName) + ", " + tag;
    if (form.valueName.empty()) return tag;
    // The brackets and the equals sign stay outside both font changes, so they print in roman as
    // notation and not as something to type.
    if (option.form == ValueForm::AfterEquals) return tag + "[=" + InFont('I', form.valueName) + "]";
    return tag + " " + InFont('I', form.valueName);
}

}  // namespace

std::string RoffFromMarkup(const std::string& markup) {
    enum class Font { Roman, Bold, Italic } font = Font::Roman;
    std::string roff;
    // In "--no-prepare" the first hyphen follows a space and sets this, so the one between "o" and
    // "p" becomes a minus sign too. In "comma-separated" it is still false, and that hyphen stays
    // a hyphen.
    bool inOptionWord = false;  // a word of plain text that began with "-"
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        const char before = i > 0 ? markup[i - 1] : ' ';
        const char after = i + 1 < markup.size() ? markup[i + 1] : '\0';
        if (c != '-' && !IsWordCharacter(c)) inOptionWord = false;
        // An escape is copied as a pair, so a backtick, brace, hyphen or space after a backslash
        // is never read as markup. A lone backslash at the very end falls through to the last
        // branch.
        if (c == '\\' && i + 1 < markup.size()) {
            roff += c;
            roff += markup[++i];
        } else if (c == '`') {
            roff += font == Font::Bold ? "\\fR" : "\\fB";
            font = font == Font::Bold ? Font::Roman : Font::Bold;
        } else if (c == '{' && font == Font::Roman) {
            roff += "\\fI";
            font = Font::Italic;
        } else if (c == '}' && font == Font::Italic) {
            roff += "\\fR";
            font = Font::Roman;
        } else if (c == '-' && (font != Font::Roman || inOptionWord || !IsWordCharacter(before))) {
            roff += "\\-";
            inOptionWord = font == Font::Roman;
        } else if (c == ' ' && font == Font::Roman && before == '.' &&
                   (std::isupper(static_cast<unsigned char>(after)) != 0 || after == '`' || after == '{')) {
            // The break replaces the space. "page. Only" is split, while "e.g. a" is not, since a
            // lower-case letter follows.
            roff += '\n';
        } else {
            roff += c;
        }
    }
    std::string lines;
    std::istringstream in(roff);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Roff reads a line starting with either character as a request and would not print it;
        // the zero-width \& makes it text.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        // getline drops the newline, so each line gets one back. ManualEntries counts on this: the
        // next ".TP" must start its own line.
        lines += line + "\n";
    }
    return lines;
}

std::string ManualEntries(const std::vector<OptionDefinition>& table) {
    std::string entries;
    for (const OptionDefinition& option : table)
        for (const OptionForm& form : option.forms)
            entries += ".TP\n" + Tag(option, form) + "\n" + RoffFromMarkup(form.manual);
    return entries;
}

page::Status ManualPage(const std::string& templateText, const std::vector<OptionDefinition>& table,
                        const std::string& version, std::string* page) {
    const std::string marker = "@OPTIONS@";
    std::string filled;
    int markers = 0;
    std::istringstream in(templateText);
    std::string line;
    while (std::getline(in, line)) {
        // The whole line has to match; a marker with a trailing space or within other text is
        // copied as it is and not counted.
        if (line == marker) {
            ++markers;
            filled += ManualEntries(table);
            continue;
        }
        const std::string versionMarker = "@VERSION@";
        const std::size_t at = line.find(versionMarker);
        if (line.compare(0, 4, ".TH ") == 0 && at != std::string::npos) line.replace(at, versionMarker.size(), version);
        filled += line + "\n";
    }
    // This is tested after the whole template is read, so the message can give the count, and
    // *page keeps its old content on failure.
    if (markers != 1)
        return page::Status(page::Failure::Setup, "the manual's template needs one line " + marker +
                                                      ", where the options go; it has " + std::to_string(markers));
    *page = filled;
    return {};
}

}  // namespace blankpage::cli
