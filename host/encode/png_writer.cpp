// EncodePng and WritePng through the libpng adapter, writing into memory.
#include "host/encode/png_writer.h"

#include "host/codec/png_adapter.h"

#include <cmath>
#include <cstdio>

namespace blankpage::encode {

page::Status EncodePng(const PngImage& image, std::string* png) {
    png->clear();
    png_color colours[256];
    codec::PngHeader header;
    header.width = image.width;
    header.height = image.height;
    if (image.kind == PngImage::Kind::Rgb) header.colourType = PNG_COLOR_TYPE_RGB;
    if (image.kind == PngImage::Kind::Palette) {
        if (image.paletteSize == 0 || image.paletteSize > 256 || image.palette == nullptr)
            return OutputError("a palette of " + std::to_string(image.paletteSize) + " colours");
        for (std::size_t i = 0; i < image.paletteSize; ++i)
            colours[i] = png_color{image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
        header.colourType = PNG_COLOR_TYPE_PALETTE;
        header.palette = colours;
        header.paletteSize = static_cast<int>(image.paletteSize);
    }
    header.compressionLevel = 1;
    if (header.palette != nullptr) {
        // An indexed picture repeats rows (the tiles' areas run down the
        // page): the Up filter makes a repeated row zeros, and zlib's runs
        // pack them, at less time than its level 1 and to fewer bytes. Its
        // indexes are below the palette by PngImage's contract: libpng's
        // scan of every pixel for one past it is skipped.
        header.filters = PNG_FILTER_UP;
        header.compressionStrategy = Z_RLE;
        header.checkIndexes = false;
    } else {
        header.filters = PNG_FILTER_SUB;
    }
    if (image.resolution != 0) header.pixelsPerMetre = static_cast<png_uint_32>(std::lround(image.resolution / 0.0254));
    codec::PngMessages messages;
    codec::PngEncoder encoder(png, messages);
    if (!encoder.Created()) return page::Status(page::Failure::OutOfMemory, "out of memory");
    bool encoded = encoder.WriteHeader(header);
    for (std::uint32_t y = 0; encoded && y < image.height; ++y)
        encoded = encoder.WriteRow(image.pixels + image.strideBytes * y);
    if (!encoded || !encoder.WriteEnd()) {
        png->clear();
        return OutputError(messages.error.empty() ? "cannot write the image" : messages.error);
    }
    return {};
}

page::Status WritePng(const std::string& path, const PngImage& image) {
    std::string bytes;
    page::Status encoded = EncodePng(image, &bytes);
    if (!encoded.ok()) return encoded;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return OutputError("cannot create the file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) return OutputError("cannot complete the file");
    return {};
}

}  // namespace blankpage::encode
