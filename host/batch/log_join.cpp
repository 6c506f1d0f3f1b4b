// JoinLogs: the logs read once into sorted blocks of keys (spilled to a
// temporary file), the blocks merged, each file of the list checked as its
// keys come by, its records copied from the logs (nlohmann-json reads the
// records; their text is written as it was).
#include "host/batch/log_join.h"

#include "host/batch/input_list.h"
#include "host/batch/record_lines.h"
#include "host/system/stream_copy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <queue>
#include <string_view>
#include <unordered_map>

namespace blankpage::batch {

namespace {

using Json = nlohmann::json;

// Keys read back at a time from each sorted block.
constexpr std::size_t kKeysPerRefill = 512;
// Files told by name at most, of those without any record (the counts and
// shards say the rest).
constexpr std::uint64_t kMissingFilesNamed = 20;
constexpr std::uint64_t kUnknownFilesNamed = 20;

enum class Kind : std::uint8_t { WholeFileError, PageError, Blank, Content };

// Where one record lies and what it says, in the order of the merge.
struct RecordKey {
    std::uint64_t offset;  // in its log
    std::uint32_t file;    // the first place of its file in the list
    std::uint32_t page;    // 0: the whole file
    std::uint32_t log;     // in the plan's order
    std::uint32_t length;  // of its line, without the newline
    std::uint32_t pages;   // its file's page count (judged records; else 0)
    Kind kind;
};

bool Before(const RecordKey& a, const RecordKey& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.page != b.page) return a.page < b.page;
    if (a.log != b.log) return a.log < b.log;
    return a.offset < b.offset;
}

bool Judged(Kind kind) { return kind == Kind::Blank || kind == Kind::Content; }

// A record line read: its file, page, page count and kind; false when the
// line is no record of blankpage.
bool ReadRecord(const std::string& text, std::string* file, RecordKey* key, std::string* error) {
    const Json record = Json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return false;
    const auto name = record.find("file"), bytes = record.find("file_bytes"), page = record.find("page");
    if (name == record.end() || !name->is_string() || page == record.end()) return false;
    if (bytes == record.end())
        *file = name->get<std::string>();
    else if (!bytes->is_string() || !FromHex(bytes->get<std::string>(), file))
        return false;
    key->page = 0;
    key->pages = 0;
    if (!page->is_null() && !PageNumber(*page, &key->page)) return false;
    const auto blank = record.find("blank"), pages = record.find("pages"), failure = record.find("error");
    if (blank != record.end() && blank->is_boolean()) {
        if (key->page == 0 || pages == record.end() || !PageNumber(*pages, &key->pages) || key->pages < key->page)
            return false;
        key->kind = blank->get<bool>() ? Kind::Blank : Kind::Content;
        return true;
    }
    if (failure == record.end() || !failure->is_string()) return false;
    key->kind = key->page == 0 ? Kind::WholeFileError : Kind::PageError;
    if (error != nullptr) *error = failure->get<std::string>();
    return true;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "5, 9-12, 20" of ascending numbers.
class RangeText {
public:
    void Add(std::uint64_t number) {
        if (count_ != 0 && number == last_ + 1) {
            last_ = number;
        } else {
            Flush();
            first_ = last_ = number;
        }
        ++count_;
    }
    std::string Text() {
        Flush();
        return text_;
    }
    std::uint64_t Count() const { return count_; }

private:
    void Flush() {
        if (count_ == 0 || flushed_ == count_) return;
        if (!text_.empty()) text_ += ", ";
        text_ += std::to_string(first_);
        if (last_ != first_) text_ += "-" + std::to_string(last_);
        flushed_ = count_;
    }
    std::uint64_t first_ = 0, last_ = 0, count_ = 0, flushed_ = 0;
    std::string text_;
};

// The list: every path once, with its first place and how often it is named.
struct ListIndex {
    std::vector<std::string> paths;  // in list order, repeats included
    // path -> its first place; the views are of paths, which no longer changes once they are made.
    std::unordered_map<std::string_view, std::uint32_t> first;
    std::vector<std::uint32_t> named;  // at a first place: how often the list names it
};

// The sorted blocks of keys: in memory while there is one, else in a temporary file.
class KeyBlocks {
public:
    explicit KeyBlocks(std::size_t perBlock) : perBlock_(std::max<std::size_t>(perBlock, 1)) {
        block_.reserve(perBlock_);
    }
    ~KeyBlocks() {
        if (spill_ != nullptr) std::fclose(spill_);
    }
    KeyBlocks(const KeyBlocks&) = delete;
    KeyBlocks& operator=(const KeyBlocks&) = delete;

    page::Status Add(const RecordKey& key) {
        block_.push_back(key);
        return block_.size() == perBlock_ ? Spill() : page::Status();
    }

    // The keys in order, through next (false: no more); after the last Add.
    page::Status Merge(const std::function<page::Status(const RecordKey&)>& each) {
        std::sort(block_.begin(), block_.end(), Before);
        if (spill_ == nullptr) {
            for (const RecordKey& key : block_)
                if (page::Status done = each(key); !done.ok()) return done;
            return {};
        }
        if (page::Status spilt = Spill(); !spilt.ok()) return spilt;
        std::vector<Cursor> cursors(runs_.size());
        auto later = [&cursors](std::size_t a, std::size_t b) {
            return Before(cursors[b].Front(), cursors[a].Front());
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            cursors[i].next = runs_[i].first;
            cursors[i].end = runs_[i].second;
            if (page::Status read = Refill(&cursors[i]); !read.ok()) return read;
            if (!cursors[i].Empty()) heads.push(i);
        }
        while (!heads.empty()) {
            const std::size_t i = heads.top();
            heads.pop();
            if (page::Status done = each(cursors[i].Front()); !done.ok()) return done;
            ++cursors[i].at;
            if (page::Status read = Refill(&cursors[i]); !read.ok()) return read;
            if (!cursors[i].Empty()) heads.push(i);
        }
        return {};
    }

private:
    struct Cursor {
        std::vector<RecordKey> keys;
        std::size_t at = 0;
        std::uint64_t next = 0, end = 0;  // the keys of the run not read yet, by number
        bool Empty() const { return at == keys.size(); }
        const RecordKey& Front() const { return keys[at]; }
    };

    static page::Status Failed(const char* what) {
        return page::Status(page::Failure::Incomplete, std::string("cannot ") + what + " the join's temporary file");
    }

    page::Status Spill() {
        if (block_.empty()) return {};
        std::sort(block_.begin(), block_.end(), Before);
        if (spill_ == nullptr && (spill_ = std::tmpfile()) == nullptr) return Failed("make");
        if (std::fseek(spill_, 0, SEEK_END) != 0) return Failed("write");
        if (std::fwrite(block_.data(), sizeof(RecordKey), block_.size(), spill_) != block_.size())
            return Failed("write");
        runs_.emplace_back(spilt_, spilt_ + block_.size());
        spilt_ += block_.size();
        block_.clear();
        return {};
    }

    page::Status Refill(Cursor* cursor) {
        if (!cursor->Empty() || cursor->next == cursor->end) return {};
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kKeysPerRefill, cursor->end - cursor->next));
        cursor->keys.resize(count);
        cursor->at = 0;
        if (std::fseek(spill_, static_cast<long>(cursor->next * sizeof(RecordKey)), SEEK_SET) != 0 ||
            std::fread(cursor->keys.data(), sizeof(RecordKey), count, spill_) != count)
            return Failed("read");
        cursor->next += count;
        return {};
    }

