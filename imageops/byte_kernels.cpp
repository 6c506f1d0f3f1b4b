// MoveBytes: the 8- and 24-bit transforms. Quarter turns transpose
// cache-sized tiles (16x16-byte SSE2 blocks for 8 bits, 4x4-pixel SSSE3
// blocks for 24 bits, pixel by pixel in the portable path and at the edges);
// mirrors reverse whole rows; HorizontalFlip copies rows. ByteKernels is the
// table of one instruction set.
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

// The kernels of one instruction set for 1-byte and 3-byte pixels.
struct ByteKernels {
    RowKernel mirrorByteRow;    // one mirrored row of 1-byte pixels
    RowKernel mirrorTripleRow;  // one mirrored row of 3-byte pixels
    TurnKernel transposeBytes;  // a whole quarter turn of 1-byte pixels
    TurnKernel transposeTriples;
};

constexpr ByteKernels kPortableBytes = {MirrorByteRowPortable, MirrorTripleRowPortable, TransposePortable<1>,
                                        TransposePortable<3>};
#if KTO_SIMD_X86
constexpr ByteKernels kSse2Bytes = {MirrorByteRowSse2, MirrorTripleRowPortable, TransposeBytesSse2,
                                    TransposePortable<3>};
constexpr ByteKernels kSsse3Bytes = {MirrorByteRowSsse3, MirrorTripleRowSsse3, TransposeBytesSse2,
                                     TransposeTriplesSsse3};
constexpr ByteKernels kAvx2Bytes = {MirrorByteRowAvx2, MirrorTripleRowSsse3, TransposeBytesSse2, TransposeTriplesSsse3};
#endif

const ByteKernels& SelectByteKernels(platform::InstructionSet family) {
#if KTO_SIMD_X86
    if (family >= platform::InstructionSet::Avx2) return kAvx2Bytes;
    if (family >= platform::InstructionSet::Ssse3) return kSsse3Bytes;
    if (family >= platform::InstructionSet::Sse2) return kSse2Bytes;
#endif
    (void)family;
    return kPortableBytes;
}

}  // namespace

void MoveBytes(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
               const std::uint8_t* source, std::uint8_t* destination) {
    if (width == 0 || height == 0) return;
    const ByteKernels& kernels = SelectByteKernels(platform::KernelInstructionSet());
    const RowKernel mirror = bytesPerPixel == 1 ? kernels.mirrorByteRow : kernels.mirrorTripleRow;
    const std::uint32_t rowBytes = width * bytesPerPixel;
    const auto sourceRow = [&](std::uint32_t y) { return source + static_cast<std::size_t>(y) * rowBytes; };
    const auto dstRow = [&](std::uint32_t y) { return destination + static_cast<std::size_t>(y) * rowBytes; };
    switch (mapping) {
        case Mapping::Rotate90:
        case Mapping::Rotate270: {
            const TurnKernel transpose = bytesPerPixel == 1 ? kernels.transposeBytes : kernels.transposeTriples;
            transpose(MakeQuarterTurn(mapping == Mapping::Rotate90, width, height, rowBytes, height * bytesPerPixel,
                                      source, destination));
            return;
        }
        case Mapping::Rotate180:
            // Source rows in storage order, as the row kernels read each row.
            for (std::uint32_t y = height; y-- > 0;) mirror(sourceRow(height - 1 - y), dstRow(y), width);
            return;
        case Mapping::VerticalFlip:
            for (std::uint32_t y = 0; y < height; ++y) mirror(sourceRow(y), dstRow(y), width);
            return;
        case Mapping::HorizontalFlip:
            for (std::uint32_t y = 0; y < height; ++y) std::memcpy(dstRow(y), sourceRow(height - 1 - y), rowBytes);
            return;
    }
}

}  // namespace imageops
