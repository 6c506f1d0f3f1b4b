// SplitPattern: the fields of --split-at-blank's pattern, and the names it makes.
#include "host/batch/split_names.h"

#include "host/system/host_system.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace blankpage::batch {

namespace {

// Each refusal in ParseSplitPattern goes through here, so its message starts with the option and
// the pattern as it was given.
page::Status Refused(const std::string& pattern, const std::string& why) {
    return page::Status(page::Failure::Usage, "--split-at-blank " + pattern + ": " + why);
}

bool AllDigits(const std::string& text) {
    // Without this line the loop would accept an empty text as a number.
    if (text.empty()) return false;
    // The cast matters for bytes above 127: where char is signed they are negative, and
    // std::isdigit is undefined for such values.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string StemOf(const std::string& input) {
    if (input == "-") return "stdin";
    const std::string name = system::NameOf(input);
    const std::size_t dot = name.rfind('.');
    // Only the last ending goes: "scan.tar.gz" gives "scan.tar". A name whose only dot comes
    // first, such as ".scan", is kept whole, as cutting it would leave nothing.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

page::Result<SplitPattern> ParseSplitPattern(const std::string& pattern, const std::string& stem) {
    SplitPattern parsed;
    std::string filled;  // the pattern with {stem} filled in and {n} marked by a NUL
    bool hasNumber = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            filled += pattern[i];
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        const std::string field = close == std::string::npos ? pattern.substr(i) : pattern.substr(i, close - i + 1);
        if (field == "{stem}") {
            // A stem that would be a folder of its own ("{stem}/{n}.pdf" of
            // an input named "...pgm") must not lead elsewhere.
            const bool wholeFolder = (i == 0 || pattern[i - 1] == '/') && close != std::string::npos &&
                                     close + 1 < pattern.size() && pattern[close + 1] == '/';
            // The stem is checked before it is filled in, since a '/' from it could no longer be
            // told from one in the pattern.
            if (stem.find('/') != std::string::npos || (wholeFolder && (stem.empty() || stem == "." || stem == "..")))
                return Refused(pattern, "{stem} is \"" + stem +
                                            "\" here (the first input's name), which cannot be a folder of the "
                                            "documents' names; put text beside it (e.g. {stem}-parts/)");
            filled += stem;
        } else if (field == "{n}" || (field.size() >= 5 && field.compare(0, 3, "{n:") == 0)) {
            if (hasNumber) return Refused(pattern, "{n} comes more than once");
            if (field != "{n}") {
                // For {n:03} this takes "03", and dropping one leading zero leaves "3", a width of
                // 3. {n:0} leaves nothing, {n:00} leaves "0" and {n:12} leaves two digits, so all
                // three are refused.
                std::string digits = field.substr(3, field.size() - 4);
                if (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
                if (digits.size() != 1 || !AllDigits(digits) || digits == "0")
                    return Refused(pattern, field + " is not a number's form ({n}, or {n:03} for 001, 002, ...)");
                parsed.width = digits[0] - '0';
            }
            hasNumber = true;
            filled += '\0';
        } else {
            return Refused(pattern, "unknown field " + field + " (the fields are {stem} and {n})");
        }
        // Moves to the last character of the field; the loop's own step then goes past it. A
        // {n:03} at index 4 is 6 long, so i becomes 9 and the next turn reads index 10.
        i += field.size() - 1;
    }
    if (!hasNumber) return Refused(pattern, "needs {n}, the document's number, so that every document has a name");
    // The split comes after the filling. With the stem "scan", "out/{stem}-{n:03}.pdf" gives the
    // folder "out", before "scan-", after ".pdf" and width 3.
    const std::string folder = system::FolderOf(filled);
    const std::string name = system::NameOf(filled);
    const std::size_t mark = name.find('\0');
    if (mark == std::string::npos) return Refused(pattern, "{n} must be in the file's name, not in its folder");
    parsed.folder = folder;
    parsed.before = name.substr(0, mark);
    parsed.after = name.substr(mark + 1);
    return parsed;
}

std::string SplitPattern::Name(std::uint64_t n) const {
    std::string number = std::to_string(n);
    // The width is a minimum: with 3, document 7 becomes "007" and 1234 stays as it is. The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (number.size() < static_cast<std::size_t>(width)) number.insert(0, width - number.size(), '0');
    const std::string name = before + number + after;
    if (folder.empty()) return name;
    // The root folder already ends in the separator, so no second one is added.
    return folder == "/" ? folder + name : folder + "/" + name;
}

bool SplitPattern::NameMatches(const std::string& name) const {
    // The name must be longer than both parts together, so that they cannot overlap and at least
    // one character is left for the number: "doc-.pdf" does not match "doc-{n}.pdf".
    if (name.size() <= before.size() + after.size()) return false;
    if (name.compare(0, before.size(), before) != 0) return false;
    if (name.compare(name.size() - after.size(), after.size(), after) != 0) return false;
    // The width is not compared, so under {n:03} "doc-7.pdf" matches as well as "doc-007.pdf".
    return AllDigits(name.substr(before.size(), name.size() - before.size() - after.size()));
}

std::string SplitPattern::FirstTaken() const {
    std::error_code failure;
    std::filesystem::directory_iterator entries(folder.empty() ? std::string(".") : folder, failure);
    // A folder that cannot be opened, for example because it does not exist yet, counts as holding
    // no taken name.
    if (failure) return {};
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Directory order is unspecified, so with several matches this need not be the lowest
        // number.
        if (NameMatches(name)) return name;
    }
    return {};
}

bool SplitPattern::Names(const std::string& path) const {
    const std::string name = system::NameOf(path);
    if (!NameMatches(name)) return false;
    const std::string inputFolder = system::FolderOf(path);
    std::error_code failure;
    // equivalent asks the file system whether both are the same folder, so "out" and "./out" agree
    // where comparing the text would not. An error, such as a missing folder, gives false.
    return std::filesystem::equivalent(inputFolder.empty() ? "." : inputFolder, folder.empty() ? "." : folder, failure);
}

}  // namespace blankpage::batch
