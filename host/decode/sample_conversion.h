// The per-sample conversions the readers share, named once.
//
//   PackedSample       a 1-, 2- or 4-bit sample of a packed row, MSB first
//   ScaleToByte        a sample of bits bits scaled to 0..255
//   Scale16To8         a 16-bit sample to 8 bits, rounded
//   OverWhite          a colour byte with its alpha composited over white
//   OverWhitePremultiplied   the same for premultiplied (associated) alpha
//   CmykToRgbByte      one RGB byte from a CMYK ink and the black ink
#pragma once

#include <cstdint>

namespace blankpage::decode {

// Sample x of a row of samples of bits (1, 2 or 4) bits each, most
// significant bits first: sample x lies in byte x * bits / 8.
inline std::uint32_t PackedSample(const std::uint8_t* row, std::uint64_t x, std::uint32_t bits) {
    const std::uint64_t bit = x * bits;
    const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// value, a sample of bits (1..8) bits, spread over 0..255 (rounded).
inline std::uint8_t ScaleToByte(std::uint32_t value, std::uint32_t bits) {
    const std::uint32_t top = (1u << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

// value / 257 rounded: 0 -> 0, 65535 -> 255.
inline std::uint8_t Scale16To8(std::uint16_t value) {
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

// A colour byte c of coverage alpha (0 transparent .. 255 opaque) over white.
inline std::uint8_t OverWhite(std::uint8_t c, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((std::uint32_t{c} * alpha + 255u * (255u - alpha) + 127) / 255);
}

// A premultiplied colour byte c (at most alpha) over white.
inline std::uint8_t OverWhitePremultiplied(std::uint8_t c, std::uint8_t alpha) {
    const std::uint32_t sum = std::uint32_t{c} + (255u - alpha);
    return static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
}

// The red, green or blue byte for the ink of its complement (cyan, magenta
// or yellow) and black, both 0 (none) .. 255 (full).
inline std::uint8_t CmykToRgbByte(std::uint8_t ink, std::uint8_t black) {
    return static_cast<std::uint8_t>(((255u - ink) * (255u - black) + 127) / 255);
}

}  // namespace blankpage::decode