    std::size_t perBlock_;
    std::vector<RecordKey> block_;
    std::FILE* spill_ = nullptr;
    std::uint64_t spilt_ = 0;                                    // keys in the file
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // each sorted run: its first key, its end
};

class Join {
public:
    Join(const JoinPlan& plan, const std::function<page::Status(const std::string&)>& write,
         const std::function<void(const std::string&)>& tell, JoinCounts* counts)
        : plan_(plan), write_(write), tell_(tell), counts_(*counts), keys_(plan.keysPerBlock) {}

    page::Status ReadList(std::FILE* input) {
        for (const std::string& list : plan_.lists)
            if (page::Status read = ReadInputList(list, input, &list_.paths); !read.ok()) return read;
        if (list_.paths.empty()) return page::Status(page::Failure::Usage, "--join: the list names no file");
        if (list_.paths.size() >= std::numeric_limits<std::uint32_t>::max())
            return page::Status(page::Failure::Usage, "--join: the list names too many files");
        list_.named.assign(list_.paths.size(), 0);
        list_.first.reserve(list_.paths.size());
        for (std::uint32_t i = 0; i < list_.paths.size(); ++i)
            ++list_.named[list_.first.emplace(list_.paths[i], i).first->second];
        counts_.filesListed = list_.paths.size();
        if (plan_.shards != 0) {
            shardHasRecord_.assign(plan_.shards, false);
            shardMissing_.assign(plan_.shards, false);
        }
        return {};
    }

