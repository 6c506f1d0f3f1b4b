// Lists of paths, and the FNV-1a split of a run's files into shards.
#include "host/batch/input_list.h"

#include "host/batch/input_sources.h"
#include "host/batch/run_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blankpage::batch {

namespace {

// The start value and multiplier of PathHash decide which shard a path falls to, so machines that
// split one list must all run with the same two values.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// A decimal number without sign, from 1 to largest; false otherwise.
bool ParseShardNumber(const std::string& text, std::uint32_t largest, std::uint32_t* value) {
    // Ten digits are more than kMostShards needs and keep the result below 10^10, so the 64-bit
    // sum cannot overflow. Leading zeros pass: "0002" is 2.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The range is tested on the 64-bit value, before the cast could cut it down; *value is
    // written only on success.
    if (result == 0 || result > largest) return false;
    *value = static_cast<std::uint32_t>(result);
    return true;
}

// The list's whole text, or a ListUnreadable failure (the system's words).
page::Result<std::string> ReadWhole(std::FILE* file) {
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    // Cleared so that an error left by some earlier call is not reported as this one's; EIO stands
    // in when the read fails without setting errno.
    errno = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file) != 0)
        return page::Status(page::Failure::ListUnreadable, std::strerror(errno != 0 ? errno : EIO));
    return text;
}

}  // namespace

page::Status ReadInputList(const std::string& listPath, std::FILE* input, std::vector<std::string>* paths) {
    const bool fromInput = listPath == "-";
    const std::string name = fromInput ? std::string("standard input") : listPath;
    const std::string cannot = "cannot read the list of files " + name + " (--files-from): ";
    std::FILE* file = fromInput ? input : std::fopen(listPath.c_str(), "rb");
    if (file == nullptr) return page::Status(page::Failure::ListUnreadable, cannot + std::strerror(errno));
    page::Result<std::string> read = ReadWhole(file);
    // Closed before the result is looked at, so a failed read closes the file too. ReadWhole has
    // already turned errno into text, and the caller's stream stays open.
    if (!fromInput) std::fclose(file);
    if (!read.ok()) return std::move(read).status().Prefixed(cannot);
    const std::string text = std::move(read).value();
    // Gathered apart from paths and appended only once every line has passed, so a bad last line
    // adds nothing.
    std::vector<std::string> listed;
    std::size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t length = end - start;
        if (length > 0 && text[start + length - 1] == '\r') --length;
        const std::string line = text.substr(start, length);
        start = end + 1;
        if (line.empty()) continue;
        if (line.find('\0') != std::string::npos)
            return page::Status(page::Failure::Usage,
                                name + ": line " + std::to_string(lineNumber) +
                                    " of the list of files holds a NUL byte, which no path can (--files-from takes "
                                    "one path per line, not a list separated by NUL bytes)");
        listed.push_back(line);
    }
    paths->insert(paths->end(), listed.begin(), listed.end());
    return {};
}

page::Status ParseShard(const std::string& text, Shard* shard) {
    const std::size_t slash = text.find('/');
    Shard parsed;
    const std::string why = "--shard needs K/N, the shard K of N shards with 1 <= K <= N <= " +
                            std::to_string(kMostShards) + " (e.g. 2/8), not '" + text + "'";
    // The missing slash must be tested first: with npos, slash + 1 wraps to 0 and "5" would be
    // read as 5/5. A second slash lands in the count and is refused there as no digit.
    if (slash == std::string::npos || !ParseShardNumber(text.substr(0, slash), kMostShards, &parsed.index) ||
        !ParseShardNumber(text.substr(slash + 1), kMostShards, &parsed.count))
        return page::Status(page::Failure::Usage, why);
    if (parsed.index > parsed.count)
        return page::Status(page::Failure::Usage,
                            "--shard " + text + ": there is no shard " + std::to_string(parsed.index) + " of " +
                                std::to_string(parsed.count) + " (shards are numbered from 1 to " +
                                std::to_string(parsed.count) + ")");
    *shard = parsed;
    return {};
}

std::uint64_t PathHash(const std::string& path) {
    std::uint64_t hash = kFnvOffsetBasis;
    // Bytes are taken unsigned: a negative char, from 0x80 up, would be sign-extended and change
    // the upper bits of the hash.
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= kFnvPrime;  // unsigned: modulo 2^64
    }
    return hash;
}

std::uint32_t ShardOfPath(const std::string& path, std::uint32_t count) {
    // The max guards against a division by zero. With 8 shards a remainder of 5 gives shard 6.
    return static_cast<std::uint32_t>(PathHash(path) % std::max<std::uint32_t>(count, 1)) + 1;
}

void KeepShard(const Shard& shard, std::vector<std::string>* paths) {
    // Without this return a default Shard would empty the list, since ShardOfPath gives at least 1
    // and never the index 0.
    if (shard.count == 0) return;
    paths->erase(std::remove_if(paths->begin(), paths->end(),
                                [&](const std::string& path) { return ShardOfPath(path, shard.count) != shard.index; }),
                 paths->end());
}

page::Status CompleteInputs(InputPlan* plan, std::FILE* input, InputSources* sources) {
    const auto named = [](const std::vector<std::string>& names) {
        return std::count(names.begin(), names.end(), std::string("-"));
    };
    // Tested before any list is read, since the first reading would use up the stream.
    if (named(plan->filesFrom) > 1)
        return page::Status(page::Failure::Usage, "--files-from - is given twice; standard input can be read once");
    for (const std::string& list : plan->filesFrom) {
        page::Status read = ReadInputList(list, input, &plan->inputs);
        if (!read.ok()) return read;
    }
    if (plan->inputs.empty()) {
        std::string lists;
        for (const std::string& list : plan->filesFrom)
            lists += (lists.empty() ? "" : ", ") + (list == "-" ? std::string("standard input") : list);
        return page::Status(page::Failure::Usage, "no input files: the list of files (" + lists + ") holds no path");
    }
    // "-" as an input is standard input, wherever it is named.
    if (named(plan->inputs) > 1)
        return page::Status(page::Failure::Usage, "- is named twice as an input; standard input can be read once");
    if (named(plan->inputs) == 1 && named(plan->filesFrom) == 1)
        return page::Status(page::Failure::Usage,
                            "- is an input and --files-from - a list; standard input can be read once");
    // Folders are expanded before sharding so that the files of one folder are split among the
    // machines; streams are copied last, so those of other shards are left unread.
    ExpandFolders(&plan->inputs, plan->recursive, sources);
    KeepShard(plan->shard, &plan->inputs);
    return CopyStreams(plan->inputs, sources);
}

}  // namespace blankpage::batch
