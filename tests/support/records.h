// Records for tests, made the way an engine makes them: the record and its
// buffer from AllocBuffer. Tests hold them in the bitmap library's RecordPtr.
//
//   MakeRecord / MakeFilledRecord   a zero-filled or uniform record
//   FillRandom                      random pixels and palette
//   SixteenEntryPalette             a palette of count 16 whose 256 entries all differ
//   BufferBytes                     the record's buffer as bytes
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"

#include <cstdint>
#include <random>
#include <vector>

// A record of the format and sizes with a zero-filled buffer of height *
// stride bytes; stride 0 means rows without padding. Aborts the test on
// memory exhaustion.
BitmapData* MakeRecord(std::int32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride = 0,
                       std::uint32_t resolution = 300);

// The same, every byte set to value.
BitmapData* MakeFilledRecord(std::int32_t format, std::uint32_t width, std::uint32_t height, std::uint8_t value,
                             std::uint32_t stride = 0, std::uint32_t resolution = 300);

// Every byte of the buffer, padding included, and the palette random.
void FillRandom(BitmapData& record, std::mt19937& random);

// A palette whose count is 16 and whose 256 entries all differ: entry i is
// (i, 2i mod 256, 255 - i).
Palette SixteenEntryPalette();

// The height * stride bytes of the record's buffer.
std::vector<std::uint8_t> BufferBytes(const BitmapData& record);
