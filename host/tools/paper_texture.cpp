// GIMP pattern reader and the synthetic fallback.
#include "host/tools/paper_texture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Where this folder or a pattern in it is absent, LoadOrSynthesise falls back to a generated
// texture, so the result depends on the machine.
constexpr const char* kPatternFolder = "/usr/share/gimp/2.0/patterns/Paper/";
// Bounds the memory a header can ask for: 8192 x 8192 floats are 256 MiB.
constexpr std::uint32_t kLargestSide = 8192;

// Does not check bounds; the caller must ensure that at + 3 lies inside bytes.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// Shifts and scales the values to mean 0 and standard deviation 1, so loaded and generated
// textures have the same strength: 10 and 30 become -1 and 1. A flat texture becomes all zeros,
// which avoids dividing by zero.
void Normalise(PaperTexture* texture) {
    double sum = 0, squares = 0;
    for (float value : texture->values) sum += value;
    const double mean = sum / static_cast<double>(texture->values.size());
    for (float value : texture->values) squares += (value - mean) * (value - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(texture->values.size()));
    for (float& value : texture->values) value = deviation > 0 ? static_cast<float>((value - mean) / deviation) : 0.0f;
}

// Size, octaves and seed matter only for the fallback; a loaded pattern keeps its own dimensions.
PaperTexture LoadOrSynthesise(const std::string& name, std::uint32_t size, int octaves, std::uint32_t seed) {
    const std::string path = std::string(kPatternFolder) + name;
    std::ifstream file(path, std::ios::binary);
    if (file) {
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        PaperTexture texture;
        std::string error;
        // A file that does not parse is treated like an absent one, and its error text is dropped.
        if (ParseGimpPattern(bytes, &texture, &error)) {
            texture.source = "GIMP pattern " + path;
            return texture;
        }
    }
    return SynthesisedTexture(size, octaves, seed);
}

}  // namespace

// Writes to texture only after every check has passed, so a failure leaves it as it was. Success
// sets the size and values but not source, which is left to the caller.
bool ParseGimpPattern(const std::vector<std::uint8_t>& bytes, PaperTexture* texture, std::string* error) {
    if (bytes.size() < 24) {
        *error = "too short for a GIMP pattern header";
        return false;
    }
    const std::uint32_t headerSize = BigEndian32(bytes, 0), version = BigEndian32(bytes, 4);
    const std::uint32_t width = BigEndian32(bytes, 8), height = BigEndian32(bytes, 12);
    const std::uint32_t channels = BigEndian32(bytes, 16);
    if (bytes[20] != 'G' || bytes[21] != 'P' || bytes[22] != 'A' || bytes[23] != 'T' || version != 1) {
        *error = "not a GIMP pattern of version 1";
        return false;
    }
    // Must come before the pixel check below, where bytes.size() - headerSize would wrap round if
    // the header were larger than the file.
    if (headerSize < 24 || headerSize > bytes.size()) {
        *error = "the pattern's header size is wrong";
        return false;
    }
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || channels < 1 || channels > 4) {
        *error = "the pattern's sizes or channels are out of range";
        return false;
    }
    const std::uint64_t pixelBytes = std::uint64_t{width} * height * channels;
    // Only too few bytes are an error; extra bytes after the pixels are ignored.
    if (bytes.size() - headerSize < pixelBytes) {
        *error = "the pattern's pixels are cut short";
        return false;
    }
    texture->width = width;
    texture->height = height;
    texture->values.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < texture->values.size(); ++i) {
        // Pixels start at headerSize, not at byte 24, because the pattern's name lies between.
        const std::uint8_t* pixel = bytes.data() + headerSize + i * channels;
        // Three or four channels are weighted to a gray level and a fourth is ignored; with one or
        // two, the first is the level.
        texture->values[i] = channels >= 3 ? (77.0f * pixel[0] + 150.0f * pixel[1] + 29.0f * pixel[2]) / 256.0f
                                           : static_cast<float>(pixel[0]);
    }
    Normalise(texture);
    return true;
}

// Adds up layers of smoothly interpolated random values, each finer and weaker than the last. For
// size 128 and 5 octaves the cells are 32, 16, 8, 4 and 2 pixels wide, with strengths from 1 down
// to 1/16.
PaperTexture SynthesisedTexture(std::uint32_t size, int octaves, std::uint32_t seed) {
    PaperTexture texture;
    texture.width = texture.height = size;
    texture.values.assign(std::size_t{size} * size, 0.0f);
    texture.source = "synthesised (seed " + std::to_string(seed) + ")";
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    float strength = 1.0f;
    std::uint32_t cell = std::max<std::uint32_t>(2, size / 4);
    for (int octave = 0; octave < octaves && cell >= 1; ++octave, cell = std::max<std::uint32_t>(1, cell / 2)) {
        // Rounds up so that a partial cell at the edge still has a corner.
        const std::uint32_t lattice = (size + cell - 1) / cell;
        std::vector<float> corners(std::size_t{lattice} * lattice);
        for (float& corner : corners) corner = value(random);
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                const std::uint32_t cx = x / cell, cy = y / cell;
                const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
                const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
                auto at = [&](std::uint32_t i, std::uint32_t j) {
                    // Wrapping the indices makes the last cell blend into the first corner, so the
                    // texture tiles without a seam when cell divides size.
                    return corners[(j % lattice) * lattice + i % lattice];
                };
                // Bilinear blend: with cell 32, x = 40 lies in cell 1 at fx = 0.25 and takes 75%
                // of corner 1 and 25% of corner 2.
                const float top = at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx;
                const float bottom = at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx;
                texture.values[std::size_t{y} * size + x] += strength * (top * (1 - fy) + bottom * fy);
            }
        strength /= 2;
    }
    Normalise(&texture);
    return texture;
}

const PaperTexture& FibreTexture() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const PaperTexture texture = LoadOrSynthesise("paper.pat", 128, 5, 1001);
    return texture;
}

const PaperTexture& CrinkleTexture() {
    // Three octaves stop at cells of 8 pixels, so the fallback is coarser than the fibre one.
    static const PaperTexture texture = LoadOrSynthesise("crinklepaper.pat", 128, 3, 1002);
    return texture;
}