    page::Status ReadLogs() {
        for (std::uint32_t log = 0; log < plan_.logs.size(); ++log)
            if (page::Status read = ReadLog(log); !read.ok()) return read;
        return {};
    }

    page::Status Merge() {
        logFiles_.resize(plan_.logs.size());
        page::Status merged = keys_.Merge([this](const RecordKey& key) { return Take(key); });
        if (!merged.ok()) return merged;
        if (page::Status ended = EndFile(); !ended.ok()) return ended;
        while (nextFile_ < list_.paths.size()) NoRecords(nextFile_++);
        TellShards();
        // Records that disagree on a file's page count are a corrupt log,
        // which no rerun of a shard mends: data before "missing" (the pages
        // beyond the smaller count are missing only by the larger one).
        if (counts_.pageCountConflicts != 0) return page::Status(page::Failure::Input, "");
        if (counts_.pagesMissing != 0 || counts_.filesMissing != 0) return page::Status(page::Failure::Incomplete, "");
        if (counts_.pagesFailed != 0 || counts_.filesFailed != 0 || counts_.contradictions != 0 ||
            counts_.unknownRecords != 0 || counts_.foreignLines != 0 || counts_.pageCountConflicts != 0)
            return page::Status(page::Failure::Input, "");
        return {};
    }

private:
    page::Status ReadLog(std::uint32_t log) {
        const std::string& path = plan_.logs[log];
        const system::EntryKind kind = system::EntryKindOf(path);
        if (kind == system::EntryKind::Folder)
            return page::Status(page::Failure::Usage, "--join: " + path + " is a folder, not a log");
        if (kind != system::EntryKind::RegularFile && kind != system::EntryKind::Stream &&
            kind != system::EntryKind::Missing)
            return page::Status(page::Failure::Usage, "--join: " + path + " is neither a file nor a stream");
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
        if (in == nullptr) return page::Status(page::Failure::Usage, "--join: cannot open " + path);
        const auto cannotRead = [&path]() {
            return page::Status(page::Failure::Incomplete, "--join: cannot read " + path);
        };
        // Read in chunks, a line kept up to kLongestLogLine bytes: a log
        // without newlines (/dev/zero) takes no more memory than a record.
        LogLineReader reader(
            [&](std::uint64_t, char* bytes, std::size_t size) -> page::Result<std::size_t> {
                const std::size_t got = std::fread(bytes, 1, size, in.get());
                if (got == 0 && std::ferror(in.get())) return cannotRead();
                return got;
            },
            std::numeric_limits<std::uint64_t>::max(), [this]() { return !Stopped().ok(); });
        LogLine line;
        std::string file, lastUnknown;
        for (;;) {
            page::Result<bool> next = reader.Next(&line);
            if (!next.ok()) return std::move(next).status();
            if (!next.value()) break;
            if (page::Status stopped = Stopped(); !stopped.ok()) return stopped;
            const std::string number = std::to_string(line.number);
            if (line.text.find_first_not_of(" \t\r") == std::string::npos && !line.overlong) continue;
            RecordKey key{};
            key.offset = line.start;
            key.log = log;
            // An over-long line is no record (data), whatever it holds.
            const bool record = !line.overlong && ReadRecord(line.text, &file, &key, nullptr);
            if (!record) {
                page::Result<bool> last = reader.AtEnd();
                if (!last.ok()) return std::move(last).status();
                if (last.value() && !line.overlong &&
                    (!line.terminated || Json::parse(line.text, nullptr, false).is_discarded())) {
                    ++counts_.tornLines;
                    tell_(path + ": line " + number +
                          ": cut short (a run was killed while writing it), skipped; its page is judged again when "
                          "its shard is resumed");
                } else {
                    ++counts_.foreignLines;
                    tell_(path + ": line " + number + ": not a record of blankpage" +
                          (line.overlong ? " (longer than any record)" : ""));
                }
                continue;
            }
            ++counts_.records;
            const auto place = list_.first.find(std::string_view(file));
            if (place == list_.first.end()) {
                // Named once for each run of its records, the first few only.
                ++counts_.unknownRecords;
                if (file != lastUnknown && ++unknownNamed_ <= kUnknownFilesNamed)
                    tell_(path + ": line " + number + ": " + file + ": a file the list does not name");
                lastUnknown = file;
                continue;
            }
            key.file = place->second;
            key.length = static_cast<std::uint32_t>(line.text.size());
            if (page::Status added = keys_.Add(key); !added.ok()) return added;
        }
        return {};
    }

