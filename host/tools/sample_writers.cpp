// WriteTiff, WritePng and WriteJpeg.
#include "host/tools/sample_writers.h"

#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <setjmp.h>

namespace {

// The samples of row y packed as the file stores them: MSB first below 8
// bits, native-order 16-bit words for TIFF, big-endian for PNG.
std::vector<std::uint8_t> PackRow(const SampleImage& image, std::uint32_t y, bool bigEndian16) {
    // Samples in one row, not pixels: 10 RGB pixels give 30.
    const std::size_t count = std::size_t{image.width} * image.channels;
    // Rounded up to whole bytes, so 10 one-bit samples take 2 bytes. The row starts as zeros
    // because the packed depths below only OR their bits in.
    std::vector<std::uint8_t> row((count * image.bits + 7) / 8, 0);
    const std::uint16_t* in = image.samples.data() + std::size_t{y} * count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = in[i];
        switch (image.bits) {
            case 8: row[i] = static_cast<std::uint8_t>(value); break;
            case 16:
                if (bigEndian16) {
                    row[2 * i] = static_cast<std::uint8_t>(value >> 8);
                    row[2 * i + 1] = static_cast<std::uint8_t>(value);
                } else {
                    // Copied as a host-order word, since libtiff expects 16-bit samples in the
                    // machine's own order and deals with the file's order itself.
                    const auto word = static_cast<std::uint16_t>(value);
                    std::memcpy(&row[2 * i], &word, 2);
                }
                break;
            default: {
                // Places sample i counted from the top bit of its byte. With 2 bits, sample 1
                // starts at bit 2 and shifts left by 8 - 2 - 2 = 4, landing in bits 5 and 4.
                // Depths 1, 2 and 4 divide 8, so no sample straddles two bytes. A value of 2^bits
                // or more would spill into its neighbour.
                const std::size_t bit = i * image.bits;
                row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - image.bits - bit % 8));
            }
        }
    }
    return row;
}

// The first libtiff error of the running WriteTiff. It is shared by the whole process because the
// handler receives no caller data, so calls to WriteTiff must not overlap.
std::string tiffError;

// Keeps the first message and ignores later ones, which tend to be consequences of it. Text beyond
// 511 characters is cut.
void KeepTiffError(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (tiffError.empty()) tiffError = std::string(module != nullptr ? module : "") + ": " + text;
}

// Installed so that libtiff's default handler does not print warnings to stderr.
void DropTiffWarning(const char*, const char*, va_list) {}

// Fills the current directory of tif with tags, then pixels, then closes it, so the next call
// starts a new page. The order matters: the compression goes before the codec's own tags, the
// depth before the colour map whose length depends on it, and the sizes before any data.
bool WriteTiffPage(TIFF* tif, const TiffPage& page, std::size_t index, std::size_t count) {
    const SampleImage& image = page.image;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(count));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.channels);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    // RGB under JPEG is stored as YCbCr, yet PackRow still delivers RGB. The colour mode set below
    // makes libtiff convert on the way in; without it the RGB bytes would be taken as YCbCr.
    const bool jpegRgb = page.compression == COMPRESSION_JPEG && page.photometric == PHOTOMETRIC_RGB;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpegRgb ? PHOTOMETRIC_YCBCR : page.photometric);
    if (page.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, page.jpegQuality);
        if (jpegRgb) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Chooses two-dimensional Group 3 coding, where a line may be coded by its differences from
    // the line above.
    if (page.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    if (page.extraSample != 0) {
        const std::uint16_t types[1] = {page.extraSample};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (page.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (page.photometric == PHOTOMETRIC_PALETTE) {
        // TIFF wants exactly 2^bits entries per channel, 16 for 4 bits. A shorter palette leaves
        // the rest black, and surplus entries are ignored. libtiff copies the three arrays, so
        // they may go at the end of this block.
        const std::size_t entries = std::size_t{1} << image.bits;
        std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
        for (std::size_t i = 0; i < entries && i < page.palette.size(); ++i) {
            red[i] = page.palette[i].red;
            green[i] = page.palette[i].green;
            blue[i] = page.palette[i].blue;
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (image.resolution != 0) {
        // 300 dots per inch become about 118.11 per centimetre. The unit tag below must match this
        // choice.
        const float value = page.resolutionPerCentimetre ? static_cast<float>(image.resolution / 2.54)
                                                         : static_cast<float>(image.resolution);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, value);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, value);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionPerCentimetre ? RESUNIT_CENTIMETER : RESUNIT_INCH);
    }
    if (page.tiled) {
        // TIFF requires tile sides to be multiples of 16.
        const std::uint32_t tile = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        const tmsize_t tileBytes = TIFFTileSize(tif);
        const std::size_t pixelBits = std::size_t{image.bits} * image.channels;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tileBytes));
        for (std::uint32_t ty = 0; ty < image.height; ty += tile)
            for (std::uint32_t tx = 0; tx < image.width; tx += tile) {
                // Tiles are stored at full size even at the right and bottom edges, so the part
                // beyond the image is cleared instead of keeping the previous tile's pixels.
                std::fill(buffer.begin(), buffer.end(), 0);
                const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize(tif));
                for (std::uint32_t r = 0; r < tile && ty + r < image.height; ++r) {
                    const std::vector<std::uint8_t> row = PackRow(image, ty + r, false);
                    // Always a whole byte, as tx is a multiple of 16: at 1 bit per pixel, tx = 16
                    // gives byte 2.
                    const std::size_t offset = tx * pixelBits / 8;
                    // The last tile across may reach past the row. A gray 8-bit image 20 wide has
                    // 4 bytes left at tx = 16, and copying all 16 would read beyond the row.
                    const std::size_t bytes = std::min(tileRowBytes, row.size() - offset);
                    std::memcpy(buffer.data() + r * tileRowBytes, row.data() + offset, bytes);
                }
                if (TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0) < 0) return false;
            }
    } else {
        // JPEG strips hold 16 rows, the height of a coding block when chroma is halved both ways.
        // Group 4 puts the whole image in one strip. Others get 7 rows, so a height of 20 gives
        // strips of 7, 7 and 6.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     page.compression == COMPRESSION_JPEG        ? 16u
                     : page.compression == COMPRESSION_CCITTFAX4 ? image.height
                                                                 : 7u);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            // Packed afresh for each line, since libtiff takes a writable buffer and may alter it
            // while encoding.
            std::vector<std::uint8_t> row = PackRow(image, y, false);
            if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) return false;
        }
    }
    // Writes the tags out and resets tif for the next page.
    return TIFFWriteDirectory(tif) == 1;
}

