// The preparation's pixel loops, every instruction-set family against plain
// per-pixel references, byte for byte.
#include "host/prepare/prepare_kernels.h"

#include "host/prepare/faint_marks.h"
#include "support/kernel_families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace blankpage::prepare;

namespace {

// Sets one bit for each pixel of first..end-1 darker than below, most significant bit first: pixel
// 37 lands in word 1 as 0x80000000 >> 5 = 0x04000000. It only ORs, so bits already set stay set,
// and an empty range changes nothing. The comparison is strict, so below 0 marks no pixel.
void MarkDarkReference(const std::vector<std::uint8_t>& row, std::int32_t first, std::int32_t end, std::uint8_t below,
                       std::vector<std::uint32_t>& words) {
    for (std::int32_t x = first; x < end; ++x)
        if (row[static_cast<std::size_t>(x)] < below)
            words[static_cast<std::size_t>(x / 32)] |= 0x80000000u >> (x % 32);
}

// Fills a row with runs of equal levels. The last run is cut at the end of the row, and a size of
// 0 gives an empty vector.
std::vector<std::uint8_t> RandomRow(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> row(size);
    // Drawn as int and narrowed later, because the standard does not allow
    // uniform_int_distribution on a char-sized type.
    std::uniform_int_distribution<int> level(0, 255), run(1, 40);
    // The header has no increment; the inner loop moves i, and a run is at least 1 long, so each
    // pass advances and the loop ends.
    for (std::size_t i = 0; i < size;) {  // runs of one level and single pixels, like a scan
        const int value = level(random);
        for (int k = run(random); k > 0 && i < size; --k) row[i++] = static_cast<std::uint8_t>(value);
    }
    return row;
}

TEST(PrepareKernels, MarkDarkPixelsMatchesTheReferenceInEveryFamily) {
    // A fixed seed repeats the same rows on each run. The generator lives outside the family loop,
    // so it runs on and each family gets different rows.
    std::mt19937 random(14);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int trial = 0; trial < 400; ++trial) {
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(1, 300)(random));
            const std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(size));
            // Both ends may equal size, so empty ranges and ranges reaching the last pixel occur;
            // the swap below keeps first <= end.
            std::int32_t first = std::uniform_int_distribution<std::int32_t>(0, size)(random);
            std::int32_t end = std::uniform_int_distribution<std::int32_t>(0, size)(random);
            if (first > end) std::swap(first, end);
            // The edges of a strict comparison: 0 marks nothing, 1 only black, 255 everything but
            // white. The random entry is drawn in each trial, even when trial % 5 picks another.
            const int belowChoices[] = {0, 1, 128, 255, std::uniform_int_distribution<int>(0, 255)(random)};
            const auto below = static_cast<std::uint8_t>(belowChoices[trial % 5]);
            // Rounded up to whole words: 32 pixels need (32 + 31) / 32 = 1 word, 33 need 2.
            std::vector<std::uint32_t> words((static_cast<std::size_t>(size) + 31) / 32), expected;
            // ANDing two draws sets about a quarter of the bits, leaving enough clear ones for new
            // marks to show, while the set ones reveal a kernel that overwrites words instead of
            // ORing into them.
            for (std::uint32_t& word : words) word = random() & random();  // bits outside the range stay
            expected = words;
            prepare_kernels::MarkDarkPixels(row.data(), first, end, below, words.data());
            MarkDarkReference(row, first, end, below, expected);
            // int{below} makes the message show a number; a uint8_t would be streamed as a
            // character.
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
            // Starts at 0, so the empty row is covered too: nothing is written and the count must
            // be 0.
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, 200)(random));
            const std::vector<std::uint8_t> source = RandomRow(random, static_cast<std::size_t>(size));
            // Every third trial raises by 0, where the kernel must still copy the row but report
            // no changed pixel.
            const auto raise = static_cast<std::uint8_t>(trial % 3 == 0 ? 0 : random() % 256);
            std::vector<std::uint8_t> expected(source.size());
            std::uint64_t expectedChanged = 0;
            for (std::size_t i = 0; i < source.size(); ++i) {
                // The sum is formed as int and so cannot wrap before the clamp: 200 + 100 = 300
                // becomes 255, not 44.
                expected[i] = static_cast<std::uint8_t>(std::min(255, source[i] + raise));
                // Counts pixels whose level really differs, so one already at 255 adds nothing
                // whatever the raise.
                expectedChanged += expected[i] != source[i];
            }
            // Filled with 7 rather than left at zero, so that a pixel the kernel skips shows up as
            // a difference unless 7 is the right answer there.
            std::vector<std::uint8_t> target(source.size(), 7);
            EXPECT_EQ(prepare_kernels::CopyRaised(source.data(), target.data(), size, raise), expectedChanged);
            EXPECT_EQ(target, expected);
            // Source and target may be the very same buffer, so the kernel must not read back a
            // pixel it has already raised.
            std::vector<std::uint8_t> inPlace = source;
            EXPECT_EQ(prepare_kernels::CopyRaised(inPlace.data(), inPlace.data(), size, raise), expectedChanged);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