    // The text of a record, read back from its log.
    page::Result<std::string> Text(const RecordKey& key) {
        std::unique_ptr<std::ifstream>& in = logFiles_[key.log];
        if (in == nullptr) in = std::make_unique<std::ifstream>(plan_.logs[key.log], std::ios::binary);
        std::string text(key.length, '\0');
        in->clear();
        in->seekg(static_cast<std::streamoff>(key.offset));
        if (key.length != 0) in->read(&text[0], key.length);
        if (!*in)
            return page::Status(page::Failure::Incomplete, "--join: cannot read " + plan_.logs[key.log] + " again");
        return text;
    }

    page::Status Write(const RecordKey& key) {
        page::Result<std::string> text = Text(key);
        if (!text.ok()) return std::move(text).status();
        return write_(text.value());
    }

    // The error message of an error record.
    std::string ErrorOf(const RecordKey& key) {
        page::Result<std::string> text = Text(key);
        std::string file, error;
        RecordKey read{};
        if (text.ok()) ReadRecord(text.value(), &file, &read, &error);
        return error;
    }

    const std::string& Path(std::uint32_t file) const { return list_.paths[file]; }
    std::uint32_t ShardOf(std::uint32_t file) const {
        return plan_.shards == 0 ? 0 : ShardOfPath(list_.paths[file], plan_.shards);
    }
    std::string InShard(std::uint32_t file) const {
        return plan_.shards == 0 ? "" : " (shard " + std::to_string(ShardOf(file)) + ")";
    }

    // A listed file without any record (repeats of a file are its first place's).
    void NoRecords(std::uint32_t file) {
        if (list_.first.at(std::string_view(Path(file))) != file) return;
        counts_.filesMissing += list_.named[file];
        if (plan_.shards != 0) shardMissing_[ShardOf(file) - 1] = true;
        if (counts_.filesMissing - list_.named[file] < kMissingFilesNamed)
            tell_(Path(file) + ": no record" + InShard(file));
        else if (!missingCut_) {
            missingCut_ = true;
            tell_("(more files without a record are not named; the counts below hold them)");
        }
    }

    // Pages from..to of the current file have no record (times: for each
    // of how many places of the list).
    // from and to are 64-bit, so that the page after the last (2^32 - 1) and
    // the count of every page of a file do not wrap.
    void Missing(std::uint64_t from, std::uint64_t to, std::uint32_t times) {
        if (from > to) return;
        counts_.pagesMissing += (to - from + 1) * times;
        pagesMissingHere_ = true;
        tell_(
            Path(file_) + ": " +
            (from == to ? "page " + std::to_string(from) : "pages " + std::to_string(from) + "-" + std::to_string(to)) +
            " of " + std::to_string(pages_) + ": no record" + InShard(file_));
    }

