// The kinds of value the options take, read from the command line's text.
//
//   ParseCount    a whole number from 1 to a largest ("600")
//   ParseSize     bytes, with K, M, G or T if wanted ("512M")
//   ParseScale    a decimal number above 0 and at most 1 ("0.5")
//   ParseSeconds  a decimal number of seconds above 0 and at most a day ("2.5")
//
// Each is false, its result untouched, for any other text.
#pragma once

#include <cstdint>
#include <string>

namespace blankpage::cli {

// A whole decimal number from 1 to largest.
bool ParseCount(const std::string& text, std::uint64_t largest, std::uint64_t* value);

// A size in bytes: digits, optionally followed by K, M, G or T (powers of
// 1024, with or without "iB"/"B"). Zero and overflow are refused.
bool ParseSize(const std::string& text, std::uint64_t* bytes);

// A scale above 0 and at most 1, as digits with at most one dot.
bool ParseScale(const std::string& text, double* scale);

// Seconds as a positive decimal number ("30", "0.5"), at most 86400 (a day).
bool ParseSeconds(const std::string& text, double* seconds);

}  // namespace blankpage::cli
