// ReduceGray: each reduced row from the column sums of the source rows it
// covers, with a path of its own for halving (boxes of 2 x 2, the
// explanation's default) and one for a whole number of source pixels a box.
#include "host/render/reduced_gray.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace blankpage::render {

void BoxSpans(std::uint32_t source, std::uint32_t target, std::vector<std::int64_t>* first,
              std::vector<std::int64_t>* last) {
    first->resize(target);
    last->resize(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        (*first)[i] = std::int64_t{i} * source / target;
        (*last)[i] = std::max((*first)[i], (std::int64_t{i} + 1) * source / target - 1);
    }
}

namespace {

constexpr std::uint64_t kMostMultiplied = 4096;  // 255 * 4096^2 < 2^32

// Rows of half the source's width, each pixel the mean of a 2 x 2 box:
// sixteen at a time with SSE2 where the machine has it (every x86-64).
void Halve(const GrayView& source, ReducedGray* reduced) {
    const std::uint32_t width = reduced->width, height = reduced->height;
    const std::size_t stride = source.stride;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* top = source.pixels + std::size_t{2} * y * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* out = reduced->pixels.data() + std::size_t{y} * width;
        std::uint32_t x = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // A 16-bit lane holds a pair of neighbours: its low byte plus its
        // high byte, of both rows, shifted right by 2, is the box's mean.
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        const auto pairSums = [&](const std::uint8_t* upper, const std::uint8_t* lower) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
            const __m128i sums = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, lowBytes), _mm_srli_epi16(a, 8)),
                                               _mm_add_epi16(_mm_and_si128(b, lowBytes), _mm_srli_epi16(b, 8)));
            return _mm_srli_epi16(sums, 2);
        };
        for (; x + 16 <= width; x += 16) {
            const __m128i first = pairSums(top + 2 * x, bottom + 2 * x);
            const __m128i second = pairSums(top + 2 * x + 16, bottom + 2 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
        }
#endif
        for (; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(
                (std::uint32_t{top[2 * x]} + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
    }
}

}  // namespace

ReducedGray ReduceGray(const GrayView& source, std::uint32_t width, std::uint32_t height) {
    ReducedGray reduced;
    if (source.width == 0 || source.height == 0) return reduced;
    reduced.width = std::clamp<std::uint32_t>(width, 1, source.width);
    reduced.height = std::clamp<std::uint32_t>(height, 1, source.height);
    reduced.pixels.resize(std::size_t{reduced.width} * reduced.height);
    if (std::uint64_t{reduced.width} * 2 == source.width && std::uint64_t{reduced.height} * 2 == source.height) {
        Halve(source, &reduced);
        return reduced;
    }
    std::vector<std::int64_t> x0, x1, y0, y1;
    BoxSpans(source.width, reduced.width, &x0, &x1);
    BoxSpans(source.height, reduced.height, &y0, &y1);
    // The mean of a box of n pixels as (sum * (2^32 / n + 1)) >> 32, one
    // product a pixel: the product errs by less than sum / 2^32 <= 255 n /
    // 2^32, below the 1 / n that would change the quotient while n <=
    // kMostMultiplied; larger boxes divide.
    std::vector<std::uint64_t> reciprocal(reduced.width);
    std::uint64_t reciprocalRows = 0;
    std::vector<std::uint32_t> columnSums(source.width);
    for (std::uint32_t py = 0; py < reduced.height; ++py) {
        // Sums of the source rows this row covers, column by column.
        const std::uint8_t* first = source.pixels + static_cast<std::size_t>(y0[py]) * source.stride;
        for (std::uint32_t x = 0; x < source.width; ++x) columnSums[x] = first[x];
        for (std::int64_t y = y0[py] + 1; y <= y1[py]; ++y) {
            const std::uint8_t* row = source.pixels + static_cast<std::size_t>(y) * source.stride;
            for (std::uint32_t x = 0; x < source.width; ++x) columnSums[x] += row[x];
        }
        const auto rows = static_cast<std::uint64_t>(y1[py] - y0[py] + 1);
        if (rows != reciprocalRows) {
            for (std::uint32_t px = 0; px < reduced.width; ++px)
                reciprocal[px] = (std::uint64_t{1} << 32) / (rows * static_cast<std::uint64_t>(x1[px] - x0[px] + 1)) +
                                 1;
            reciprocalRows = rows;
        }
        std::uint8_t* out = reduced.pixels.data() + std::size_t{py} * reduced.width;
        for (std::uint32_t px = 0; px < reduced.width; ++px) {
            const std::int64_t count = x1[px] - x0[px] + 1;
            const std::uint32_t* sums = columnSums.data() + x0[px];
            std::uint64_t sum = sums[0];
            for (std::int64_t k = 1; k < count; ++k) sum += sums[k];
            const std::uint64_t pixels = rows * static_cast<std::uint64_t>(count);
            out[px] =
                static_cast<std::uint8_t>(pixels <= kMostMultiplied ? (sum * reciprocal[px]) >> 32 : sum / pixels);
        }
    }
    return reduced;
}

}  // namespace blankpage::render
