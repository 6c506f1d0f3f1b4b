// The names of --split-at-blank's documents: the pattern's fields filled in.
//
//   SplitPattern        a pattern read: the name around its {n}, the number's width
//   ParseSplitPattern   PATTERN with {stem} filled in, or the Usage failure of a pattern that names nothing
//   SplitPattern::Name  the name of document n
//   SplitPattern::FirstTaken   an existing file the pattern names for some number
//   SplitPattern::Names         whether the pattern names a path for some number
//
// Fields: {n} the document's number from 1 ({n:03}, or {n:3}: zero-padded
// to that many digits, 1 to 9), {stem} the first input's name without its
// folder and last ending ("stdin" for standard input). {n} comes once, in
// the file name (not in a folder). Any other "{" is refused, so that a
// mistyped field is not written into every name, and so is a {stem} that
// would be a folder of its own and is "", "." or ".." (an input named
// "...pgm"), or a stem holding a '/'.
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <string>

namespace blankpage::batch {

struct SplitPattern {
    std::string folder;  // the folder part, with {stem} filled in ("" for the current folder)
    std::string before;  // the file name before {n}, with {stem} filled in
    std::string after;   // the file name after {n}
    int width = 0;       // {n:0W}: at least W digits; 0: as many as the number has

    // The path of document n (1-based).
    std::string Name(std::uint64_t n) const;
    // The name (without folder) of an existing entry of the folder that the
    // pattern names for some number ("doc-7.pdf"); "" when there is none.
    std::string FirstTaken() const;
    // Whether path (an input) lands where the pattern names a document for
    // some number: its file name matches and its folder is the pattern's.
    bool Names(const std::string& path) const;

private:
    bool NameMatches(const std::string& name) const;
};

// pattern read with {stem} as stem, or a Usage failure that says what is wrong.
page::Result<SplitPattern> ParseSplitPattern(const std::string& pattern, const std::string& stem);

// The {stem} of an input: its file name without folder and last ending.
std::string StemOf(const std::string& input);

}  // namespace blankpage::batch
