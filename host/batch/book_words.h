// The words the run's books tell pages and counts in.
//
//   PageName    "FILE page N"
//   JoinNames   names joined with ", "
//   PageCount   "1 page", "N pages"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::batch {

inline std::string PageName(const std::string& file, std::uint32_t page) {
    return file + " page " + std::to_string(page);
}

inline std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

inline std::string PageCount(std::uint64_t pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

}  // namespace blankpage::batch
