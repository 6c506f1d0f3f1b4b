// The preparation's pixel loops, every instruction-set family against plain
// per-pixel references, byte for byte.
#include "host/prepare/prepare_kernels.h"

#include "support/kernel_families.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace blankpage::prepare;

namespace {

void MarkDarkReference(const std::vector<std::uint8_t>& row, std::int32_t first, std::int32_t end, std::uint8_t below,
                       std::vector<std::uint32_t>& words) {
    for (std::int32_t x = first; x < end; ++x)
        if (row[static_cast<std::size_t>(x)] < below)
            words[static_cast<std::size_t>(x / 32)] |= 0x80000000u >> (x % 32);
}

std::vector<std::uint8_t> RandomRow(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> row(size);
    std::uniform_int_distribution<int> level(0, 255), run(1, 40);
    for (std::size_t i = 0; i < size;) {  // runs of one level and single pixels, like a scan
        const int value = level(random);
        for (int k = run(random); k > 0 && i < size; --k) row[i++] = static_cast<std::uint8_t>(value);
    }
    return row;
}

TEST(PrepareKernels, MarkDarkPixelsMatchesTheReferenceInEveryFamily) {
    std::mt19937 random(14);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int trial = 0; trial < 400; ++trial) {
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(1, 300)(random));
            const std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(size));
            std::int32_t first = std::uniform_int_distribution<std::int32_t>(0, size)(random);
            std::int32_t end = std::uniform_int_distribution<std::int32_t>(0, size)(random);
            if (first > end) std::swap(first, end);
            const int belowChoices[] = {0, 1, 128, 255, std::uniform_int_distribution<int>(0, 255)(random)};
            const auto below = static_cast<std::uint8_t>(belowChoices[trial % 5]);
            std::vector<std::uint32_t> words((static_cast<std::size_t>(size) + 31) / 32), expected;
            for (std::uint32_t& word : words) word = random() & random();  // bits outside the range stay
            expected = words;
            prepare_kernels::MarkDarkPixels(row.data(), first, end, below, words.data());
            MarkDarkReference(row, first, end, below, expected);
            ASSERT_EQ(words, expected) << "size " << size << " range " << first << ".." << end << " below "
                                       << int{below};
        }
    }
}

TEST(PrepareKernels, CopyRaisedMatchesTheReferenceInEveryFamily) {
    std::mt19937 random(15);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int trial = 0; trial < 300; ++trial) {
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, 200)(random));
            const std::vector<std::uint8_t> source = RandomRow(random, static_cast<std::size_t>(size));
            const auto raise = static_cast<std::uint8_t>(trial % 3 == 0 ? 0 : random() % 256);
            std::vector<std::uint8_t> expected(source.size());
            std::uint64_t expectedChanged = 0;
            for (std::size_t i = 0; i < source.size(); ++i) {
                expected[i] = static_cast<std::uint8_t>(std::min(255, source[i] + raise));
                expectedChanged += expected[i] != source[i];
            }
            std::vector<std::uint8_t> target(source.size(), 7);
            EXPECT_EQ(prepare_kernels::CopyRaised(source.data(), target.data(), size, raise), expectedChanged);
            EXPECT_EQ(target, expected);
            std::vector<std::uint8_t> inPlace = source;
            EXPECT_EQ(prepare_kernels::CopyRaised(inPlace.data(), inPlace.data(), size, raise), expectedChanged);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

TEST(PrepareKernels, PaintMaskedPaintsExactlyTheMarkedPixels) {
    std::mt19937 random(16);
    for (int trial = 0; trial < 300; ++trial) {
        const auto width = static_cast<std::int32_t>(std::uniform_int_distribution<int>(1, 200)(random));
        std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(width));
        std::vector<std::uint32_t> words((static_cast<std::size_t>(width) + 31) / 32);
        for (std::uint32_t& word : words) word = random() & random();  // bits past the width too
        const auto level = static_cast<std::uint8_t>(random() % 256);
        std::vector<std::uint8_t> expected = row;
        std::uint64_t expectedChanged = 0;
        for (std::int32_t x = 0; x < width; ++x)
            if (words[static_cast<std::size_t>(x / 32)] & (0x80000000u >> (x % 32))) {
                expectedChanged += expected[static_cast<std::size_t>(x)] != level;
                expected[static_cast<std::size_t>(x)] = level;
            }
        EXPECT_EQ(prepare_kernels::PaintMasked(row.data(), words.data(), width, level), expectedChanged);
        EXPECT_EQ(row, expected);
    }
}

}  // namespace