// Everything one PNG write needs, owned by WritePng's frame. A longjmp into EncodePng therefore
// skips none of these destructors, and cleanup is the same on success and failure.
struct PngWrite {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<png_bytep> rowPointers;
    std::vector<png_color> paletteEntries;
    ~PngWrite() {
        // libpng goes before the file it writes to. The info pointer is passed only if it was
        // made, as creation can stop after png.
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// libpng requires that an error handler does not return. This one copies the message into the
// PngWrite registered with png, then jumps to the setjmp in EncodePng.
void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngWrite*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Only plain data lives in this frame, as libpng may longjmp back into it.
bool EncodePng(PngWrite* write, const SampleImage* image, const PngLayout* layout) {
    // The first pass gives 0 and goes on; a libpng error comes back here with 1. WritePng then
    // reports the kept message and its PngWrite cleans up.
    if (setjmp(png_jmpbuf(write->png)) != 0) return false;
    png_init_io(write->png, write->file);
    png_set_IHDR(write->png, write->info, image->width, image->height, static_cast<int>(image->bits),
                 layout->colourType, layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout->colourType == PNG_COLOR_TYPE_PALETTE) {
        // Kept in write, as nothing with a destructor may live in this frame.
        for (const Colour16& c : layout->palette)
            write->paletteEntries.push_back(
                png_color{static_cast<png_byte>(c.red), static_cast<png_byte>(c.green), static_cast<png_byte>(c.blue)});
        png_set_PLTE(write->png, write->info, write->paletteEntries.data(),
                     static_cast<int>(write->paletteEntries.size()));
        if (!layout->paletteAlpha.empty())
            png_set_tRNS(write->png, write->info, layout->paletteAlpha.data(),
                         static_cast<int>(layout->paletteAlpha.size()), nullptr);
    }
    // -1 means no transparent level, as 0 is a valid one (black).
    if (layout->grayTransparent >= 0) {
        png_color_16 transparent{};
        transparent.gray = static_cast<png_uint_16>(layout->grayTransparent);
        png_set_tRNS(write->png, write->info, nullptr, 0, &transparent);
    }
    if (image->resolution != 0) {
        // PNG records pixels per metre: 300 / 0.0254 is 11811.02, rounded to 11811.
        const auto perMetre = static_cast<png_uint_32>(image->resolution / 0.0254 + 0.5);
        png_set_pHYs(write->png, write->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    // Writes the chunks that precede the pixels, so the palette, transparency and density must be
    // set by now.
    png_write_info(write->png, write->info);
    // All rows are held at once because png_write_image takes the whole image, and passes over it
    // several times when it is interlaced. The samples are big-endian, as PNG stores them and no
    // byte swap is asked of libpng.
    for (std::uint32_t y = 0; y < image->height; ++y) write->rows.push_back(PackRow(*image, y, true));
    for (auto& row : write->rows) write->rowPointers.push_back(row.data());
    png_write_image(write->png, write->rowPointers.data());
    png_write_end(write->png, write->info);
    return true;
}

// The counterpart of PngWrite for libjpeg: it lives in WriteJpeg's frame, outside the one longjmp
// returns to.
struct JpegWrite {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    jmp_buf onError{};
    bool created = false;
    std::FILE* file = nullptr;
    std::string error;
    std::vector<std::uint8_t> row;
    ~JpegWrite() {
        if (created) jpeg_destroy_compress(&encoder);
        if (file != nullptr) std::fclose(file);
    }
};

// libjpeg expects error_exit not to return. The message is formatted while the encoder still
// exists, then control goes back to EncodeJpeg.
void OnJpegError(j_common_ptr info) {
    auto* write = static_cast<JpegWrite*>(info->client_data);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    write->error = text;
    longjmp(write->onError, 1);
}

// Only plain data lives in this frame, as libjpeg may longjmp back into it.
bool EncodeJpeg(JpegWrite* write, const SampleImage* image, int quality, bool adobeInverted, bool progressive) {
    // Armed before the first libjpeg call, since even creating the encoder can fail through
    // OnJpegError.
    if (setjmp(write->onError) != 0) return false;
    jpeg_compress_struct& encoder = write->encoder;
    jpeg_create_compress(&encoder);
    // Set once creation has returned, so the destructor leaves an encoder that was never finished
    // alone.
    write->created = true;
    jpeg_stdio_dest(&encoder, write->file);
    encoder.image_width = image->width;
    encoder.image_height = image->height;
    encoder.input_components = static_cast<int>(image->channels);
    encoder.in_color_space = image->channels == 1 ? JCS_GRAYSCALE : image->channels == 3 ? JCS_RGB : JCS_CMYK;
    // Derives the file's colour space from in_color_space, which must therefore be set first.
    // Later settings override these defaults.
    jpeg_set_defaults(&encoder);
    if (image->channels == 4) jpeg_set_colorspace(&encoder, JCS_CMYK);
    // jpeg_set_defaults writes a JFIF marker for gray and YCbCr only; CMYK
    // files carry an Adobe marker, which libjpeg writes for CMYK itself.
    encoder.write_Adobe_marker = image->channels == 4 && adobeInverted;
    if (image->resolution != 0) {
        // Unit 1 means dots per inch.
        encoder.density_unit = 1;
        encoder.X_density = static_cast<UINT16>(image->resolution);
        encoder.Y_density = static_cast<UINT16>(image->resolution);
    }
    jpeg_set_quality(&encoder, quality, TRUE);
    // The scan script depends on the components, so this follows the choice of colour space.
    if (progressive) jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    // Its length doubles as the row stride in samples below.
    write->row.resize(std::size_t{image->width} * image->channels);
    // jpeg_write_scanlines advances next_scanline, which drives the loop.
    while (encoder.next_scanline < encoder.image_height) {
        const std::uint16_t* in = image->samples.data() + std::size_t{encoder.next_scanline} * write->row.size();
        for (std::size_t i = 0; i < write->row.size(); ++i) {
            // The depth is not consulted: samples are taken as 8-bit, and higher bits are dropped.
            const auto value = static_cast<std::uint8_t>(in[i]);
            // In Adobe's inverted form 0 is full ink, so a sample of 30 is stored as 225.
            write->row[i] = adobeInverted && image->channels == 4 ? static_cast<std::uint8_t>(255 - value) : value;
        }
        JSAMPROW pointer = write->row.data();
        jpeg_write_scanlines(&encoder, &pointer, 1);
    }
    jpeg_finish_compress(&encoder);
    return true;
}

}  // namespace

// Swaps in the two handlers for the length of the call and puts the old ones back on success and
// failure alike. The loop stops at the first page that fails, and error is left untouched on
// success.
bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages, std::string* error) {
    tiffError.clear();
    TIFFErrorHandler oldError = TIFFSetErrorHandler(KeepTiffError);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(DropTiffWarning);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    bool written = tif != nullptr;
    for (std::size_t i = 0; written && i < pages.size(); ++i) written = WriteTiffPage(tif, pages[i], i, pages.size());
    // Closed while the handlers are still in place, so messages from the final flush do not reach
    // the old ones.
    if (tif != nullptr) TIFFClose(tif);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    if (!written) *error = tiffError.empty() ? "cannot write " + path : tiffError;
    return written;
}

bool WritePng(const std::string& path, const SampleImage& image, const PngLayout& layout, std::string* error) {
    PngWrite write;
    write.file = std::fopen(path.c_str(), "wb");
    if (write.file == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    // Passing &write makes it the error pointer that OnPngError reads back.
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, OnPngError, nullptr);
    if (write.png != nullptr) write.info = png_create_info_struct(write.png);
    // A null info covers failure of either creation, as info is only attempted when png exists.
    if (write.info == nullptr || !EncodePng(&write, &image, &layout)) {
        *error = write.error.empty() ? "cannot write " + path : write.error;
        return false;
    }
    return true;
}

bool WriteJpeg(const std::string& path, const SampleImage& image, int quality, bool adobeInverted, std::string* error,
               bool progressive) {
    JpegWrite write;
    write.file = std::fopen(path.c_str(), "wb");
    if (write.file == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    // jpeg_std_error fills the whole table, so error_exit is replaced after it. Creating the
    // encoder keeps err and client_data, which lets both be set here.
    write.encoder.err = jpeg_std_error(&write.errors);
    write.errors.error_exit = OnJpegError;
    write.encoder.client_data = &write;
    if (!EncodeJpeg(&write, &image, quality, adobeInverted, progressive)) {
        *error = write.error.empty() ? "cannot write " + path : write.error;
        return false;
    }
    return true;
}
