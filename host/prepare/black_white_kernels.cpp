// Byte and word loops over packed black-and-white rows.
#include "host/prepare/black_white_kernels.h"

#include <cstring>

namespace blankpage::prepare::black_white_kernels {

namespace {

constexpr std::uint32_t kFirstPixelBit = 0x80000000u;

bool IsWhite(const std::uint8_t* bits, std::int32_t x) { return (bits[x >> 3] >> (7 - (x & 7))) & 1u; }

// Eight bytes as read from memory, the first one highest.
std::uint64_t FirstByteHighest(std::uint64_t loaded) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &loaded, sizeof bytes);
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

// The set bits of word.
std::uint32_t SetBits(std::uint64_t word) {
    word -= (word >> 1) & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((word * 0x0101010101010101u) >> 56);
}

// The bits of pixels first..end-1 within their byte (first / 8 == (end - 1) / 8).
std::uint8_t BitsInByte(std::int32_t first, std::int32_t end) {
    const unsigned from = static_cast<unsigned>(first & 7), to = static_cast<unsigned>(end - (first & ~7));
    return static_cast<std::uint8_t>((0xFFu >> from) & ~(0xFFu >> to));
}

}  // namespace

std::uint32_t CountWhitePixels(const std::uint8_t* bits, std::int32_t first, std::int32_t end) {
    std::uint32_t white = 0;
    std::int32_t x = first;
    for (; x < end && (x & 7) != 0; ++x) white += IsWhite(bits, x);
    for (; x + 64 <= end; x += 64) {
        std::uint64_t word = 0;
        std::memcpy(&word, bits + (x >> 3), sizeof word);  // the order of the bytes does not change the count
        white += SetBits(word);
    }
    for (; x + 8 <= end; x += 8) white += SetBits(bits[x >> 3]);
    for (; x < end; ++x) white += IsWhite(bits, x);
    return white;
}

bool HasBlackPixel(const std::uint8_t* bits, std::int32_t first, std::int32_t end) {
    if (first >= end) return false;
    const std::int32_t firstByte = first >> 3, lastByte = (end - 1) >> 3;
    if (firstByte == lastByte) {
        const std::uint8_t used = BitsInByte(first, end);
        return (bits[firstByte] & used) != used;
    }
    const std::uint8_t head = BitsInByte(first, (firstByte + 1) * 8);
    if ((bits[firstByte] & head) != head) return true;
    for (std::int32_t i = firstByte + 1; i < lastByte; ++i)
        if (bits[i] != 0xFF) return true;
    const std::uint8_t tail = BitsInByte(lastByte * 8, end);
    return (bits[lastByte] & tail) != tail;
}

void MarkBlackPixels(const std::uint8_t* bits, std::int32_t first, std::int32_t end, std::uint32_t* words) {
    std::int32_t x = first;
    for (; x < end && (x & 7) != 0; ++x)
        if (!IsWhite(bits, x)) words[x >> 5] |= kFirstPixelBit >> (x & 31);
    // Whole bytes up to a whole word: byte x / 8 holds the word's bits 31 - x % 32 down.
    for (; x + 8 <= end && (x & 31) != 0; x += 8)
        words[x >> 5] |= std::uint32_t{static_cast<std::uint8_t>(~bits[x >> 3])} << (24 - (x & 31));
    // Two whole words: eight bytes, first pixel highest, inverted.
    for (; x + 64 <= end; x += 64) {
        std::uint64_t white = 0;
        std::memcpy(&white, bits + (x >> 3), sizeof white);
        white = FirstByteHighest(white);
        words[x >> 5] |= ~static_cast<std::uint32_t>(white >> 32);
        words[(x >> 5) + 1] |= ~static_cast<std::uint32_t>(white);
    }
    // A whole word: its four bytes, first pixel highest, inverted.
    for (; x + 32 <= end; x += 32) {
        const std::uint8_t* bytes = bits + (x >> 3);
        const std::uint32_t white = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                    (std::uint32_t{bytes[2]} << 8) | bytes[3];
        words[x >> 5] |= ~white;
    }
    for (; x + 8 <= end; x += 8)
        words[x >> 5] |= std::uint32_t{static_cast<std::uint8_t>(~bits[x >> 3])} << (24 - (x & 31));
    for (; x < end; ++x)
        if (!IsWhite(bits, x)) words[x >> 5] |= kFirstPixelBit >> (x & 31);
}

}  // namespace blankpage::prepare::black_white_kernels