    // The records of one page of the current file, all taken: judged ones
    // outrank errors; a file listed m times keeps m of them.
    page::Status EndPage() {
        if (!pageOpen_) return {};
        pageOpen_ = false;
        const std::uint32_t named = list_.named[file_];
        if (page_ == 0) return {};  // whole-file errors: decided with the file
        if (judged_.empty()) {
            counts_.pagesFailed += named;
            tell_(Path(file_) + ": page " + std::to_string(page_) + ": " + ErrorOf(lastError_));
            for (std::uint32_t i = 0; i < named; ++i)
                if (page::Status written = Write(lastError_); !written.ok()) return written;
            return {};
        }
        bool disagree = false;
        for (const RecordKey& key : judged_) disagree |= key.kind != judged_.front().kind;
        if (disagree) {
            ++counts_.contradictions;
            std::string which;
            for (const RecordKey& key : judged_)
                which += std::string(which.empty() ? "" : ", ") + (key.kind == Kind::Blank ? "blank" : "content") +
                         " in " + plan_.logs[key.log];
            tell_(Path(file_) + ": page " + std::to_string(page_) + ": its records disagree (" + which +
                  "); the first is kept");
        } else if (judged_.size() > named) {
            counts_.duplicates += judged_.size() - named;
        }
        const std::size_t kept = std::min<std::size_t>(named, judged_.size());
        for (std::size_t i = 0; i < kept; ++i) {
            if (judged_[i].kind == Kind::Blank) ++counts_.pagesBlank;
            if (page::Status written = Write(judged_[i]); !written.ok()) return written;
        }
        counts_.pagesJudged += kept;
        if (kept < named) Missing(page_, page_, static_cast<std::uint32_t>(named - kept));  // a repeat lacks it
        return {};
    }

    page::Status EndFile() {
        if (page::Status ended = EndPage(); !ended.ok()) return ended;
        if (!fileOpen_) return {};
        fileOpen_ = false;
        if (!anyPage_) {
            // Only whole-file errors: the file could not be read.
            counts_.filesFailed += list_.named[file_];
            tell_(Path(file_) + ": " + ErrorOf(wholeFileError_));
            for (std::uint32_t i = 0; i < list_.named[file_]; ++i)
                if (page::Status written = Write(wholeFileError_); !written.ok()) return written;
        } else if (pages_ != 0) {
            Missing(std::uint64_t{lastPage_} + 1, pages_, list_.named[file_]);
        }
        if (plan_.shards != 0) {
            shardHasRecord_[ShardOf(file_) - 1] = true;
            if (pagesMissingHere_) shardMissing_[ShardOf(file_) - 1] = true;
        }
        return {};
    }

    page::Status Stopped() const {
        if (plan_.cancelled && plan_.cancelled()) return page::Status(page::Failure::Cancelled, "cancelled");
        return {};
    }

    page::Status Take(const RecordKey& key) {
        if (page::Status stopped = Stopped(); !stopped.ok()) return stopped;
        if (!fileOpen_ || key.file != file_) {
            if (page::Status ended = EndFile(); !ended.ok()) return ended;
            while (nextFile_ < key.file) NoRecords(nextFile_++);
            nextFile_ = key.file + 1;
            file_ = key.file;
            fileOpen_ = true;
            anyPage_ = pagesMissingHere_ = pagesConflict_ = false;
            pages_ = lastPage_ = 0;
        }
        if (key.pages != 0 && key.pages != pages_) {
            if (pages_ != 0 && !pagesConflict_) {
                pagesConflict_ = true;
                ++counts_.pageCountConflicts;
                tell_(Path(file_) + ": its records disagree on its page count (" + std::to_string(pages_) + " and " +
                      std::to_string(key.pages) + ")");
            }
            pages_ = std::max(pages_, key.pages);
        }
        if (!pageOpen_ || key.page != page_) {
            if (page::Status ended = EndPage(); !ended.ok()) return ended;
            if (key.page != 0) {
                Missing(std::uint64_t{lastPage_} + 1, std::uint64_t{key.page} - 1, list_.named[file_]);
                lastPage_ = key.page;
                anyPage_ = true;
            }
            page_ = key.page;
            pageOpen_ = true;
            judged_.clear();
        }
        if (Judged(key.kind))
            judged_.push_back(key);
        else if (key.page == 0)
            wholeFileError_ = key;
        else
            lastError_ = key;
        return {};
    }

