// MoveBytes: the 8- and 24-bit transforms. Quarter turns transpose
// cache-sized tiles (16x16-byte SSE2 blocks for 8 bits, 4x4-pixel SSSE3
// blocks for 24 bits, pixel by pixel in the portable path and at the edges);
// mirrors reverse whole rows; HorizontalFlip copies rows.
#include "imageops/bit_tricks.h"
#include "imageops/kernel_parts.h"
#include "imageops/transform_kernels.h"

#include <cstring>

namespace imageops {

// Side of the square tiles of the portable quarter turn, in pixels: a tile's
// source and destination rows stay in the first-level cache.
constexpr std::uint32_t kPortableTile = 32;

void TransposeBytesRange(const QuarterTurn& turn, std::uint32_t bytesPerPixel, std::uint32_t lineBegin,
                         std::uint32_t lineEnd, std::uint32_t columnBegin, std::uint32_t columnEnd) {
    for (std::uint32_t i0 = lineBegin, i1 = 0; i0 < lineEnd; i0 = i1) {
        i1 = lineEnd - i0 < kPortableTile ? lineEnd : i0 + kPortableTile;
        for (std::uint32_t j0 = columnBegin, j1 = 0; j0 < columnEnd; j0 = j1) {
            j1 = columnEnd - j0 < kPortableTile ? columnEnd : j0 + kPortableTile;
            // Destination row j, pixels i0 .. i1 - 1, from column j of lines i0 .. i1 - 1.
            for (std::uint32_t j = j0; j < j1; ++j) {
                std::uint8_t* out = turn.DstRow(j) + static_cast<std::size_t>(i0) * bytesPerPixel;
                const std::size_t column = static_cast<std::size_t>(j) * bytesPerPixel;
                if (bytesPerPixel == 1)
                    for (std::uint32_t i = i0; i < i1; ++i) *out++ = turn.Line(i)[column];
                else
                    for (std::uint32_t i = i0; i < i1; ++i, out += 3) std::memcpy(out, turn.Line(i) + column, 3);
            }
        }
    }
}

// dst pixel x = src pixel width - 1 - x for x in [x, end), eight bytes at a time.
void MirrorByteRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t x,
                        std::uint32_t end) {
    for (; end - x >= 8; x += 8) bits::StoreBigEndian64(dst + x, bits::LoadLittleEndian64(src + width - 8 - x));
    for (; x < end; ++x) dst[x] = src[width - 1 - x];
}

void MirrorTripleRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t x,
                          std::uint32_t end) {
    for (; x < end; ++x)
        std::memcpy(dst + 3 * static_cast<std::size_t>(x), src + 3 * static_cast<std::size_t>(width - 1 - x), 3);
}

namespace {

void MirrorByteRowPortable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    MirrorByteRowRange(src, dst, width, 0, width);
}

void MirrorTripleRowPortable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    MirrorTripleRowRange(src, dst, width, 0, width);
}

template <std::uint32_t kBytesPerPixel>
void TransposePortable(const QuarterTurn& turn) {
    TransposeBytesRange(turn, kBytesPerPixel, 0, turn.lines, 0, turn.columns);
}

using RowKernel = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
using TurnKernel = void (*)(const QuarterTurn& turn);

RowKernel MirrorRowFor(std::uint32_t bytesPerPixel, SimdLevel level) {
#ifdef KTO_IMAGEOPS_X86
    if (bytesPerPixel == 1) {
        switch (level) {
            case SimdLevel::Avx2: return MirrorByteRowAvx2;
            case SimdLevel::Ssse3: return MirrorByteRowSsse3;
            case SimdLevel::Sse2: return MirrorByteRowSse2;
            case SimdLevel::Portable: return MirrorByteRowPortable;
        }
    }
    return level >= SimdLevel::Ssse3 ? MirrorTripleRowSsse3 : MirrorTripleRowPortable;
#else
    (void)level;
    return bytesPerPixel == 1 ? MirrorByteRowPortable : MirrorTripleRowPortable;
#endif
}

TurnKernel TransposeFor(std::uint32_t bytesPerPixel, SimdLevel level) {
#ifdef KTO_IMAGEOPS_X86
    if (bytesPerPixel == 1) return level != SimdLevel::Portable ? TransposeBytesSse2 : TransposePortable<1>;
    return level >= SimdLevel::Ssse3 ? TransposeTriplesSsse3 : TransposePortable<3>;
#else
    (void)level;
    return bytesPerPixel == 1 ? TransposePortable<1> : TransposePortable<3>;
#endif
}

}  // namespace

void MoveBytes(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
               const std::uint8_t* source, std::uint8_t* destination, SimdLevel level) {
    if (width == 0 || height == 0) return;
    const std::uint32_t rowBytes = width * bytesPerPixel;
    const auto sourceRow = [&](std::uint32_t y) { return source + static_cast<std::size_t>(y) * rowBytes; };
    const auto dstRow = [&](std::uint32_t y) { return destination + static_cast<std::size_t>(y) * rowBytes; };
    switch (mapping) {
        case Mapping::Rotate90:
        case Mapping::Rotate270:
            TransposeFor(bytesPerPixel, level)(MakeQuarterTurn(mapping == Mapping::Rotate90, width, height, rowBytes,
                                                               height * bytesPerPixel, source, destination));
            return;
        case Mapping::Rotate180: {
            const RowKernel mirror = MirrorRowFor(bytesPerPixel, level);
            // Source rows in storage order, as the row kernels read each row.
            for (std::uint32_t y = height; y-- > 0;) mirror(sourceRow(height - 1 - y), dstRow(y), width);
            return;
        }
        case Mapping::VerticalFlip: {
            const RowKernel mirror = MirrorRowFor(bytesPerPixel, level);
            for (std::uint32_t y = 0; y < height; ++y) mirror(sourceRow(y), dstRow(y), width);
            return;
        }
        case Mapping::HorizontalFlip:
            for (std::uint32_t y = 0; y < height; ++y) std::memcpy(dstRow(y), sourceRow(height - 1 - y), rowBytes);
            return;
    }
}

}  // namespace imageops