// There is no loop over the families here, so each trial calls the kernel once, without a
// FamilyLimit.
TEST(PrepareKernels, PaintMaskedPaintsExactlyTheMarkedPixels) {
    std::mt19937 random(16);
    for (int trial = 0; trial < 300; ++trial) {
        const auto width = static_cast<std::int32_t>(std::uniform_int_distribution<int>(1, 200)(random));
        std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(width));
        std::vector<std::uint32_t> words((static_cast<std::size_t>(width) + 31) / 32);
        // At width 40 the two words hold 64 bits, and the last 24 belong to no pixel. The kernel
        // must ignore them, or it would write and count beyond the row.
        for (std::uint32_t& word : words) word = random() & random();  // bits past the width too
        const auto level = static_cast<std::uint8_t>(random() % 256);
        std::vector<std::uint8_t> expected = row;
        std::uint64_t expectedChanged = 0;
        for (std::int32_t x = 0; x < width; ++x)
            if (words[static_cast<std::size_t>(x / 32)] & (0x80000000u >> (x % 32))) {
                // Compared before the pixel is overwritten; a marked pixel already at level is
                // painted but not counted.
                expectedChanged += expected[static_cast<std::size_t>(x)] != level;
                expected[static_cast<std::size_t>(x)] = level;
            }
        EXPECT_EQ(prepare_kernels::PaintMasked(row.data(), words.data(), width, level), expectedChanged);
        EXPECT_EQ(row, expected);
    }
}

// The faint stretch against FaintStretchedLevel pixel by pixel, on every
// paper from 160 to 255 and every depth the rule gives, rows of every length
// around the vector width, in place.
TEST(PrepareKernels, StretchFaintMatchesTheReferenceInEveryFamily) {
    std::mt19937 random(17);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int paper = kLowestPaperMode; paper <= 255; ++paper)
            for (int depth = kLeastFaintDepth; depth <= kMostFaintDepth; ++depth) {
                const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, 70)(random));
                std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(size));
                // The offsets run from 3 above the paper to depth + 8 below it, which crosses both
                // band edges. For paper 200 and depth 20 that is 203 down to 172, with the edges
                // at 190 and 180.
                for (std::uint8_t& level : row)  // most pixels near the paper, where the bands are
                    if (random() % 4 != 0)
                        level = static_cast<std::uint8_t>(
                            std::max(0, paper - std::uniform_int_distribution<int>(-3, depth + 8)(random)));
                std::vector<std::uint8_t> expected = row;
                std::uint64_t expectedChanged = 0;
                for (std::uint8_t& level : expected) {
                    const std::uint8_t stretched = FaintStretchedLevel(level, static_cast<std::uint8_t>(paper), depth);
                    // Must come before the assignment, since the loop changes expected in place
                    // and the old level would be lost.
                    expectedChanged += stretched != level;
                    level = stretched;
                }
                // EXPECT lets the row comparison still run after a wrong count, while the ASSERT
                // on the row ends the whole test at the first mismatch.
                EXPECT_EQ(prepare_kernels::StretchFaint(row.data(), size, static_cast<std::uint8_t>(paper), depth),
                          expectedChanged);
                ASSERT_EQ(row, expected) << "paper " << paper << " depth " << depth << " size " << size;
            }
        // Every level on a few papers, so that each of the bands' edges is met.
        for (int paper : {160, 200, 240, 245, 255})
            for (int depth : {20, 25, 30}) {
                // Each level sits at its own index, so the position of a mismatch is the input
                // level that went wrong.
                std::vector<std::uint8_t> row(256);
                for (int level = 0; level < 256; ++level)
                    row[static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(level);
                std::vector<std::uint8_t> expected(256);
                for (int level = 0; level < 256; ++level)
                    expected[static_cast<std::size_t>(level)] =
                        FaintStretchedLevel(static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(paper), depth);
                // Only the levels are compared here; the returned count is checked in the random
                // rows above.
                prepare_kernels::StretchFaint(row.data(), 256, static_cast<std::uint8_t>(paper), depth);
                ASSERT_EQ(row, expected) << "paper " << paper << " depth " << depth;
            }
    }
}

