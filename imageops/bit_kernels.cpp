// MoveBits: the 1-bit transforms. Quarter turns transpose 8x8 bit blocks
// (16x16-byte blocks with SSE2); mirrors reverse eight bytes at a time (16 or
// 32 with SSSE3 or AVX2); HorizontalFlip copies whole bytes. The last byte of
// every destination row is merged so that its fill bits keep what the
// destination held. BitKernels is the table of one instruction set.
#include "imageops/bit_tricks.h"
#include "imageops/kernel_parts.h"
#include "imageops/transform_kernels.h"

#include <cstring>

namespace imageops {
namespace {

using bits::KeepFillBits;
using bits::LeadingBits;
using bits::RowBytes1Bit;

// One transposed 8x8 block: lines lineBegin .. lineBegin + lineCount - 1
// (lineCount 1..8) at source byte column c go to destination byte
// lineBegin / 8 of the rows of source columns 8c .. 8c + 7 that exist.
void TransposeBitBlock(const QuarterTurn& turn, std::uint32_t lineBegin, std::uint32_t lineCount, std::uint32_t c) {
    // Gather: byte k of the word is line lineBegin + k.
    std::uint64_t block = 0;
    for (std::uint32_t k = 0; k < lineCount; ++k)
        block |= static_cast<std::uint64_t>(turn.Line(lineBegin + k)[c]) << (8 * k);
    // Source pixel 8c + b is bit 7 - b of each line byte; after the flip,
    // byte b of the word holds that column, line lineBegin in its top bit.
    block = bits::FlipAntiDiagonal8x8(block);
    const std::uint32_t dstByte = lineBegin / 8;
    const std::uint32_t columnsHere = turn.columns - 8 * c < 8 ? turn.columns - 8 * c : 8;
    for (std::uint32_t b = 0; b < columnsHere; ++b, block >>= 8) {
        std::uint8_t* out = turn.DstRow(8 * c + b) + dstByte;
        const auto fresh = static_cast<std::uint8_t>(block);
        *out = lineCount == 8 ? fresh : KeepFillBits(*out, fresh, LeadingBits(lineCount));
    }
}

}  // namespace

// dst bit x = src bit width - 1 - x. With shift = 8 * rowBytes - width
// unused bits at the source's end, destination byte k is made of the
// reversed source bytes rowBytes - 1 - k and rowBytes - 2 - k:
//   dst[k] = reverse(src[rowBytes - 1 - k]) << shift | reverse(src[rowBytes - 2 - k]) >> (8 - shift)
// The source's fill bits end up shifted out.
void MirrorBitRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t k,
                       std::uint32_t end) {
    const std::uint32_t rowBytes = RowBytes1Bit(width);
    const std::uint32_t shift = 8 * rowBytes - width;
    const std::uint32_t wholeBytes = width / 8;
    const std::uint32_t wholeEnd = end < wholeBytes ? end : wholeBytes;
    // Eight destination bytes at a time: the reversed word of the eight
    // source bytes ending at rowBytes - 1 - k, plus the top bits of the next.
    for (; k < wholeEnd && wholeEnd - k >= 8; k += 8) {
        std::uint64_t word = bits::ReverseBitsInEachByte64(bits::LoadLittleEndian64(src + rowBytes - 8 - k));
        if (shift != 0) word = (word << shift) | (bits::kReversedByte[src[rowBytes - 9 - k]] >> (8 - shift));
        bits::StoreBigEndian64(dst + k, word);
    }
    for (; k < end; ++k) {
        std::uint32_t fresh = bits::kReversedByte[src[rowBytes - 1 - k]];
        if (shift != 0) {
            fresh <<= shift;
            if (k + 1 < rowBytes) fresh |= bits::kReversedByte[src[rowBytes - 2 - k]] >> (8 - shift);
        }
        dst[k] = k < wholeBytes ? static_cast<std::uint8_t>(fresh)
                                : KeepFillBits(dst[k], static_cast<std::uint8_t>(fresh), LeadingBits(width % 8));
    }
}

namespace {

void MirrorBitRowPortable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    MirrorBitRowRange(src, dst, width, 0, RowBytes1Bit(width));
}

