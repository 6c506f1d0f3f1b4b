// The words the run's books tell pages and counts in.
//
//   PageName    "FILE page N"
//   JoinNames   the first kNamesShown names joined with ", ", the rest counted
//               ("a, b, c, d, e and 37 more"): a summary line stays short
//               however many pages it is about (the JSON lines name each)
//   PageCount   "1 page", "N pages"
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::batch {

inline std::string PageName(const std::string& file, std::uint32_t page) {
    return file + " page " + std::to_string(page);
}

// The most names a summary line names.
constexpr std::size_t kNamesShown = 5;

inline std::string JoinNames(const std::vector<std::string>& names) {
    const std::size_t shown = std::min(names.size(), kNamesShown);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

inline std::string PageCount(std::uint64_t pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

}  // namespace blankpage::batch
