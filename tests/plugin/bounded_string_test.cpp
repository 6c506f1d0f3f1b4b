// CopyBounded and AppendBounded follow strlcpy and strlcat.
#include "Enhancements/kto_BlankPage/bounded_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Checks that copying and appending stay within a given size, terminator included, and return the
// length an unlimited call would have needed, so that a result not below the size means the text
// was cut.
TEST(CopyBounded, CopiesWhatFitsAndReturnsTheSourceLength) {
    struct Case {
        const char* source;
        std::uint32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"}, {"hello", 1, ""}, {"", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.size));
        char buffer[16];
        // A missing terminator would show: the comparison would run on into the x's.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CopyBounded(buffer, c.source, c.size), std::strlen(c.source));
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(CopyBounded, SizeZeroWritesNothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Even the terminator has no room, yet the full source length is returned.
    EXPECT_EQ(CopyBounded(buffer, "abc", 0), 3u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(AppendBounded, AppendsWhatFitsAndReturnsTheWholeLength) {
    struct Case {
        const char* destination;
        const char* source;
        std::uint32_t size;
        const char* expected;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"ab", "cd", 10, "abcd", 4}, {"ab", "cd", 5, "abcd", 4}, {"ab", "cd", 4, "abc", 4},
        {"ab", "cd", 3, "ab", 4},    {"", "cd", 2, "c", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + "+" + c.source + " in " + std::to_string(c.size));
        char buffer[16] = {};
        std::strcpy(buffer, c.destination);
        // Size 3 is already filled by "ab" and its terminator: nothing is added, but the result is
        // still 2 + 2 = 4.
        EXPECT_EQ(AppendBounded(buffer, c.source, c.size), c.result);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(AppendBounded, DestinationWithoutTerminatorInSizeIsLeftAlone) {
    char buffer[8] = {'a', 'b', 'c', 'd', 0, 0, 0, 0};
    // No zero lies within the first 4 bytes, so the destination counts as 4 long.
    EXPECT_EQ(AppendBounded(buffer, "xyz", 4), 4u + 3u);
    EXPECT_EQ(std::string(buffer), "abcd");
}
