// Paper textures for the labelled pages: real paper from GIMP's patterns
// (Debian's gimp-data: Paper/paper.pat, a fibrous sheet, and
// Paper/crinklepaper.pat, crumpled paper), or a seeded synthetic one where
// that package is absent.
//
//   PaperTexture         a tile of zero-mean, unit-deviation values, repeated
//   ParseGimpPattern     a GIMP .pat file's bytes to a texture
//   SynthesisedTexture   seeded value noise of a few octaves, tiling
//   FibreTexture / CrinkleTexture   the two textures the pages use
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PaperTexture {
    std::uint32_t width = 0, height = 0;
    std::vector<float> values;  // width * height, mean 0, standard deviation 1 (all 0 for a flat tile)
    std::string source;         // where it came from, for reports

    // The value at (x, y) of the endlessly repeated tile; the tile is not empty.
    float At(std::uint32_t x, std::uint32_t y) const { return values[(y % height) * width + x % width]; }
};

// Reads a GIMP pattern (header of at least 24 bytes: size, version 1, width,
// height, bytes per pixel 1-4, "GPAT", name; then the pixels) and keeps its
// gray levels, normalised. Sides of 1..8192 pixels. False with error set for
// anything else.
bool ParseGimpPattern(const std::vector<std::uint8_t>& bytes, PaperTexture* texture, std::string* error);

// A size x size tile of value noise with octaves octaves (cells of size/4,
// size/8, ...), each half as strong as the one before, normalised. size is
// at least 8.
PaperTexture SynthesisedTexture(std::uint32_t size, int octaves, std::uint32_t seed);

// GIMP's Paper/paper.pat (fine fibres), or a synthetic tile of fine noise.
const PaperTexture& FibreTexture();
// GIMP's Paper/crinklepaper.pat (creases and mottling), or a synthetic tile
// of coarse noise.
const PaperTexture& CrinkleTexture();