    // The shards without any record and those unfinished, by number.
    void TellShards() {
        if (plan_.shards == 0) return;
        RangeText none, unfinished;
        for (std::uint32_t shard = 0; shard < plan_.shards; ++shard) {
            if (!shardMissing_[shard]) continue;
            if (shardHasRecord_[shard])
                unfinished.Add(shard + 1);
            else
                none.Add(shard + 1);
        }
        const std::string of = " of " + std::to_string(plan_.shards) + ": ";
        if (none.Count() != 0)
            tell_((none.Count() == 1 ? "shard " : "shards ") + none.Text() + of +
                  "no record (not run, or its log not given)");
        if (unfinished.Count() != 0)
            tell_((unfinished.Count() == 1 ? "shard " : "shards ") + unfinished.Text() + of + "unfinished");
    }

    const JoinPlan& plan_;
    const std::function<page::Status(const std::string&)>& write_;
    const std::function<void(const std::string&)>& tell_;
    JoinCounts& counts_;
    ListIndex list_;
    KeyBlocks keys_;
    std::vector<std::unique_ptr<std::ifstream>> logFiles_;
    std::vector<bool> shardHasRecord_, shardMissing_;
    std::uint64_t unknownNamed_ = 0;
    bool missingCut_ = false;

    // The merge's place: the file and page whose keys come by now.
    std::uint32_t nextFile_ = 0;  // the first place of the list not reached yet
    std::uint32_t file_ = 0, page_ = 0, pages_ = 0, lastPage_ = 0;
    bool fileOpen_ = false, pageOpen_ = false, anyPage_ = false, pagesMissingHere_ = false, pagesConflict_ = false;
    std::vector<RecordKey> judged_;  // of the current page
    RecordKey lastError_{}, wholeFileError_{};
};

}  // namespace

page::Status JoinLogs(const JoinPlan& plan, std::FILE* listInput,
                      const std::function<page::Status(const std::string& line)>& write,
                      const std::function<void(const std::string& line)>& tell, JoinCounts* counts) {
    *counts = JoinCounts{};
    Join join(plan, write, tell, counts);
    if (page::Status read = join.ReadList(listInput); !read.ok()) return read;
    if (page::Status read = join.ReadLogs(); !read.ok()) return read;
    return join.Merge();
}

std::vector<std::string> JoinSummary(const JoinCounts& counts, std::size_t logs) {
    std::vector<std::string> lines;
    lines.push_back("joined " + Plural(logs, "log", "logs") + ", " + Plural(counts.records, "record", "records") +
                    ", against " + Plural(counts.filesListed, "listed file", "listed files"));
    lines.push_back(Plural(counts.pagesJudged, "page", "pages") + " judged (" + std::to_string(counts.pagesBlank) +
                    " blank); could not be read: " + Plural(counts.pagesFailed, "page", "pages") + ", " +
                    Plural(counts.filesFailed, "whole file", "whole files"));
    if (counts.pagesMissing != 0 || counts.filesMissing != 0)
        lines.push_back("missing (their shards have not finished): " + Plural(counts.pagesMissing, "page", "pages") +
                        " of files that have records, " + Plural(counts.filesMissing, "file", "files") +
                        " without any record");
    if (counts.contradictions != 0 || counts.unknownRecords != 0 || counts.foreignLines != 0 ||
        counts.pageCountConflicts != 0)
        lines.push_back("the logs disagree: " + Plural(counts.contradictions, "page", "pages") +
                        " with contradicting records, " + Plural(counts.pageCountConflicts, "file", "files") +
                        " with two page counts, " + Plural(counts.unknownRecords, "record", "records") +
                        " of files not listed, " +
                        Plural(counts.foreignLines, "line that is no record", "lines that are no record"));
    if (counts.duplicates != 0)
        lines.push_back(Plural(counts.duplicates, "record", "records") + " repeating a page's verdict, left out");
    if (counts.tornLines != 0)
        lines.push_back(Plural(counts.tornLines, "last line", "last lines") + " cut short, skipped");
    return lines;
}

}  // namespace blankpage::batch
