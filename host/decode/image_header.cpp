// The headers of PNG and JPEG files, read for their page sizes.
#include "host/decode/image_header.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace blankpage::decode {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::uint32_t BigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// A JPEG file's markers followed before its frame header is given up on.
constexpr int kMostJpegSegments = 64;

}  // namespace

std::uint64_t PngPixelBytes(const std::string& path) {
    // The signature (8 bytes), then the IHDR chunk: length, "IHDR", width,
    // height, bit depth, colour type.
    const File file(std::fopen(path.c_str(), "rb"));
    unsigned char head[26];
    if (file == nullptr || std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
        std::memcmp(head + 12, "IHDR", 4) != 0)
        return 0;
    // Samples per pixel of each colour type: gray, -, RGB, palette, gray + alpha, -, RGBA.
    constexpr std::uint32_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint32_t samples = head[25] < 7 ? kSamples[head[25]] : 0;
    return std::uint64_t{BigEndian(head + 16, 4)} * BigEndian(head + 20, 4) * head[24] * samples / 8;
}

std::uint64_t JpegPixelBytes(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    unsigned char start[2];
    if (file == nullptr || std::fread(start, 1, 2, file.get()) != 2 || start[0] != 0xFF || start[1] != 0xD8) return 0;
    for (int segment = 0; segment < kMostJpegSegments; ++segment) {
        // A marker (fill bytes 0xFF before it allowed), then its segment's length.
        int marker = 0xFF;
        while (marker == 0xFF) {
            marker = std::fgetc(file.get());
            if (marker == EOF) return 0;
        }
        unsigned char length[2];
        if (std::fread(length, 1, 2, file.get()) != 2) return 0;
        const std::uint32_t bytes = BigEndian(length, 2);
        if (bytes < 2) return 0;
        // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC): precision, height,
        // width, components.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            unsigned char frame[6];
            if (bytes < 8 || std::fread(frame, 1, sizeof frame, file.get()) != sizeof frame) return 0;
            return std::uint64_t{BigEndian(frame + 1, 2)} * BigEndian(frame + 3, 2) * frame[5] * frame[0] / 8;
        }
        if (marker == 0xD9 || marker == 0xDA) return 0;  // the end, or scan data before any frame
        if (std::fseek(file.get(), static_cast<long>(bytes - 2), SEEK_CUR) != 0) return 0;
        if (std::fgetc(file.get()) != 0xFF) return 0;
    }
    return 0;
}

}  // namespace blankpage::decode
