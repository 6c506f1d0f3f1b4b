// The options' kinds of value: counts, sizes, scales, seconds.
#include "host/cli/option_values.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace blankpage::cli {

namespace {

// A decimal number such as "0.5" or "1": digits with at most one dot.
bool ParseDecimal(const std::string& text, double* value) {
    if (text.empty() || text.size() > 20 || text == ".") return false;
    std::size_t dots = 0;
    // Signs, exponents, hex and names such as "inf" are refused here, because strtod would
    // otherwise accept them; "1e3" stops at the 'e'.
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots > 1) return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

}  // namespace

bool ParseCount(const std::string& text, std::uint64_t largest, std::uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that result cannot wrap. With largest 1024, "1025" arrives
        // here with result 102 and digit 5: (1024 - 5) / 10 is 101, so it is refused, while for
        // "1024" the bound is 102 and it passes.
        if (result > (largest - digit) / 10) return false;
        result = result * 10 + digit;
    }
    if (result == 0) return false;
    *value = result;
    return true;
}

bool ParseSize(const std::string& text, std::uint64_t* bytes) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string suffix = text.substr(digits);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "KiB" and "KB" both shrink to "K", so the two mean the same power of 1024.
    if (suffix.size() > 1 && (suffix.substr(1) == "IB" || suffix.substr(1) == "B")) suffix = suffix.substr(0, 1);
    const std::string units = "KMGT";
    unsigned shift = 0;
    if (suffix == "B") suffix.clear();
    if (!suffix.empty()) {
        const std::size_t unit = units.find(suffix);
        // The length test matters because find also matches runs of letters: "KM" is found at 0
        // but is no unit.
        if (suffix.size() != 1 || unit == std::string::npos) return false;
        shift = 10 * static_cast<unsigned>(unit + 1);
    }
    std::uint64_t count = 0;
    // The limit shrinks by the unit's shift, so the shift below loses no bits: for T (shift 40)
    // the largest count is 16777215. Text without digits fails here too, as ParseCount refuses an
    // empty string.
    if (!ParseCount(text.substr(0, digits), std::numeric_limits<std::uint64_t>::max() >> shift, &count)) return false;
    *bytes = count << shift;
    return true;
}

bool ParseScale(const std::string& text, double* scale) {
    double value = 0;
    if (!ParseDecimal(text, &value) || !(value > 0) || value > 1) return false;
    *scale = value;
    return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
    double value = 0;
    if (!ParseDecimal(text, &value) || !(value > 0) || value > 86400) return false;
    *seconds = value;
    return true;
}

}  // namespace blankpage::cli
