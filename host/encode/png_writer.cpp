// EncodePng and WritePng over libpng, writing into memory.
#include "host/encode/png_writer.h"

#include <png.h>

#include <cmath>
#include <cstdio>

namespace blankpage::encode {

namespace {

// What an encoding keeps across libpng's longjmp on error.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* out = nullptr;
    std::string error;

    ~PngWrite() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    if (write->error.empty()) write->error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
    try {
        write->out->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void Flush(png_structp) {}

// Only plain data lives in this frame, as libpng may longjmp back into it.
bool Encode(PngWrite* write, const PngImage* image, int colourType, const png_color* palette) {
    if (setjmp(png_jmpbuf(write->png)) != 0) return false;
    png_set_write_fn(write->png, write, Append, Flush);
    png_set_IHDR(write->png, write->info, image->width, image->height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr) png_set_PLTE(write->png, write->info, palette, static_cast<int>(image->paletteSize));
    png_set_compression_level(write->png, 1);
    // Indexes do not predict one another: palette images go unfiltered, as the PNG specification advises.
    png_set_filter(write->png, PNG_FILTER_TYPE_BASE, palette != nullptr ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    if (image->resolution != 0) {
        const auto perMetre = static_cast<png_uint_32>(std::lround(image->resolution / 0.0254));
        png_set_pHYs(write->png, write->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(write->png, write->info);
    for (std::uint32_t y = 0; y < image->height; ++y)
        png_write_row(write->png, const_cast<png_bytep>(image->pixels + image->strideBytes * y));
    png_write_end(write->png, write->info);
    return true;
}

}  // namespace

bool EncodePng(const PngImage& image, std::string* png, std::string* error) {
    png->clear();
    png_color colours[256];
    const png_color* palette = nullptr;
    int colourType = PNG_COLOR_TYPE_GRAY;
    if (image.kind == PngImage::Kind::Rgb) colourType = PNG_COLOR_TYPE_RGB;
    if (image.kind == PngImage::Kind::Palette) {
        if (image.paletteSize == 0 || image.paletteSize > 256 || image.palette == nullptr) {
            *error = "a palette of " + std::to_string(image.paletteSize) + " colours";
            return false;
        }
        for (std::size_t i = 0; i < image.paletteSize; ++i)
            colours[i] = png_color{image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
        palette = colours;
        colourType = PNG_COLOR_TYPE_PALETTE;
    }
    PngWrite write;
    write.out = png;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, OnPngError, OnPngWarning);
    if (write.png != nullptr) write.info = png_create_info_struct(write.png);
    if (write.png == nullptr || write.info == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (!Encode(&write, &image, colourType, palette)) {
        *error = write.error.empty() ? "cannot write the image" : write.error;
        png->clear();
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const PngImage& image, std::string* error) {
    std::string bytes;
    if (!EncodePng(image, &bytes, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create the file";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        *error = "cannot complete the file";
        return false;
    }
    return true;
}

}  // namespace blankpage::encode
