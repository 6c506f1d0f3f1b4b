// LogLineReader, FromHex and PageNumber.
#include "host/batch/record_lines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace blankpage::batch {

namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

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

}  // namespace

LogLineReader::LogLineReader(ReadAt read, std::uint64_t endBytes, std::function<bool()> stopped)
    : read_(std::move(read)), endBytes_(endBytes), stopped_(std::move(stopped)) {}

// At the end it returns false, but start is already set to the offset where the lines end;
// ResumeLog::Open takes that as the bytes to keep.
page::Result<bool> LogLineReader::Next(LogLine* line) {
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
        // length also counts dropped bytes. For "a\nb" the calls give "a", then "b" unterminated,
        // then false with start 3; a final newline adds no empty line.
        if (at_ == chunk_.size()) return length != 0;  // the end: a last line without newline
        const std::size_t newline = chunk_.find('\n', at_);
        const std::size_t end = newline == std::string::npos ? chunk_.size() : newline;
        const std::size_t room = kLongestLogLine - line->text.size();
        line->text.append(chunk_, at_, std::min(end - at_, room));
        // The loop still runs on to the newline, so the next line starts at its true offset.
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

// May load a chunk but consumes nothing, so Next goes on from the same offset.
page::Result<bool> LogLineReader::AtEnd() {
    if (at_ == chunk_.size()) {
        page::Status refilled = Refill();
        if (!refilled.ok()) return refilled;
    }
    return at_ == chunk_.size();
}

page::Status LogLineReader::Refill() {
    if (stopped_ && stopped_()) return page::Status(page::Failure::Cancelled, "cancelled");
    // Adds the old chunk's size, so it must come before the resize.
    chunkStart_ += chunk_.size();
    // With 1048581 bytes in all, the chunks are 1048576, 5 and then 0 bytes; the empty one marks
    // the end.
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunkBytes, endBytes_ - chunkStart_)));
    at_ = 0;
    if (chunk_.empty()) return {};
    const page::Result<std::size_t> got = read_(chunkStart_, &chunk_[0], chunk_.size());
    if (!got.ok()) {
        // Otherwise the zero bytes from the resize would pass for file content; a later call asks
        // for the same offset again.
        chunk_.clear();
        return got.status();
    }
    // After a short read, the next chunk starts right behind the bytes received.
    chunk_.resize(got.value());
    return {};
}

bool FromHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned high = 0, low = 0;
        if (!HexDigit(hex[i], &high) || !HexDigit(hex[i + 1], &low)) return false;
        // "4a" gives 4 * 16 + 10 = 74.
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool PageNumber(const nlohmann::json& value, std::uint32_t* number) {
    if (!value.is_number_unsigned()) return false;
    const std::uint64_t got = value.get<std::uint64_t>();
    // Checked before the cast, which would turn 4294967296 into 0.
    if (got == 0 || got > std::numeric_limits<std::uint32_t>::max()) return false;
    *number = static_cast<std::uint32_t>(got);
    return true;
}

}  // namespace blankpage::batch
