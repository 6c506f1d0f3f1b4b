// Decisions: the file read whole, each line parsed with nlohmann-json and
// its record kept by file and page; Check walks the run's files once.
#include "host/batch/decisions.h"

#include "host/batch/record_lines.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace blankpage::batch {

namespace {

using Json = nlohmann::json;

// Larger files are no decisions of blankpage's (a record is a few hundred bytes).
constexpr std::uint64_t kLargestFileBytes = std::uint64_t{4} << 30;

page::Status Refused(const std::string& message) { return page::Status(page::Failure::Usage, message); }

// A SHA-256 as Sha256HexOfFile writes it: 64 lower-case hex digits.
bool IsSha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A name for messages: the path as it came, with its control characters shown as \xHH.
std::string Shown(const std::string& path) {
    std::string shown;
    // Read as unsigned: where char is signed, the bytes of a UTF-8 name from 0x80 up would be
    // negative, fall below 0x20 and be escaped. A newline becomes \x0A, so a name cannot break a
    // message into two lines.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string Describe(std::uint32_t pages, std::uint64_t sizeBytes, const std::string& sha256) {
    // The first 16 of the 64 digits are enough to tell two states apart in a message; the
    // comparisons themselves use the whole hash.
    return std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") + std::to_string(sizeBytes) +
           (sizeBytes == 1 ? " byte" : " bytes") + ", SHA-256 " + (sha256.empty() ? "unknown" : sha256.substr(0, 16));
}

// One record of a line.
struct Record {
    std::string file;
    // Both count from 1, and ParseRecord refuses a page greater than pages.
    std::uint32_t page = 0, pages = 0;
    std::uint64_t sizeBytes = 0;
    std::string sha256;
    judge::PageDecision decision;
};

// The record of line, false for a line to skip (an error record), or why it is refused.
page::Result<bool> ParseRecord(const std::string& line, Record* record) {
    // The false turns exceptions off: text that does not parse comes back as a discarded value,
    // tested next.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Refused("not a JSON object");
    const auto file = json.find("file"), fileBytes = json.find("file_bytes"), blank = json.find("blank");
    if (file == json.end() || !file->is_string()) return Refused("no \"file\"");
    // Tested before the page, size and hash, so an error record is skipped even when it lacks
    // them. A line with both "blank" and "error" is still read as a decision, and one with neither
    // is refused below.
    if (blank == json.end() && json.contains("error")) return false;  // a page that could not be judged
    // "file_bytes", when present, gives the name instead of "file": JSON text is Unicode, while a
    // path may hold bytes that are not valid UTF-8. "file" is required either way.
    if (fileBytes == json.end())
        record->file = file->get<std::string>();
    else if (!fileBytes->is_string() || !FromHex(fileBytes->get<std::string>(), &record->file))
        return Refused("\"file_bytes\" is not hex");
    if (!json.contains("page") || !PageNumber(json["page"], &record->page))
        return Refused("\"page\" is not a page number from 1");
    if (!json.contains("pages") || !PageNumber(json["pages"], &record->pages) || record->pages < record->page)
        return Refused("\"pages\" is not the file's page count");
    const auto size = json.find("file_size");
    // Holds only for whole numbers without a sign: 1200 passes, while -1 and 1200.0 are refused.
    if (size == json.end() || !size->is_number_unsigned()) return Refused("\"file_size\" is not a size in bytes");
    record->sizeBytes = size->get<std::uint64_t>();
    const auto sha256 = json.find("file_sha256");
    if (sha256 == json.end())
        return Refused(
            "no \"file_sha256\" (records of a blankpage that wrote none: judge the files again with --json)");
    if (!sha256->is_string() || !IsSha256(sha256->get<std::string>()))
        return Refused("\"file_sha256\" is not 64 lower-case hex digits");
    record->sha256 = sha256->get<std::string>();
    if (blank == json.end() || !blank->is_boolean()) return Refused("\"blank\" is not true or false");
    record->decision.blank = blank->get<bool>();
    const auto uncertain = json.find("uncertain");
    // A missing or null "uncertain" leaves the value a PageDecision starts with.
    if (uncertain != json.end() && !uncertain->is_null()) {
        if (!uncertain->is_boolean()) return Refused("\"uncertain\" is not true, false or null");
        record->decision.uncertain = uncertain->get<bool>();
    }
    return true;
}

}  // namespace

