// A page's gray pixels reduced by box averages, made once for its pictures:
// the explanation's page part is drawn from it at its own size and the
// thumbnail reduced from it again, so the page's full pixels are read once.
//
//   GrayView     8-bit gray rows to reduce: a page's, or a reduced copy's
//   ReducedGray  the reduced pixels, rows without padding
//   BoxSpans     the source columns (or rows) each reduced column (or row) covers
//   ReduceGray   a view reduced to a size: each pixel the mean, rounded
//                down, of the box of source pixels it covers
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstdint>
#include <vector>

namespace blankpage::render {

struct GrayView {
    const std::uint8_t* pixels = nullptr;  // rows of width bytes, stride apart
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
};

// The view of an 8-bit gray record.
inline GrayView ViewOf(const BitmapData& gray) { return GrayView{gray.pixels, gray.width, gray.height, gray.stride}; }

struct ReducedGray {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // height rows of width bytes

    GrayView View() const { return GrayView{pixels.data(), width, height, width}; }
};

// The source positions [first[i], last[i]] that target position i covers,
// for source positions reduced to target (1 <= target <= source): first[i]
// = i * source / target, last[i] the next one's first less one (at least
// first[i]).
void BoxSpans(std::uint32_t source, std::uint32_t target, std::vector<std::int64_t>* first,
              std::vector<std::int64_t>* last);

// source reduced to width x height (each from 1 to source's own side; an
// empty source gives an empty copy): pixel (x, y) is the sum of the source
// box BoxSpans gives its column and row, divided by the box's pixels and
// rounded down. Throws std::bad_alloc when memory is short.
ReducedGray ReduceGray(const GrayView& source, std::uint32_t width, std::uint32_t height);

}  // namespace blankpage::render
