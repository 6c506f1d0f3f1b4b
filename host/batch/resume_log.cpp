// ResumeLog: the log read back line by line (nlohmann-json) up to its size
// when opened, its records kept by file and by the state of the file they
// give (page count, size), checked against the files, mended by a cut or a
// rewrite (a temporary file beside it, renamed onto it), and appended to.
#include "host/batch/resume_log.h"

#include "host/batch/record_lines.h"
#include "host/batch/run_plan.h"
#include "host/system/host_system.h"
#include "host/system/temporary_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace blankpage::batch {

namespace {

using Json = nlohmann::json;

// The rewritten log is written in pieces of about this size.
constexpr std::size_t kWriteChunkBytes = std::size_t{1} << 20;
constexpr auto kSyncInterval = std::chrono::seconds(1);
// Every record of blankpage begins so.
constexpr const char kRecordStart[] = "{\"file\":";

// The lines of the log, read in chunks, up to endBytes (the size it had
// when opened: a file that grows, or a device, is never read for ever).
LogLineReader LinesOf(system::AppendFile& file, std::uint64_t endBytes) {
    return LogLineReader([&file](std::uint64_t offset, char* bytes,
                                 std::size_t size) { return file.Read(offset, bytes, size); },
                         endBytes);
}

enum class LineKind { Empty, Judged, Failed, Invalid, Foreign };

struct LineFacts {
    LineKind kind = LineKind::Invalid;
    std::string file;                                   // as given to the run that wrote it
    std::uint32_t page = 0;                             // 1-based; 0: the whole file
    std::uint32_t pages = 0;                            // judged records: the file's page count...
    std::uint64_t sizeBytes = ResumeLog::kSizeUnknown;  // ...its size, when the record gives it...
    std::string sha256;                                 // ...its SHA-256, when the record gives it...
    bool blank = false;                                 // ...and the verdict
};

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
        const auto size = record.find("file_size");
        if (size != record.end()) {
            if (!size->is_number_unsigned() || size->get<std::uint64_t>() == ResumeLog::kSizeUnknown) return facts;
            facts.sizeBytes = size->get<std::uint64_t>();
        }
        const auto sha256 = record.find("file_sha256");
        if (sha256 != record.end()) {
            if (!sha256->is_string() || sha256->get<std::string>().empty()) return facts;
            facts.sha256 = sha256->get<std::string>();
        }
        facts.blank = blank->get<bool>();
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

using Files = std::unordered_map<std::string, std::vector<ResumeLog::FileState>>;

// The state of states with pages, sizeBytes and sha256, or null.
ResumeLog::FileState* FindState(std::vector<ResumeLog::FileState>& states, std::uint32_t pages, std::uint64_t sizeBytes,
                                const std::string& sha256) {
    for (ResumeLog::FileState& state : states)
        if (state.pages == pages && state.sizeBytes == sizeBytes && state.sha256 == sha256) return &state;
    return nullptr;
}

// "4 pages and 20480 bytes", or "1 page" when the size is not known, with
// the hash's first digits when known ("..., SHA-256 41b30d365bd22aef").
std::string Describe(std::uint32_t pages, std::uint64_t sizeBytes, const std::string& sha256 = "") {
    std::string text = Count(pages, "page", "pages");
    if (sizeBytes != ResumeLog::kSizeUnknown) text += " and " + Count(sizeBytes, "byte", "bytes");
    if (!sha256.empty()) text += ", SHA-256 " + sha256.substr(0, 16);
    return text;
}

// "2, 3 and 7", at most ten of them.
std::string PageList(std::vector<std::uint32_t> pages) {
    std::sort(pages.begin(), pages.end());
    std::string text;
    for (std::size_t i = 0; i < pages.size() && i < 10; ++i) {
        if (i != 0) text += i + 1 == pages.size() ? " and " : ", ";
        text += std::to_string(pages[i]);
    }
    if (pages.size() > 10) text += " and " + std::to_string(pages.size() - 10) + " more";
    return text;
}

// What reading the log found.
struct LogScan {
    std::uint64_t keptBytes = 0;  // the bytes before a torn last line (all, without one)
    bool torn = false;
    std::uint64_t failed = 0;                // records of pages that could not be judged
    std::uint64_t lonelyFronts = 0;          // showthrough: front records without their back
    std::uint64_t contradictoryRecords = 0;  // records of pages judged both blank and not blank
};

// Writes the judged records of the log (up to keptBytes) that files still
// counts to a new file beside it, which then replaces it: none of a state
// that is stale, none of a page that is contradictory, a front only as
// often as its frontsKept says. A Setup failure in the user's words.
page::Status RewriteLog(system::AppendFile& log, const std::string& path, std::uint64_t keptBytes, Files& files) {
    const std::string cannot = "cannot rewrite " + path + " without its dropped records (--resume): ";
    const auto fail = [&cannot](const page::Status& why) {
        return page::Status(page::Failure::Setup, cannot + why.message());
    };
    page::Result<std::shared_ptr<system::Folder>> folder = system::Folder::Open(system::FolderOf(log.Path()));
    if (!folder.ok()) return fail(folder.status());
    page::Result<std::unique_ptr<system::TemporaryFile>> made =
        system::TemporaryFile::Create(std::move(folder).value());
    if (!made.ok()) return fail(made.status());
    std::unique_ptr<system::TemporaryFile> out = std::move(made).value();
    // How many records of a front each state kept so far.
    std::unordered_map<const ResumeLog::FileState*, std::unordered_map<std::uint32_t, std::uint32_t>> frontsWritten;
    LogLineReader reader = LinesOf(log, keptBytes);
    LogLine line;
    std::string buffer;
    page::Status written;
    page::Result<bool> next = true;
    while (written.ok() && (next = reader.Next(&line)).ok() && next.value()) {
        const LineFacts facts = Classify(line.text);
        if (facts.kind != LineKind::Judged) continue;
        const auto file = files.find(facts.file);
        ResumeLog::FileState* state =
            file == files.end() ? nullptr : FindState(file->second, facts.pages, facts.sizeBytes, facts.sha256);
        if (state == nullptr || state->stale) continue;
        const auto records = state->judged.find(facts.page);
        if (records != state->judged.end() && records->second.contradictory) continue;
        const auto front = state->frontsKept.find(facts.page);
        if (front != state->frontsKept.end()) {
            std::uint32_t& kept = frontsWritten[state][facts.page];
            if (kept == front->second) continue;
            ++kept;
        }
        buffer += line.text;
        buffer += '\n';
        if (buffer.size() >= kWriteChunkBytes) {
            written = out->Write(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    if (!next.ok()) return fail(next.status());
    if (written.ok()) written = out->Write(buffer.data(), buffer.size());
    if (!written.ok()) return fail(written);
    const page::Status replaced = log.Replace(std::move(out));
    if (!replaced.ok()) return fail(replaced);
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
        LogLineReader reader = LinesOf(*log->file_, log->file_->SizeAtOpen());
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
            std::vector<FileState>& states = log->files_[facts.file];
            FileState* state = FindState(states, facts.pages, facts.sizeBytes, facts.sha256);
            if (state == nullptr) {
                states.push_back(FileState{});
                state = &states.back();
                state->pages = facts.pages;
                state->sizeBytes = facts.sizeBytes;
                state->sha256 = facts.sha256;
            }
            PageRecords& records = state->judged[facts.page];
            if (records.count == 0)
                records.blank = facts.blank;
            else if (records.blank != facts.blank)
                records.contradictory = true;
            ++records.count;
        }
        if (!next.ok()) return refuse("cannot read " + path + " (--resume): " + next.status().message());
        scan.keptBytes = line.start;  // where the last Next found the end
    }
    if (pendingBad) {
        if (!LooksTorn(bad.text)) return refuse(refused + "its last line is no record of blankpage" + notLog);
        scan.torn = true;
        scan.keptBytes = bad.start;
    }
    // A page judged both blank and not blank: neither verdict is trusted.
    std::vector<std::string> contradictions;
    for (auto& [name, states] : log->files_) {
        std::vector<std::uint32_t> pages;
        for (FileState& state : states)
            for (auto& [page, records] : state.judged) {
                if (!records.contradictory) continue;
                pages.push_back(page);
                scan.contradictoryRecords += records.count;
                records.count = 0;
            }
        if (!pages.empty())
            contradictions.push_back(name + ": " + (pages.size() == 1 ? "page " : "pages ") + PageList(pages) +
                                     (pages.size() == 1 ? " is" : " are") +
                                     " judged both blank and not blank in the log: those records dropped; judged "
                                     "again (--resume)");
    }
    if (pairsSheets) {
        // A front is cleaned of its show-through with its back: it counts
        // only as often as its back is judged.
        for (auto& [name, states] : log->files_)
            for (FileState& state : states)
                for (auto& [page, records] : state.judged) {
                    if (page % 2 == 0 || page >= state.pages) continue;
                    const auto back = state.judged.find(page + 1);
                    const std::uint32_t backs = back == state.judged.end() ? 0 : back->second.count;
                    if (records.count <= backs) continue;
                    scan.lonelyFronts += records.count - backs;
                    state.frontsKept[page] = backs;
                    records.count = backs;
                }
    }
    if (scan.failed != 0 || scan.lonelyFronts != 0 || scan.contradictoryRecords != 0) {
        page::Status rewritten = RewriteLog(*log->file_, path, scan.keptBytes, log->files_);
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
    for (const std::string& contradiction : contradictions) notes->push_back(path + ": " + contradiction);
    if (scan.lonelyFronts != 0)
        notes->push_back(path + ": " + Count(scan.lonelyFronts, "front side", "front sides") +
                         " without the record of their back dropped (--prepare=showthrough cleans the front with "
                         "its back); judged again");
    return log;
}

bool ResumeLog::TakeJudged(const page::FileFacts& file, std::uint32_t page) {
    const auto found = files_.find(file.path);
    if (found == files_.end()) return false;
    std::vector<FileState>& states = found->second;
    if (&file != checked_) {
        // The file as it is now against each state its records give.
        checked_ = &file;
        for (FileState& state : states) {
            const bool agrees = state.pages == file.pages &&
                                (state.sizeBytes == kSizeUnknown || state.sizeBytes == file.sizeBytes) &&
                                (state.sha256.empty() || file.Sha256().empty() || state.sha256 == file.Sha256());
            if (agrees || state.stale) continue;
            state.stale = true;
            staleFound_ = true;
            std::uint64_t records = 0;
            for (const auto& [number, pageRecords] : state.judged) records += pageRecords.count;
            notes_.push_back(path_ + ": " + file.path + ": " + Count(records, "record", "records") +
                             (records == 1 ? " of the log gives it " : " of the log give it ") +
                             Describe(state.pages, state.sizeBytes, state.sha256) + ", but it has " +
                             Describe(file.pages, file.sizeBytes, state.sha256.empty() ? "" : file.Sha256()) +
                             " now (it changed since, or the log is wrong): dropped; its pages are judged again");
        }
    }
    for (FileState& state : states) {
        if (state.stale) continue;
        const auto records = state.judged.find(page);
        if (records == state.judged.end() || records->second.count == 0) continue;
        --records->second.count;
        ++skipped_;
        return true;
    }
    return false;
}

page::Status ResumeLog::DropStaleRecords() {
    if (!staleFound_) return {};
    page::Status rewritten = RewriteLog(*file_, path_, file_->SizeAtOpen(), files_);
    if (!rewritten.ok()) return rewritten;
    for (auto& [name, states] : files_)
        states.erase(std::remove_if(states.begin(), states.end(), [](const FileState& state) { return state.stale; }),
                     states.end());
    staleFound_ = false;
    return {};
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
