// The command line of blankpage.
//
//   ParseOptions   argv to Options, or a usage error
//   UsageText      the --help text
#pragma once

#include "host/decode/scan_file.h"

#include <cstdint>
#include <string>
#include <vector>

// What the decoders may hold at once unless --max-memory says otherwise: 2 GiB.
constexpr std::uint64_t kDefaultMaxMemoryBytes = std::uint64_t{2} << 30;
// What the engine script's Lua state may hold unless --script-memory says otherwise: 1 GiB.
constexpr std::uint64_t kDefaultScriptMemoryBytes = std::uint64_t{1} << 30;

struct Options {
    std::vector<std::string> inputs;
    bool json = false;
    bool quiet = false;
    bool force = false;
    bool help = false;
    bool version = false;
    bool skipUnreadable = false;  // --skip-unreadable: write outputs that lack unreadable pages
    std::string removeBlank;   // --remove-blank: pages that are not blank go here
    std::string blankPages;    // --blank-pages: blank pages go here
    std::string explain;       // --explain: the tile picture of the first page
    std::string script;        // --script: the engine script; empty: built in
    std::string module;        // --module: the module's path; empty: searched
    DecodeLimits limits;       // --dpi, --max-pixels
    std::uint64_t maxMemoryBytes = kDefaultMaxMemoryBytes;  // --max-memory: what all decoders may hold at once
    double scriptTimeoutSeconds = 0;  // --script-timeout: per page; 0: none
    std::uint64_t scriptMemoryBytes = kDefaultScriptMemoryBytes;  // --script-memory: what the Lua state may hold
};

struct ParseResult {
    Options options;
    std::string error;  // a usage error, empty when the line was understood
};

// Reads the arguments after the program name. Options and files may come
// in any order; "--" ends the options. Values follow their option as the
// next argument or after "=".
ParseResult ParseOptions(const std::vector<std::string>& arguments);

// The help text, one line per entry of its table.
std::string UsageText();