// Stops at the first line refused, so a file with one bad line gives no decisions at all. The
// records may come in any order, and those of one file need not stand together.
page::Result<Decisions> Decisions::Parse(const std::string& text, const std::string& name) {
    Decisions decisions;
    decisions.name_ = name;
    std::size_t start = 0;
    std::uint64_t number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so the numbers in messages are those an editor
        // shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string where = name + " line " + std::to_string(number) + ": ";
        Record record;
        page::Result<bool> parsed = ParseRecord(line, &record);
        if (!parsed.ok()) return std::move(parsed).status().Prefixed(where + "not a decision: ");
        if (!parsed.value()) continue;
        // The first record of a file sets its page count, size and hash; each later record of it
        // must give the same three, or the file's decisions would mix two states of it.
        auto [found, isNew] = decisions.files_.try_emplace(record.file);
        FileDecisions& file = found->second;
        if (isNew) {
            file.pages = record.pages;
            file.sizeBytes = record.sizeBytes;
            file.sha256 = record.sha256;
            file.firstLine = number;
        } else if (file.pages != record.pages || file.sizeBytes != record.sizeBytes || file.sha256 != record.sha256) {
            return Refused(where + Shown(record.file) + " is given as " +
                           Describe(record.pages, record.sizeBytes, record.sha256) + ", but line " +
                           std::to_string(file.firstLine) + " gives " +
                           Describe(file.pages, file.sizeBytes, file.sha256) +
                           " (records of two states of the file; keep those of the file as it is)");
        }
        // try_emplace keeps the verdict already there, so a repeated page is compared with its
        // first record. Repeats that agree on blank are accepted, so logs that overlap can be
        // joined.
        const auto [decided, first] = file.decided.try_emplace(record.page, record.decision);
        if (first) {
            file.lineOf[record.page] = number;
        } else if (decided->second.blank != record.decision.blank) {
            return Refused(where + Shown(record.file) + " page " + std::to_string(record.page) + " is decided " +
                           (record.decision.blank ? "blank" : "not blank") + ", but line " +
                           std::to_string(file.lineOf[record.page]) + " decides it " +
                           (decided->second.blank ? "blank" : "not blank"));
        } else {
            decided->second.uncertain = decided->second.uncertain || record.decision.uncertain;
        }
    }
    return decisions;
}

page::Result<Decisions> Decisions::Read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const auto cannot = [&path](const std::string& why) {
        return Refused("cannot read the decisions " + path + " (--decisions): " + why);
    };
    if (file == nullptr) return cannot(std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    bool tooLarge = false;
    // The size is tested after each block, so at most one buffer beyond the limit is held in
    // memory. A file of exactly kLargestFileBytes is still accepted.
    while (!tooLarge && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        tooLarge = text.size() > kLargestFileBytes;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int readError = errno;
    std::fclose(file);
    if (failed) return cannot(std::strerror(readError));
    if (tooLarge) return cannot("larger than " + std::to_string(kLargestFileBytes) + " bytes");
    return Parse(text, path);
}

// Goes on after a failure and gathers them, at most one for each file, so that one run tells all
// there is to mend. It looks both ways: every readable input needs its decisions, and every file
// decided must be an input.
std::vector<page::Status> Decisions::Check(const PageTasks& tasks) const {
    std::vector<page::Status> failures;
    std::unordered_map<std::string, bool> inputs;  // the paths of the run's files
    for (const auto& facts : tasks.Files()) {
        const page::FileFacts& file = *facts;
        // Paths are compared as text, so "a.tif" and "./a.tif" count as two files. The path is
        // entered before the status test below, so decisions for an input that failed to open are
        // not reported as being for no input.
        if (!inputs.emplace(file.path, true).second) continue;  // named twice: checked once
        if (!file.status.ok()) continue;                        // its error is the run's
        const auto found = files_.find(file.path);
        if (found == files_.end()) {
            failures.push_back(Refused(Shown(file.path) + ": no decision in " + name_ +
                                       " (--decisions needs one for every page of every input)"));
            continue;
        }
        const FileDecisions& decided = found->second;
        // The hash is compared last, once page count and size agree. A mismatch is an Input
        // failure, unlike the Usage failures around it: the file differs from the one decided, so
        // its verdicts may no longer fit.
        if (decided.pages != file.pages || decided.sizeBytes != file.sizeBytes || decided.sha256 != file.Sha256()) {
            failures.push_back(
                page::Status(page::Failure::Input,
                             Shown(file.path) + " changed since its decisions were made: " + name_ + " line " +
                                 std::to_string(decided.firstLine) + " gives " +
                                 Describe(decided.pages, decided.sizeBytes, decided.sha256) + ", the file has " +
                                 Describe(file.pages, file.sizeBytes, file.Sha256()) + "; judge it again"));
            continue;
        }
        // Counting up to file.pages covers every decision: the page counts agree by now, and no
        // record's page exceeds its count. With 13 pages missing, the message names ten and adds
        // "and 3 more".
        std::vector<std::uint32_t> missing;
        for (std::uint32_t page = 1; page <= file.pages; ++page)
            if (decided.decided.count(page) == 0) missing.push_back(page);
        if (!missing.empty()) {
            std::string pages;
            for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
                pages += (i == 0 ? "" : ", ") + std::to_string(missing[i]);
            if (missing.size() > 10) pages += " and " + std::to_string(missing.size() - 10) + " more";
            failures.push_back(Refused(Shown(file.path) + ": " + name_ + " decides no verdict for page" +
                                       (missing.size() == 1 ? " " : "s ") + pages +
                                       " (--decisions needs one for every page; judge them, or decide them in the "
                                       "report)"));
        }
    }
    for (const auto& [path, decided] : files_)
        if (inputs.count(path) == 0)
            failures.push_back(Refused(name_ + " line " + std::to_string(decided.firstLine) + ": " + Shown(path) +
                                       " is not an input of this run (give the files the decisions were made of)"));
    return failures;
}

// The pointer leads into files_, so it holds only as long as this object does. It is null when the
// file or the page has no decision; RunDecided then keeps a default PageDecision.
const judge::PageDecision* Decisions::Find(const page::FileFacts& file, std::uint32_t page) const {
    const auto found = files_.find(file.path);
    if (found == files_.end()) return nullptr;
    const auto decided = found->second.decided.find(page);
    return decided == found->second.decided.end() ? nullptr : &decided->second;
}

}  // namespace blankpage::batch
