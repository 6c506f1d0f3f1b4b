// Reading what blankpage --json wrote: one JSON object a line, the keys
// kept in the order the program wrote them.
//
//   JsonLines   the objects of the lines of a run's output
//   Keys        an object's keys, in their order
#pragma once

#include "host_test_support.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Each line of out parsed (a line that is no JSON throws nlohmann's parse_error).
inline std::vector<nlohmann::ordered_json> JsonLines(const std::string& out) {
    std::vector<nlohmann::ordered_json> records;
    for (const std::string& line : Lines(out)) records.push_back(nlohmann::ordered_json::parse(line));
    return records;
}

inline std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}
