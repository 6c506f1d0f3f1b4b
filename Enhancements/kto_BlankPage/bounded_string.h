// Bounded string copy and append with the semantics of BSD strlcpy/strlcat.
#pragma once

#include <cstdint>

// Copies source into destination, at most size - 1 characters, and terminates
// the result when size is not 0. Returns the length of source; a result of
// size or more means the copy was cut.
std::uint32_t CopyBounded(char* destination, const char* source, std::uint32_t size) noexcept;

// Appends source to the string in destination so that the whole holds at most
// size - 1 characters, terminated. Returns the length of the string it tried
// to create: the destination's length plus that of source. When destination
// has no terminator within its first size bytes it writes nothing and returns
// size plus the length of source.
std::uint32_t AppendBounded(char* destination, const char* source, std::uint32_t size) noexcept;
