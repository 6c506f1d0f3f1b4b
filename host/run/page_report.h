// The result lines of blankpage: text, or JSON Lines with --json.
//
//   TextLine / JsonLine         one judged page
//   TextErrorLine / JsonErrorLine   a page or file that could not be judged
//   JsonString                  a string as a JSON literal
#pragma once

#include "host/run/explain.h"

#include <cstdint>
#include <string>

struct PageOutcome {
    std::string file;
    std::uint32_t page = 1;   // 1-based
    std::uint32_t pages = 1;  // in the file
    bool blank = false;
    std::uint32_t width = 0, height = 0, resolution = 0;
    std::int32_t format = 0;
    double decodeMs = 0, judgeMs = 0;
    const PageAnalysis* analysis = nullptr;  // with --explain, for the page explained
    std::string picture;                     // the picture's path, with analysis
};

// "FILE: page N: blank" or "...: content", and with an analysis a second
// line telling the deciding tile.
std::string TextLine(const PageOutcome& outcome);
// {"file":..,"page":..,"pages":..,"blank":..,"width":..,"height":..,
//  "resolution":..,"format":..,"decode_ms":..,"judge_ms":..[,"explain":{..}]}
std::string JsonLine(const PageOutcome& outcome);
// {"file":..,"page":N or null,"error":..}; page 0 means the whole file.
std::string JsonErrorLine(const std::string& file, std::uint32_t page, const std::string& error);
// "FILE: page N: why" or "FILE: why" for page 0.
std::string TextErrorLine(const std::string& file, std::uint32_t page, const std::string& error);

std::string JsonString(const std::string& text);