// The reference itself: white paper and grain, the band just under it, the
// marks at or below 220 and nothing between 221 and 239 (faint_marks.h).
TEST(PrepareKernels, FaintStretchedLevelLeavesTheMarksDarkAndThePaperWhite) {
    for (int paper = kLowestPaperMode; paper <= 255; ++paper)
        for (int depth = kLeastFaintDepth; depth <= kMostFaintDepth; ++depth)
            for (int level = 0; level <= 255; ++level) {
                const int stretched =
                    FaintStretchedLevel(static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(paper), depth);
                // The assertions below do not name their inputs, so the trace supplies paper,
                // depth and level on failure.
                SCOPED_TRACE("paper " + std::to_string(paper) + " depth " + std::to_string(depth) + " level " +
                             std::to_string(level));
                // depth / 2 is integer division. For paper 200 and depth 25, levels from 189 up
                // turn white, 176 to 188 form the band under it, and 175 and below are marks.
                if (level > paper - depth / 2) {
                    ASSERT_EQ(stretched, 255);
                } else if (level > paper - depth) {
                    // The band stops at 254, so it stays distinct from the full white of the
                    // paper.
                    ASSERT_GE(stretched, 240);
                    ASSERT_LE(stretched, 254);
                } else {
                    ASSERT_LE(stretched, kHighestStretchedMark);
                    // The second bound matters for marks that are already dark: level 30 may
                    // become darker but never lighter, though the fixed limit alone would allow
                    // it.
                    ASSERT_LE(stretched, level);
                }
            }
}

TEST(PrepareKernels, CountAtOrBelowMatchesTheReferenceInEveryFamily) {
    std::mt19937 random(18);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int trial = 0; trial < 400; ++trial) {
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, 300)(random));
            const std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(size));
            // The limit is inclusive here, unlike in MarkDarkPixels: 0 counts black pixels, 254
            // all but white and 255 the whole row.
            const int highestChoices[] = {0, 254, 255, std::uniform_int_distribution<int>(0, 255)(random)};
            const auto highest = static_cast<std::uint8_t>(highestChoices[trial % 4]);
            std::uint32_t expected = 0;
            std::uint64_t expectedSum = 1000;  // the kernel adds to what is there
            for (std::uint8_t level : row)
                if (level <= highest) {
                    ++expected;
                    // A full white row of 300 adds 300 * 255 = 76500, more than 16 bits hold, so a
                    // kernel that sums in narrow lanes must widen in time.
                    expectedSum += level;
                }
            std::uint64_t sum = 1000;
            EXPECT_EQ(prepare_kernels::CountAtOrBelow(row.data(), size, highest, &sum), expected)
                << "size " << size << " highest " << int{highest};
            EXPECT_EQ(sum, expectedSum) << "size " << size << " highest " << int{highest};
        }
    }
}

TEST(PrepareKernels, AddAtOrBelowMatchesTheReferenceInEveryFamily) {
    std::mt19937 random(19);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        for (int trial = 0; trial < 400; ++trial) {
            const auto size = static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, 300)(random));
            const std::vector<std::uint8_t> row = RandomRow(random, static_cast<std::size_t>(size));
            // Each pixel has its own limit, so the kernel must pair row, highest and counts by
            // index; trials 2 and 3 of every four keep these random limits.
            std::vector<std::uint8_t> highest = RandomRow(random, static_cast<std::size_t>(size));
            if (trial % 4 == 0) highest.assign(highest.size(), 255);  // every pixel counts
            if (trial % 4 == 1) highest.assign(highest.size(), 0);    // only black ones
            std::vector<std::uint8_t> counts(static_cast<std::size_t>(size));
            for (std::uint8_t& count : counts) count = static_cast<std::uint8_t>(random() % 256);  // 255 wraps to 0
            std::vector<std::uint8_t> expected = counts;
            // The addition is done as int and cut back to eight bits, so 255 + 1 = 256 is stored
            // as 0; a kernel using a saturating add would leave 255 and fail.
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<std::uint8_t>(expected[i] + (row[i] <= highest[i] ? 1 : 0));
            prepare_kernels::AddAtOrBelow(row.data(), highest.data(), counts.data(), size);
            ASSERT_EQ(counts, expected) << "size " << size;
        }
    }
}

}  // namespace
