// ResumeLog: the log read back line by line (nlohmann-json), mended by a
// cut or a rewrite, and appended to.
#include "host/batch/resume_log.h"

#include "host/batch/run_plan.h"
#include "host/system/host_system.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace blankpage::batch {

namespace {

using Json = nlohmann::json;

// Longer lines are no record of blankpage's (its longest hold a few
// thousand bytes).
constexpr std::size_t kLongestLine = std::size_t{16} << 20;
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;
constexpr auto kSyncInterval = std::chrono::seconds(1);
// Every record of blankpage begins so.
constexpr const char kRecordStart[] = "{\"file\":";

struct LogLine {
    std::string text;          // without its newline; at most kLongestLine bytes
    std::uint64_t start = 0;   // its offset in the file
    std::uint64_t number = 0;  // 1-based
    bool terminated = false;   // a newline ends it
    bool overlong = false;     // longer than kLongestLine
};

// The lines of the log, read in chunks.
class LineReader {
public:
    explicit LineReader(system::AppendFile& file) : file_(file) {}

    // Reads the next line into line: true, or false at the end of the file;
    // an Input failure (the system's words) on a read error.
    page::Result<bool> Next(LogLine* line) {
        line->text.clear();
        line->start = chunkStart_ + at_;
        line->number = ++number_;
        line->terminated = line->overlong = false;
        std::uint64_t length = 0;
        for (;;) {
            if (at_ == chunk_.size()) {
                page::Status refilled = Refill();
                if (!refilled.ok()) return refilled;
            }
            if (at_ == chunk_.size()) return length != 0;  // the end: a last line without newline
            const std::size_t newline = chunk_.find('\n', at_);
            const std::size_t end = newline == std::string::npos ? chunk_.size() : newline;
            const std::size_t room = kLongestLine - line->text.size();
            line->text.append(chunk_, at_, std::min(end - at_, room));
            if (end - at_ > room) line->overlong = true;
            length += end - at_;
            at_ = end;
            if (newline != std::string::npos) {
                ++at_;
                line->terminated = true;
                return true;
            }
        }
    }

private:
    // The next chunk once this one is used up; an Input failure on a read error.
    page::Status Refill() {
        chunkStart_ += chunk_.size();
        chunk_.resize(kReadChunkBytes);
        const page::Result<std::size_t> got = file_.Read(chunkStart_, &chunk_[0], chunk_.size());
        if (!got.ok()) return got.status();
        chunk_.resize(got.value());
        at_ = 0;
        return {};
    }

