// Small gray pages with known features for the preparation tests, painted
// in millimetres at a chosen resolution.
//
//   TestPage       a gray record of paper, with Disc, Box, Ring, Level
//   PixelsBelow    count the pixels of a record darker than a level
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"

#include <cstdint>
#include <memory>

class TestPage {
public:
    // widthMm x heightMm of paper at paperLevel, dpi dots per inch.
    TestPage(double widthMm, double heightMm, std::uint32_t dpi, std::uint8_t paperLevel);

    BitmapData& Record() { return *record_; }
    const BitmapData& Record() const { return *record_; }
    std::int32_t Px(double millimetres) const;
    std::uint8_t At(std::int32_t x, std::int32_t y) const;
    // Painted shapes; pixels outside the page are skipped. Returns the
    // pixels painted.
    std::uint64_t Disc(double xMm, double yMm, double diameterMm, std::uint8_t level);
    std::uint64_t Box(double xMm, double yMm, double widthMm, double heightMm, std::uint8_t level);
    std::uint64_t Ring(double xMm, double yMm, double diameterMm, double strokeMm, std::uint8_t level);
    // Every pixel with a level different from the paper's, to level.
    void Noise(std::uint32_t seed, int amplitude);

private:
    RecordPtr record_;
    std::uint8_t paper_;
};

// Pixels of a gray record below level.
std::uint64_t PixelsBelow(const BitmapData& gray, std::uint8_t level);
