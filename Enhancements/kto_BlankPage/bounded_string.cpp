// strlcpy/strlcat-style bounded string operations.
#include "Enhancements/kto_BlankPage/bounded_string.h"

#include <cstring>

// Both functions measure the whole of source first, so it must be terminated even when little of
// it fits, and the buffers must not overlap because memcpy moves the bytes.
std::uint32_t CopyBounded(char* destination, const char* source, std::uint32_t size) noexcept {
    const std::uint32_t sourceLength = static_cast<std::uint32_t>(std::strlen(source));
    if (size != 0) {
        // The test for 0 keeps size - 1 from wrapping. With size 4, "abcdef" leaves "abc" and
        // returns 6.
        const std::uint32_t copied = sourceLength < size - 1 ? sourceLength : size - 1;
        std::memcpy(destination, source, copied);
        destination[copied] = '\0';
    }
    return sourceLength;
}

std::uint32_t AppendBounded(char* destination, const char* source, std::uint32_t size) noexcept {
    const std::uint32_t sourceLength = static_cast<std::uint32_t>(std::strlen(source));
    const void* terminator = std::memchr(destination, '\0', size);
    // Size 0 also ends here, as memchr then searches nothing.
    if (terminator == nullptr) return size + sourceLength;
    const std::uint32_t destinationLength =
        static_cast<std::uint32_t>(static_cast<const char*>(terminator) - destination);
    // Cannot wrap, since the terminator lies within size bytes. With size 8 and "abcde" present,
    // room is 2: appending "xyz" adds "xy" and returns 8.
    const std::uint32_t room = size - destinationLength - 1;
    const std::uint32_t copied = sourceLength < room ? sourceLength : room;
    std::memcpy(destination + destinationLength, source, copied);
    destination[destinationLength + copied] = '\0';
    return destinationLength + sourceLength;
}