    system::AppendFile& file_;
    std::string chunk_;
    std::size_t at_ = 0;
    std::uint64_t chunkStart_ = 0;
    std::uint64_t number_ = 0;
};

enum class LineKind { Empty, Judged, Failed, Invalid, Foreign };

struct LineFacts {
    LineKind kind = LineKind::Invalid;
    std::string file;         // as given to the run that wrote it
    std::uint32_t page = 0;   // 1-based; 0: the whole file
    std::uint32_t pages = 0;  // judged records: the file's page count
};

bool HexDigit(char c, unsigned* value) {
    if (c >= '0' && c <= '9')
        *value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        *value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *value = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// The bytes of "file_bytes"; false when hex is not pairs of hex digits.
bool FromHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned high = 0, low = 0;
        if (!HexDigit(hex[i], &high) || !HexDigit(hex[i + 1], &low)) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// A whole number from 1 to 2^32 - 1 in a JSON value.
bool PageNumber(const Json& value, std::uint32_t* number) {
    if (!value.is_number_unsigned()) return false;
    const std::uint64_t got = value.get<std::uint64_t>();
    if (got == 0 || got > std::numeric_limits<std::uint32_t>::max()) return false;
    *number = static_cast<std::uint32_t>(got);
    return true;
}

LineFacts Classify(const std::string& text) {
    LineFacts facts;
    if (text.find_first_not_of(" \t\r") == std::string::npos) {
        facts.kind = LineKind::Empty;
        return facts;
    }
    const Json record = Json::parse(text, nullptr, false);
    if (record.is_discarded()) return facts;  // Invalid
    facts.kind = LineKind::Foreign;
    if (!record.is_object()) return facts;
    const auto file = record.find("file"), fileBytes = record.find("file_bytes"), page = record.find("page");
    if (file == record.end() || !file->is_string() || page == record.end()) return facts;
    if (fileBytes == record.end())
        facts.file = file->get<std::string>();
    else if (!fileBytes->is_string() || !FromHex(fileBytes->get<std::string>(), &facts.file))
        return facts;
    if (!page->is_null() && !PageNumber(*page, &facts.page)) return facts;
    const auto blank = record.find("blank"), pages = record.find("pages"), error = record.find("error");
    if (blank != record.end() && blank->is_boolean()) {
        if (facts.page == 0 || pages == record.end() || !PageNumber(*pages, &facts.pages) || facts.pages < facts.page)
            return facts;
        facts.kind = LineKind::Judged;
    } else if (error != record.end() && error->is_string()) {
        facts.kind = LineKind::Failed;
    }
    return facts;
}

// Whether a bad last line is what a run stopped while writing leaves: the
// start of a record, or NUL bytes (a crash that kept the file's new length
// but not its data), or both.
bool LooksTorn(const std::string& text) {
    const std::size_t kept = text.find_last_not_of('\0');
    if (kept == std::string::npos) return true;
    const std::string start(kRecordStart);
    const std::size_t compared = std::min(start.size(), kept + 1);
    return text.compare(0, compared, start, 0, compared) == 0;
}

bool SamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (a == b || system::SameFile(a, b));
}

std::string Count(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What reading the log found.
struct LogScan {
    std::uint64_t keptBytes = 0;  // the bytes before a torn last line (all, without one)
    bool torn = false;
    std::uint64_t failed = 0;        // records of pages that could not be judged
    std::uint64_t lonelyFronts = 0;  // showthrough: front records without their back
    // showthrough: how many records of a front page may stay, where fewer than all.
    std::unordered_map<std::string, std::unordered_map<std::uint32_t, std::uint32_t>> frontsKept;
};

// Writes the lines of the log to keep (the judged records, a front of
// scan.frontsKept only as often as it says) to a new file beside it, which
// then replaces it. A Setup failure in the user's words (Locked when
// another run took the new file's lock).
page::Status RewriteLog(system::AppendFile& log, const std::string& path, const LogScan& scan) {
    const std::string cannot = "cannot rewrite " + path + " without its dropped records (--resume): ";
    const std::string target = log.Path();
    page::Result<std::string> made = system::CreateUniqueFile(system::FolderOf(target), ".blankpage-");
    if (!made.ok()) return page::Status(page::Failure::Setup, cannot + made.status().message());
    const std::string temporary = std::move(made).value();
    system::TrackTemporaryFile(temporary);
    auto fail = [&](const std::string& reason) {
        system::RemoveFile(temporary);
        system::ForgetTemporaryFile(temporary);
        return page::Status(page::Failure::Setup, cannot + reason);
    };
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return fail(std::strerror(errno));
    auto frontsKept = scan.frontsKept;
    LineReader reader(log);
    LogLine line;
    bool written = true;
    page::Result<bool> next = true;
    while (written && (next = reader.Next(&line)).ok() && next.value() && line.start < scan.keptBytes) {
        const LineFacts facts = Classify(line.text);
        if (facts.kind != LineKind::Judged) continue;
        const auto file = frontsKept.find(facts.file);
        if (file != frontsKept.end()) {
            const auto front = file->second.find(facts.page);
            if (front != file->second.end()) {
                if (front->second == 0) continue;
                --front->second;
            }
        }
        written = std::fwrite(line.text.data(), 1, line.text.size(), out) == line.text.size() &&
                  std::fputc('\n', out) != EOF;
    }
    const int writeError = errno;
    const bool closed = std::fflush(out) == 0 && std::ferror(out) == 0;
    std::fclose(out);
    if (!next.ok()) return fail(next.status().message());
    if (!written || !closed) return fail(std::strerror(writeError));
    page::Status synced = system::SyncFile(temporary);
    if (synced.ok()) synced = system::CopyPermissions(target, temporary);
    if (!synced.ok()) return fail(synced.message());
    const page::Status replaced = log.Replace(temporary);
    if (!replaced.ok()) {
        system::RemoveFile(temporary);
        system::ForgetTemporaryFile(temporary);
        if (replaced.Is(page::Failure::Locked))
            return page::Status(page::Failure::Locked,
                                path + " is in use by another blankpage run (--resume): " + replaced.message());
        return page::Status(page::Failure::Setup, cannot + replaced.message());
    }
    system::ForgetTemporaryFile(temporary);
    const page::Status folderSynced = system::SyncFolder(system::FolderOf(target));
    if (!folderSynced.ok()) return page::Status(page::Failure::Setup, cannot + folderSynced.message());
    return {};
}

}  // namespace

page::Status CheckResumeLog(const RunPlan& plan) {
    const std::string& log = plan.inputs.resume;
    if (log.empty()) return {};
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    // Inputs by name only, which costs nothing for millions of them; a scan
    // file given as the log is refused by its content (no JSON Lines).
    for (const std::string& input : plan.inputs.inputs)
        if (input == log) return refused(log + " is also an input file; --resume appends to it");
    for (const std::string& list : plan.inputs.filesFrom)
        if (list != "-" && SamePath(list, log))
            return refused(log + " is also a list of files (--files-from); --resume appends to it");
    if (SamePath(plan.script.path, log))
        return refused(log + " is the engine script (--script); --resume appends to it");
    return {};
}

page::Result<std::unique_ptr<ResumeLog>> ResumeLog::Open(const std::string& path, bool pairsSheets,
                                                         std::vector<std::string>* notes) {
    page::Result<std::unique_ptr<system::AppendFile>> opened = system::AppendFile::Open(path);
    if (!opened.ok()) {
        const page::Status& why = opened.status();
        if (why.Is(page::Failure::Locked))
            return page::Status(page::Failure::Locked,
                                path + " is in use by another blankpage run (--resume): " + why.message());
        return page::Status(page::Failure::Setup, "cannot open " + path + " (--resume): " + why.message());
    }
    std::unique_ptr<ResumeLog> log(new ResumeLog(path, std::move(opened).value()));
    const auto refuse = [](const std::string& message) { return page::Status(page::Failure::Setup, message); };
    const std::string refused = path + " (--resume): ";
    const std::string notLog = " (is it the JSON Lines output of blankpage?); it is left as it is";
    // The records, and what is to be dropped.
    LogScan scan;
    LogLine line, bad;
    bool pendingBad = false;  // an invalid line, which may only be the last one
    {
        LineReader reader(*log->file_);
        page::Result<bool> next = true;
        while ((next = reader.Next(&line)).ok() && next.value()) {
            if (pendingBad)
                return refuse(refused + "line " + std::to_string(bad.number) + " is not valid JSON" + notLog);
            if (line.overlong)
                return refuse(refused + "line " + std::to_string(line.number) + " is longer than any record" + notLog);
            const LineFacts facts = line.terminated ? Classify(line.text) : LineFacts{};
            if (facts.kind == LineKind::Invalid) {
                bad = line;
                pendingBad = true;
                continue;
            }
            if (facts.kind == LineKind::Foreign)
                return refuse(refused + "line " + std::to_string(line.number) +
                              " is no record of blankpage (\"file\", \"page\", and \"blank\" or \"error\")" + notLog);
            if (facts.kind == LineKind::Failed) ++scan.failed;
            if (facts.kind != LineKind::Judged) continue;
            FileRecords& records = log->files_[facts.file];
            if (records.judged.empty())
                records.pages = facts.pages;
            else if (records.pages != facts.pages)
                records.pagesAgree = false;
            ++records.judged[facts.page];
        }
        if (!next.ok()) return refuse("cannot read " + path + " (--resume): " + next.status().message());
        scan.keptBytes = line.start;  // where the last Next found the end
    }
    if (pendingBad) {
        if (!LooksTorn(bad.text)) return refuse(refused + "its last line is no record of blankpage" + notLog);
        scan.torn = true;
        scan.keptBytes = bad.start;
    }
    if (pairsSheets) {
        // A front is cleaned of its show-through with its back: it counts
        // only as often as its back is judged.
        for (auto& [name, records] : log->files_)
            for (auto& [page, count] : records.judged) {
                if (page % 2 == 0 || page >= records.pages) continue;
                const auto back = records.judged.find(page + 1);
                const std::uint32_t backs = back == records.judged.end() ? 0 : back->second;
                if (count <= backs) continue;
                scan.lonelyFronts += count - backs;
                scan.frontsKept[name][page] = backs;
            }
        for (const auto& [name, pages] : scan.frontsKept)
            for (const auto& [page, kept] : pages) log->files_[name].judged[page] = kept;
    }
    if (scan.failed != 0 || scan.lonelyFronts != 0) {
        page::Status rewritten = RewriteLog(*log->file_, path, scan);
        if (!rewritten.ok()) return rewritten;
    } else if (scan.torn) {
        const page::Status cut = log->file_->Truncate(scan.keptBytes);
        if (!cut.ok()) return refuse("cannot cut the torn last line off " + path + " (--resume): " + cut.message());
    }
    if (scan.torn)
        notes->push_back(path + ": its last line was cut short (the run that wrote it stopped in the middle of "
                                "it): dropped; its page is judged again");
    if (scan.failed != 0)
        notes->push_back(path + ": " + Count(scan.failed, "record", "records") +
                         " of pages that could not be judged dropped; those pages are tried again");
    if (scan.lonelyFronts != 0)
        notes->push_back(path + ": " + Count(scan.lonelyFronts, "front side", "front sides") +
                         " without the record of their back dropped (--prepare=showthrough cleans the front with "
                         "its back); judged again");
    return log;
}

void ResumeLog::DropFinished(std::vector<std::string>* inputs) {
    std::vector<std::string> left;
    for (std::string& input : *inputs) {
        const auto found = files_.find(input);
        bool finished = found != files_.end() && found->second.pagesAgree && found->second.pages != 0 &&
                        found->second.judged.size() >= found->second.pages;
        for (std::uint32_t page = 1; finished && page <= found->second.pages; ++page) {
            const auto records = found->second.judged.find(page);
            finished = records != found->second.judged.end() && records->second != 0;
        }
        if (!finished) {
            left.push_back(std::move(input));
            continue;
        }
        for (std::uint32_t page = 1; page <= found->second.pages; ++page) --found->second.judged[page];
        skipped_ += found->second.pages;
    }
    *inputs = std::move(left);
}

bool ResumeLog::TakeJudged(const std::string& file, std::uint32_t page) {
    const auto found = files_.find(file);
    if (found == files_.end()) return false;
    const auto records = found->second.judged.find(page);
    if (records == found->second.judged.end() || records->second == 0) return false;
    --records->second;
    ++skipped_;
    return true;
}

page::Status ResumeLog::Append(const std::string& line) {
    if (!failed_.ok()) return failed_;
    page::Status written = file_->Append(line + "\n");
    if (written.ok() && Clock::now() - lastSync_ >= kSyncInterval) {
        written = file_->Sync();
        lastSync_ = Clock::now();
    }
    if (!written.ok()) failed_ = std::move(written).Prefixed("cannot write the results to " + path_ + " (--resume): ");
    return failed_;
}

page::Status ResumeLog::Finish() {
    if (file_ == nullptr) return {};
    page::Status synced = failed_.ok() ? file_->Sync() : page::Status();
    file_.reset();
    return std::move(synced).Prefixed("cannot write the results to " + path_ + " (--resume): ");
}

}  // namespace blankpage::batch
