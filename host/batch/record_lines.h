// The lines of blankpage's JSON Lines logs as --resume and --join read them
// back, and the parts of a record both read the same way.
//
//   kLongestLogLine   longer lines are no record of blankpage's
//   LogLine           one line read: where it starts, its number, at most kLongestLogLine bytes of it
//   LogLineReader     the lines of bytes read in chunks, up to an end; memory bounded by the longest line kept
//   FromHex           the bytes of a "file_bytes" value
//   PageNumber        a "page" or "pages" value: 1 to 2^32 - 1
#pragma once

#include "host/page/status.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace blankpage::batch {

// Longer lines are no record of blankpage's (its longest hold a few
// thousand bytes).
constexpr std::size_t kLongestLogLine = std::size_t{16} << 20;

struct LogLine {
    std::string text;          // without its newline; at most kLongestLogLine bytes
    std::uint64_t start = 0;   // its offset in the file
    std::uint64_t number = 0;  // 1-based
    bool terminated = false;   // a newline ends it
    bool overlong = false;     // longer than kLongestLogLine (the rest of it read and dropped)
};

class LogLineReader {
public:
    // Reads size bytes at offset into bytes: how many (0 at the end); a
    // failure on a read error.
    using ReadAt = std::function<page::Result<std::size_t>(std::uint64_t offset, char* bytes, std::size_t size)>;

    // The lines of what read gives, up to endBytes (the size of a file when
    // opened: a file that grows is never read for ever; UINT64_MAX for a
    // stream). stopped (may be empty) is asked at every chunk: true ends
    // the reading (Cancelled), also inside a line that never ends.
    LogLineReader(ReadAt read, std::uint64_t endBytes, std::function<bool()> stopped = nullptr);

    // Reads the next line into line: true, or false at the end; the read's
    // failure, or Cancelled.
    page::Result<bool> Next(LogLine* line);
    // Whether the lines are all read (the end is reached); the same failures.
    page::Result<bool> AtEnd();

private:
    // The next chunk once this one is used up.
    page::Status Refill();

    ReadAt read_;
    std::uint64_t endBytes_;
    std::function<bool()> stopped_;
    std::string chunk_;
    std::size_t at_ = 0;
    std::uint64_t chunkStart_ = 0;
    std::uint64_t number_ = 0;
};

// The bytes of a "file_bytes" value; false when hex is not pairs of hex digits.
bool FromHex(const std::string& hex, std::string* bytes);
// A whole number from 1 to 2^32 - 1 in a JSON value; false for anything else.
bool PageNumber(const nlohmann::json& value, std::uint32_t* number);

}  // namespace blankpage::batch
