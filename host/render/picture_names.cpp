// PictureNames: stems made unique, and the names taken in a folder.
#include "host/render/picture_names.h"

#include "host/system/host_system.h"

#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

namespace blankpage::render {

namespace {

// Gives each input a stem that is unique ignoring case, builds picture and thumbnail names from
// it, and searches a folder for names of that form. The constructor fills the stems in input
// order; the other methods only read them.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file name of path without folder and last extension; "page" when
// nothing is left.
std::string BaseStem(const std::string& path) {
    std::string name = system::NameOf(path);
    const std::size_t dot = name.rfind('.');
    // A dot at the very start is no extension: ".scan" stays whole, while "a.tar.gz" gives
    // "a.tar".
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? "page" : name;
}

// Whether name is stem + "-p" + digits + ending.
bool IsPictureOf(const std::string& name, const std::string& stem, const std::string& ending) {
    const std::string lowered = Lower(name), prefix = Lower(stem) + "-p";
    // Demands at least one character between prefix and ending: for "scan" and ".png",
    // "scan-p.png" has 10 characters, just 6 + 4, and is refused. This also keeps the subtraction
    // after it from wrapping below zero.
    if (lowered.size() <= prefix.size() + ending.size() || lowered.compare(0, prefix.size(), prefix) != 0 ||
        lowered.compare(lowered.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    // Digits only, so "scan-p1.thumb.png" does not match the ending ".png"; FirstTakenIn tries
    // both endings for that reason.
    for (std::size_t i = prefix.size(); i < lowered.size() - ending.size(); ++i)
        if (lowered[i] < '0' || lowered[i] > '9') return false;
    return true;
}

}  // namespace

PictureNames::PictureNames(const std::vector<std::string>& inputs) {
    std::set<std::string> taken;
    for (const std::string& input : inputs) {
        const std::string base = BaseStem(input);
        std::string stem = base;
        // For inputs named scan, scan-2 and scan, the third finds "scan-2" taken and becomes
        // "scan-3".
        for (int k = 2; taken.count(Lower(stem)) != 0; ++k) stem = base + "-" + std::to_string(k);
        taken.insert(Lower(stem));
        stems_.push_back(stem);
    }
}

std::string PictureNames::Picture(std::size_t input, std::uint32_t page) const {
    return Stem(input) + "-p" + std::to_string(page) + ".png";
}

std::string PictureNames::Thumbnail(std::size_t input, std::uint32_t page) const {
    return Stem(input) + "-p" + std::to_string(page) + ".thumb.png";
}

std::string PictureNames::FirstTakenIn(const std::string& folder) const {
    std::error_code failure;
    std::filesystem::directory_iterator entries(folder, failure);
    if (failure) return {};
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        for (const std::string& stem : stems_)
            if (IsPictureOf(name, stem, ".png") || IsPictureOf(name, stem, ".thumb.png")) return name;
    }
    return {};
}

}  // namespace blankpage::render