// dst row = src row, the fill bits of dst's last byte kept.
void CopyBitRow(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const std::uint32_t wholeBytes = width / 8;
    std::memcpy(dst, src, wholeBytes);
    if (width % 8 != 0) dst[wholeBytes] = KeepFillBits(dst[wholeBytes], src[wholeBytes], LeadingBits(width % 8));
}

}  // namespace

void TransposeBitsPortable(const QuarterTurn& turn, std::uint32_t lineBegin, std::uint32_t byteColumnBegin) {
    const std::uint32_t byteColumns = RowBytes1Bit(turn.columns);
    // Blocks of eight lines; the last block may hold fewer.
    for (std::uint32_t i = lineBegin, lineCount = 0; i < turn.lines; i += lineCount) {
        lineCount = turn.lines - i < 8 ? turn.lines - i : 8;
        for (std::uint32_t c = byteColumnBegin; c < byteColumns; ++c) TransposeBitBlock(turn, i, lineCount, c);
    }
}

namespace {

void TransposeBitsWholePortable(const QuarterTurn& turn) { TransposeBitsPortable(turn, 0, 0); }

#if KTO_SIMD_X86
// The SSE2 blocks cover a rectangle of whole lines and byte columns: then the
// columns to its right, then the lines below it.
void TransposeBitsWholeSse2(const QuarterTurn& turn) {
    const BitBlocksDone done = TransposeBitsSse2(turn);
    QuarterTurn upper = turn;
    upper.lines = done.lines;
    TransposeBitsPortable(upper, 0, done.byteColumns);
    TransposeBitsPortable(turn, done.lines, 0);
}
#endif

// The 1-bit kernels of one instruction set.
struct BitKernels {
    // One mirrored row of width pixels: dst bit x = src bit width - 1 - x.
    void (*mirrorRow)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
    // A whole quarter turn.
    void (*transpose)(const QuarterTurn& turn);
};

constexpr BitKernels kPortableBits = {MirrorBitRowPortable, TransposeBitsWholePortable};
#if KTO_SIMD_X86
constexpr BitKernels kSse2Bits = {MirrorBitRowPortable, TransposeBitsWholeSse2};
constexpr BitKernels kSsse3Bits = {MirrorBitRowSsse3, TransposeBitsWholeSse2};
constexpr BitKernels kAvx2Bits = {MirrorBitRowAvx2, TransposeBitsWholeSse2};
#endif

const BitKernels& SelectBitKernels(platform::InstructionSet family) {
#if KTO_SIMD_X86
    if (family >= platform::InstructionSet::Avx2) return kAvx2Bits;
    if (family >= platform::InstructionSet::Ssse3) return kSsse3Bits;
    if (family >= platform::InstructionSet::Sse2) return kSse2Bits;
#endif
    (void)family;
    return kPortableBits;
}

}  // namespace

void MoveBits(Mapping mapping, std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
              std::uint8_t* destination) {
    if (width == 0 || height == 0) return;
    const BitKernels& kernels = SelectBitKernels(platform::KernelInstructionSet());
    const std::uint32_t rowBytes = RowBytes1Bit(width);
    const auto sourceRow = [&](std::uint32_t y) { return source + static_cast<std::size_t>(y) * rowBytes; };
    const auto dstRow = [&](std::uint32_t y) { return destination + static_cast<std::size_t>(y) * rowBytes; };
    switch (mapping) {
        case Mapping::Rotate90:
        case Mapping::Rotate270:
            kernels.transpose(MakeQuarterTurn(mapping == Mapping::Rotate90, width, height, rowBytes,
                                              RowBytes1Bit(height), source, destination));
            return;
        case Mapping::Rotate180:
            // Source rows in storage order, as the row kernels read each row.
            for (std::uint32_t y = height; y-- > 0;) kernels.mirrorRow(sourceRow(height - 1 - y), dstRow(y), width);
            return;
        case Mapping::VerticalFlip:
            for (std::uint32_t y = 0; y < height; ++y) kernels.mirrorRow(sourceRow(y), dstRow(y), width);
            return;
        case Mapping::HorizontalFlip:
            for (std::uint32_t y = 0; y < height; ++y) CopyBitRow(sourceRow(height - 1 - y), dstRow(y), width);
            return;
    }
}

}  // namespace imageops
