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

    // The next line; false at the end of the file, or with error set on a read error.
    bool Next(LogLine* line, std::string* error) {
        line->text.clear();
        line->start = chunkStart_ + at_;
        line->number = ++number_;
        line->terminated = line->overlong = false;
        std::uint64_t length = 0;
        for (;;) {
            if (at_ == chunk_.size() && !Refill(error)) return false;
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
    // The next chunk once this one is used up; false with error set on a read error.
    bool Refill(std::string* error) {
        chunkStart_ += chunk_.size();
        chunk_.resize(kReadChunkBytes);
        std::size_t got = 0;
        if (!file_.Read(chunkStart_, &chunk_[0], chunk_.size(), &got, error)) return false;
        chunk_.resize(got);
        at_ = 0;
        return true;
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
// then replaces it. False with error set.
bool RewriteLog(system::AppendFile& log, const std::string& path, const LogScan& scan, std::string* error) {
    std::string why;
    const std::string target = log.Path();
    const std::string temporary = system::CreateUniqueFile(system::FolderOf(target), ".blankpage-", &why);
    if (temporary.empty()) {
        *error = "cannot rewrite " + path + " without its dropped records (--resume): " + why;
        return false;
    }
    system::TrackTemporaryFile(temporary);
    auto fail = [&](const std::string& reason) {
        system::RemoveFile(temporary);
        system::ForgetTemporaryFile(temporary);
        *error = "cannot rewrite " + path + " without its dropped records (--resume): " + reason;
        return false;
    };
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return fail(std::strerror(errno));
    auto frontsKept = scan.frontsKept;
    LineReader reader(log);
    LogLine line;
    bool written = true;
    while (written && reader.Next(&line, &why) && line.start < scan.keptBytes) {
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
    if (!why.empty()) return fail(why);
    if (!written || !closed) return fail(std::strerror(writeError));
    bool inUse = false;
    if (!system::SyncFile(temporary, &why) || !system::CopyPermissions(target, temporary, &why)) return fail(why);
    if (!log.Replace(temporary, &inUse, &why)) {
        system::RemoveFile(temporary);
        system::ForgetTemporaryFile(temporary);
        *error = inUse ? path + " is in use by another blankpage run (--resume): " + why
                       : "cannot rewrite " + path + " without its dropped records (--resume): " + why;
        return false;
    }
    system::ForgetTemporaryFile(temporary);
    if (!system::SyncFolder(system::FolderOf(target), &why)) {
        *error = "cannot rewrite " + path + " without its dropped records (--resume): " + why;
        return false;
    }
    return true;
}

}  // namespace

std::string CheckResumeLog(const RunPlan& plan) {
    const std::string& log = plan.inputs.resume;
    if (log.empty()) return {};
    // Inputs by name only, which costs nothing for millions of them; a scan
    // file given as the log is refused by its content (no JSON Lines).
    for (const std::string& input : plan.inputs.inputs)
        if (input == log) return log + " is also an input file; --resume appends to it";
    for (const std::string& list : plan.inputs.filesFrom)
        if (list != "-" && SamePath(list, log))
            return log + " is also a list of files (--files-from); --resume appends to it";
    if (SamePath(plan.script.path, log)) return log + " is the engine script (--script); --resume appends to it";
    return {};
}

std::unique_ptr<ResumeLog> ResumeLog::Open(const std::string& path, bool pairsSheets, std::vector<std::string>* notes,
                                           std::string* error) {
    bool inUse = false;
    std::string why;
    std::unique_ptr<system::AppendFile> file = system::AppendFile::Open(path, &inUse, &why);
    if (file == nullptr) {
        *error = inUse ? path + " is in use by another blankpage run (--resume): " + why
                       : "cannot open " + path + " (--resume): " + why;
        return nullptr;
    }
    std::unique_ptr<ResumeLog> log(new ResumeLog(path, std::move(file)));
    const std::string refused = path + " (--resume): ";
    const std::string notLog = " (is it the JSON Lines output of blankpage?); it is left as it is";
    // The records, and what is to be dropped.
    LogScan scan;
    LogLine line, bad;
    bool pendingBad = false;  // an invalid line, which may only be the last one
    {
        LineReader reader(*log->file_);
        while (reader.Next(&line, &why)) {
            if (pendingBad) {
                *error = refused + "line " + std::to_string(bad.number) + " is not valid JSON" + notLog;
                return nullptr;
            }
            if (line.overlong) {
                *error = refused + "line " + std::to_string(line.number) + " is longer than any record" + notLog;
                return nullptr;
            }
            const LineFacts facts = line.terminated ? Classify(line.text) : LineFacts{};
            if (facts.kind == LineKind::Invalid) {
                bad = line;
                pendingBad = true;
                continue;
            }
            if (facts.kind == LineKind::Foreign) {
                *error = refused + "line " + std::to_string(line.number) +
                         " is no record of blankpage (\"file\", \"page\", and \"blank\" or \"error\")" + notLog;
                return nullptr;
            }
            if (facts.kind == LineKind::Failed) ++scan.failed;
            if (facts.kind != LineKind::Judged) continue;
            FileRecords& records = log->files_[facts.file];
            if (records.judged.empty())
                records.pages = facts.pages;
            else if (records.pages != facts.pages)
                records.pagesAgree = false;
            ++records.judged[facts.page];
        }
        if (!why.empty()) {
            *error = "cannot read " + path + " (--resume): " + why;
            return nullptr;
        }
        scan.keptBytes = line.start;  // where the last Next found the end
    }
    if (pendingBad) {
        if (!LooksTorn(bad.text)) {
            *error = refused + "its last line is no record of blankpage" + notLog;
            return nullptr;
        }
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
        if (!RewriteLog(*log->file_, path, scan, error)) return nullptr;
    } else if (scan.torn && !log->file_->Truncate(scan.keptBytes, &why)) {
        *error = "cannot cut the torn last line off " + path + " (--resume): " + why;
        return nullptr;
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

bool ResumeLog::Append(const std::string& line, std::string* error) {
    std::string why;
    bool written = !failed_ && file_->Append(line + "\n", &why);
    if (written && Clock::now() - lastSync_ >= kSyncInterval) {
        written = file_->Sync(&why);
        lastSync_ = Clock::now();
    }
    if (!written) {
        if (!failed_) lastError_ = "cannot write the results to " + path_ + " (--resume): " + why;
        failed_ = true;
        *error = lastError_;
    }
    return written;
}

bool ResumeLog::Finish(std::string* error) {
    if (file_ == nullptr) return true;
    std::string why;
    const bool synced = failed_ || file_->Sync(&why);
    file_.reset();
    if (!synced) *error = "cannot write the results to " + path_ + " (--resume): " + why;
    return synced;
}

}  // namespace blankpage::batch
