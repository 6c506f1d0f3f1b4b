// WriteRgbPng and WriteGrayPng over libpng.
#include "host/encode/png_writer.h"

#include <png.h>

#include <cmath>
#include <cstdio>

namespace {

// What a write keeps across libpng's longjmp on error.
struct PngWrite {
    // The handle is held here so the destructor closes it on the early returns of WritePng.
    // WritePng takes it back before its own close.
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;

    // Runs in WritePng's frame, after Encode has returned normally or by a jump, so libpng's
    // memory is freed on both paths. libpng goes first because it still holds the FILE pointer,
    // and info may be null when its creation failed.
    ~PngWrite() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// libpng forbids an error handler to return, so this jumps to the setjmp in Encode. The text is
// copied into PngWrite first, since libpng's message need not outlive the jump, and an earlier
// message is kept.
void OnPngError(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    if (write->error.empty()) write->error = message;
    png_longjmp(png, 1);
}

// An empty handler keeps warnings off stderr, where libpng's default handler would print them.
void OnPngWarning(png_structp, png_const_charp) {}

// Only plain data lives in this frame, as libpng may longjmp back into it.
bool Encode(PngWrite* write, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
            std::size_t strideBytes, int colourType, const png_color* palette, int paletteSize,
            std::uint32_t resolution) {
    // An error in the libpng calls below comes back here with a nonzero value and becomes a plain
    // false. The reason is then in write->error.
    if (setjmp(png_jmpbuf(write->png)) != 0) return false;
    png_init_io(write->png, write->file);
    // The setters down to png_write_info only store values in the two structs. Eight bits is the
    // depth of a sample, so a pixel takes three bytes for RGB and one for gray or an index.
    png_set_IHDR(write->png, write->info, width, height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr) png_set_PLTE(write->png, write->info, palette, paletteSize);
    png_set_compression_level(write->png, 1);
    // Indexes do not predict one another: palette images go unfiltered, as the PNG specification advises.
    png_set_filter(write->png, PNG_FILTER_TYPE_BASE, palette != nullptr ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    if (resolution != 0) {
        // pHYs counts pixels per metre and an inch is 0.0254 m: 300 dpi gives 11811.02, stored as
        // 11811. Rounding rather than truncating lets a reader get the same dpi back.
        const auto perMetre = static_cast<png_uint_32>(std::lround(resolution / 0.0254));
        png_set_pHYs(write->png, write->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    // Writes the signature and the chunks that must precede the image data, so header, palette,
    // filter and resolution have to be set by now.
    png_write_info(write->png, write->info);
    // Padding after a row is skipped: with 10 RGB pixels and a stride of 32, row 2 starts at byte
    // 64 and 30 bytes are read.
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(write->png, const_cast<png_bytep>(rgb + strideBytes * y));
    png_write_end(write->png, write->info);
    return true;
}

// The shared path of the three public writers. rgb holds gray bytes or palette indexes as well,
// according to colourType, and palette stays null except for palette images.
bool WritePng(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
              std::size_t strideBytes, int colourType, std::uint32_t resolution, std::string* error,
              const png_color* palette = nullptr, int paletteSize = 0) {
    PngWrite write;
    write.file = std::fopen(path.c_str(), "wb");
    if (write.file == nullptr) {
        *error = "cannot create the file";
        return false;
    }
    // &write becomes the pointer that OnPngError gets from png_get_error_ptr, so write must stay
    // at this address until libpng is destroyed.
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, OnPngError, OnPngWarning);
    if (write.png != nullptr) write.info = png_create_info_struct(write.png);
    if (write.png == nullptr || write.info == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (!Encode(&write, rgb, width, height, strideBytes, colourType, palette, paletteSize, resolution)) {
        *error = write.error.empty() ? "cannot write the image" : write.error;
        return false;
    }
    std::FILE* file = write.file;
    // Cleared before the close so the destructor does not close the file a second time. The close
    // is checked because stdio may flush its last bytes there, and a full disk can show up first
    // at that point.
    write.file = nullptr;
    if (std::fclose(file) != 0) {
        *error = "cannot complete the file";
        return false;
    }
    return true;
}

}  // namespace

bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                 std::size_t strideBytes, std::uint32_t resolution, std::string* error) {
    return WritePng(path, rgb, width, height, strideBytes, PNG_COLOR_TYPE_RGB, resolution, error);
}

bool WritePalettePng(const std::string& path, const std::uint8_t* indexes, std::uint32_t width, std::uint32_t height,
                     std::size_t strideBytes, const std::uint8_t* palette, std::size_t paletteSize,
                     std::uint32_t resolution, std::string* error) {
    // An 8-bit index reaches 256 colours at most, which is also the size of the array below.
    // Checking here means a bad size creates no file.
    if (paletteSize == 0 || paletteSize > 256) {
        *error = "a palette of " + std::to_string(paletteSize) + " colours";
        return false;
    }
    png_color colours[256];
    // Entry i starts at byte 3 * i, so colour 2 comes from bytes 6, 7 and 8. The array can live on
    // this stack because WritePng finishes the file before it returns.
    for (std::size_t i = 0; i < paletteSize; ++i)
        colours[i] = png_color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    return WritePng(path, indexes, width, height, strideBytes, PNG_COLOR_TYPE_PALETTE, resolution, error, colours,
                    static_cast<int>(paletteSize));
}

bool WriteGrayPng(const std::string& path, const std::uint8_t* gray, std::uint32_t width, std::uint32_t height,
                  std::size_t strideBytes, std::uint32_t resolution, std::string* error) {
    return WritePng(path, gray, width, height, strideBytes, PNG_COLOR_TYPE_GRAY, resolution, error);
}
