// The PNG reader: every colour type and bit depth.
//   1-bit gray                -> format 6 (a 1 bit is white, as the record wants)
//   2-, 4-, 8-, 16-bit gray   -> format 5
//   palette                   -> format 8 with the palette
//   RGB                       -> format 3
//   any alpha (a channel or tRNS) -> composited over white: gray to format 5, colour to format 3
// 16-bit samples are scaled to 8 bits; no gamma correction is applied.
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

// Everything a read keeps across libpng's longjmp on error: the frames
// between setjmp and the error hold no object with a destructor.
struct PngRead {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    PageRecord record;
    std::vector<std::uint8_t> pixels;  // the decoded image when alpha is composited
    std::vector<png_bytep> rows;

    ~PngRead() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    if (read->error.empty()) read->error = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

std::uint32_t ResolutionOf(png_structp png, png_infop info) {
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) == 0 || unit != PNG_RESOLUTION_METER) return 0;
    return DotsPerInch(static_cast<double>(x) / 100.0, true);
}

// Reads the image into read->record. Returns false with read->error set.
// Only plain data lives in this frame, as libpng may longjmp back into it.
bool Decode(PngRead* read, const DecodeLimits* limits) {
    if (setjmp(png_jmpbuf(read->png)) != 0) return false;
    png_structp png = read->png;
    png_infop info = read->info;
    png_init_io(png, read->file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;

    std::int32_t format = kFormatRgb;
    if (!alpha && colourType == PNG_COLOR_TYPE_GRAY && depth == 1) {
        format = kFormatBlackWhite;
    } else if (!alpha && colourType == PNG_COLOR_TYPE_PALETTE) {
        format = kFormatIndexed;
        png_set_packing(png);  // 1, 2, 4-bit indexes to a byte each
    } else {
        format = colour ? kFormatRgb : kFormatGray;
        png_set_expand(png);  // palette to RGB, gray below 8 bits to 8 bits, tRNS to alpha
        png_set_scale_16(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    read->record = NewPageRecord(format, width, height, ResolutionOf(png, info), *limits, &read->error);
    if (read->record == nullptr) return false;
    BitmapData& record = *read->record;
    if (format == kFormatIndexed) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0) {
            read->error = "the palette image has no palette";
            return false;
        }
        record.palette.count = static_cast<std::uint32_t>(count);
        for (int i = 0; i < count && i < 256; ++i)
            *record.palette.Entry(static_cast<std::uint32_t>(i)) = RgbTriple{entries[i].red, entries[i].green, entries[i].blue};
    }
    // Rows go straight into the record, except when alpha must be composited.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);
    if (!alpha && rowBytes > record.stride) {
        read->error = "the image rows do not match its header";
        return false;
    }
    if (alpha) read->pixels.resize(rowBytes * height);
    read->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        read->rows[y] = alpha ? read->pixels.data() + rowBytes * y : record.pixels + std::size_t{record.stride} * y;
    png_read_image(png, read->rows.data());
    png_read_end(png, nullptr);
    if (!alpha) return true;
    // Gray + alpha (2 channels) or RGBA (4), 8 bits each.
    const int colourChannels = channels - 1;
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* in = read->rows[y];
        std::uint8_t* out = record.pixels + std::size_t{record.stride} * y;
        for (png_uint_32 x = 0; x < width; ++x, in += channels)
            for (int c = 0; c < colourChannels; ++c)
                out[std::size_t{x} * colourChannels + c] = OverWhite(in[c], in[colourChannels]);
    }
    return true;
}

PageResult ReadPngPage(const std::string& path, const DecodeLimits& limits) {
    PngRead read;
    read.file = std::fopen(path.c_str(), "rb");
    if (read.file == nullptr) return PageResult{nullptr, "cannot open the file"};
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
    if (read.png != nullptr) read.info = png_create_info_struct(read.png);
    if (read.png == nullptr || read.info == nullptr) return PageResult{nullptr, "out of memory"};
    // libpng's own limit on a side (a million pixels) would refuse some
    // pages within --max-pixels; the page limit is checked once the
    // header is read, before any memory is taken for rows.
    png_set_user_limits(read.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    return RunDecode([&] { return Decode(&read, &limits); }, read.record, read.error, "the image cannot be decoded");
}

}  // namespace

OpenResult OpenPngFile(const std::string& path, const DecodeLimits& limits) {
    return OpenSinglePageFile(path, limits, ReadPngPage);
}
