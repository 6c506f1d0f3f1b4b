// The TIFF reader: every page (directory) of a file, strips or tiles, with
// the sample layouts of scanned pages read natively and the rest through
// libtiff's RGBA interface.
//
// Native layouts (contiguous samples of 1, 2, 4, 8 or 16 bits):
//   bilevel   1-bit min-is-white or min-is-black         -> format 6 (inverted for min-is-white)
//   gray      2..16-bit gray, optional alpha             -> format 5
//   palette   1..8-bit palette                           -> format 8 with the colour map
//   rgb       RGB (also JPEG-in-TIFF YCbCr, as RGB), optional alpha -> format 3
//   cmyk      separated CMYK, optional alpha             -> format 3
// Anything else that libtiff can turn into RGBA (separate planes, YCbCr
// without JPEG, old-style JPEG, CIE L*a*b*) comes through TIFFReadRGBAImage.
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"
#include "host/decode/tiff_messages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

enum class Layout { Bilevel, Gray, Palette, Rgb, Cmyk, ViaRgba };

// What one directory holds, as far as decoding needs it.
struct PageFields {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1, photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    std::uint16_t inkSet = INKSET_CMYK;
    bool minIsWhite = false;
    int alphaSample = -1;      // index of the alpha sample in a pixel, or -1
    bool premultiplied = false;
    std::uint32_t resolution = 0;  // dpi, 0 when the file gives none
    Layout layout = Layout::ViaRgba;
};

// Sample index of a row of packed samples of bits bits, scaled to 8 bits.
inline std::uint8_t Sample8(const std::uint8_t* row, std::uint64_t index, std::uint32_t bits) {
    if (bits == 8) return row[index];
    if (bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);  // libtiff gives native byte order
        return Scale16To8(value);
    }
    return ScaleToByte(PackedSample(row, index, bits), bits);
}

std::uint32_t ResolutionOf(TIFF* tif) {
    float x = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 1) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE) return 0;
    return DotsPerInch(x, unit == RESUNIT_CENTIMETER);
}

bool IsAlpha(std::uint16_t extraSampleType) {
    return extraSampleType == EXTRASAMPLE_ASSOCALPHA || extraSampleType == EXTRASAMPLE_UNASSALPHA;
}

// Reads the fields and picks the layout; false with error for pixel types
// that neither path can read.
bool ReadFields(TIFF* tif, PageFields* page, std::string* error) {
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height) != 1) {
        *error = "the page has no image size";
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page->samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page->planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page->sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &page->inkSet);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page->photometric) != 1)
        page->photometric = page->samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    page->resolution = ResolutionOf(tif);

    // Scans carry at most colour, black and alpha samples; a pixel of more
    // would only make the rows huge for few pixels.
    constexpr std::uint32_t kMostSamplesPerPixel = 8;
    if (page->samplesPerPixel > kMostSamplesPerPixel) {
        *error = "unsupported pixel type: " + std::to_string(page->samplesPerPixel) + " samples per pixel";
        return false;
    }
    const std::uint32_t bits = page->bitsPerSample;
    const bool knownDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    if (!knownDepth) {
        *error = "unsupported pixel type: " + std::to_string(bits) + " bits per sample";
        return false;
    }
    if (page->sampleFormat != SAMPLEFORMAT_UINT && page->sampleFormat != SAMPLEFORMAT_VOID) {
        *error = "unsupported pixel type: samples that are not unsigned integers";
        return false;
    }
    // JPEG-in-TIFF stores YCbCr; libtiff's JPEG codec hands it over as RGB.
    if (page->compression == COMPRESSION_JPEG && page->photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        page->photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const std::uint32_t samples = page->samplesPerPixel;
    const std::uint32_t colourSamples = samples - std::min<std::uint32_t>(extraCount, samples);
    if (extraCount > 0 && extraTypes != nullptr && IsAlpha(extraTypes[0]) && colourSamples < samples) {
        page->alphaSample = static_cast<int>(colourSamples);
        page->premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const bool contiguous = page->planar == PLANARCONFIG_CONTIG || samples == 1;
    const bool oldJpeg = page->compression == COMPRESSION_OJPEG;
    page->layout = Layout::ViaRgba;
    if (contiguous && !oldJpeg) {
        switch (page->photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                page->minIsWhite = page->photometric == PHOTOMETRIC_MINISWHITE;
                if (colourSamples >= 1)
                    // Packed 1-bit rows only with one sample per pixel; the gray
                    // layout reads the first of several.
                    page->layout = bits == 1 && samples == 1 ? Layout::Bilevel : Layout::Gray;
                break;
            case PHOTOMETRIC_PALETTE:
                if (bits == 16) {
                    *error = "unsupported pixel type: 16-bit palette";
                    return false;
                }
                if (colourSamples >= 1) page->layout = Layout::Palette;
                break;
            case PHOTOMETRIC_RGB:
                if (colourSamples >= 3) page->layout = Layout::Rgb;
                break;
            case PHOTOMETRIC_SEPARATED:
                if (page->inkSet == INKSET_CMYK && colourSamples >= 4) page->layout = Layout::Cmyk;
                break;
            default: break;
        }
    }
    if (page->layout == Layout::ViaRgba) {
        char reason[1024] = "";
        if (TIFFRGBAImageOK(tif, reason) != 1) {
            *error = std::string("unsupported pixel type: ") + reason;
            return false;
        }
    }
    return true;
}

std::int32_t RecordFormat(Layout layout) {
    switch (layout) {
        case Layout::Bilevel: return kFormatBlackWhite;
        case Layout::Gray: return kFormatGray;
        case Layout::Palette: return kFormatIndexed;
        default: return kFormatRgb;
    }
}

// Turns one decoded row of the page into one record row.
void ConvertRow(const PageFields& page, const std::uint8_t* in, std::uint8_t* out) {
    const std::uint32_t bits = page.bitsPerSample;
    const std::uint32_t samples = page.samplesPerPixel;
    const std::uint64_t width = page.width;
    const bool alpha = page.alphaSample >= 0;
    auto sample = [&](std::uint64_t x, std::uint32_t s) { return Sample8(in, x * samples + s, bits); };
    auto overWhite = [&](std::uint8_t c, std::uint8_t a) {
        return page.premultiplied ? OverWhitePremultiplied(c, a) : OverWhite(c, a);
    };
    switch (page.layout) {
        case Layout::Bilevel: {
            const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
            if (page.minIsWhite) {
                for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
            } else {
                std::memcpy(out, in, bytes);
            }
            return;
        }
        case Layout::Gray:
            if (bits == 8 && samples == 1 && !page.minIsWhite) {
                std::memcpy(out, in, static_cast<std::size_t>(width));
                return;
            }
            for (std::uint64_t x = 0; x < width; ++x) {
                std::uint8_t level = sample(x, 0);
                if (page.minIsWhite) level = static_cast<std::uint8_t>(255 - level);
                out[x] = alpha ? overWhite(level, sample(x, static_cast<std::uint32_t>(page.alphaSample))) : level;
            }
            return;
        case Layout::Palette:
            if (bits == 8 && samples == 1) {
                std::memcpy(out, in, static_cast<std::size_t>(width));
                return;
            }
            for (std::uint64_t x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>(bits == 8 ? in[x * samples] : PackedSample(in, x * samples, bits));
            return;
        case Layout::Rgb:
            if (bits == 8 && samples == 3) {
                std::memcpy(out, in, static_cast<std::size_t>(width * 3));
                return;
            }
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint8_t a = alpha ? sample(x, static_cast<std::uint32_t>(page.alphaSample)) : 255;
                for (std::uint32_t c = 0; c < 3; ++c) out[3 * x + c] = alpha ? overWhite(sample(x, c), a) : sample(x, c);
            }
            return;
        case Layout::Cmyk:
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint8_t black = sample(x, 3);
                const std::uint8_t a = alpha ? sample(x, static_cast<std::uint32_t>(page.alphaSample)) : 255;
                for (std::uint32_t c = 0; c < 3; ++c) {
                    const std::uint8_t value = CmykToRgbByte(sample(x, c), black);
                    out[3 * x + c] = alpha ? overWhite(value, a) : value;
                }
            }
            return;
        case Layout::ViaRgba: return;
    }
}

// The colour map of a palette page. Old writers stored 8-bit values in the
// 16-bit entries; a map without a value above 255 is read that way.
bool ReadPalette(TIFF* tif, const PageFields& page, Palette* palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    const std::uint32_t count = 1u << page.bitsPerSample;
    bool sixteenBit = false;
    for (std::uint32_t i = 0; i < count; ++i) sixteenBit = sixteenBit || red[i] > 255 || green[i] > 255 || blue[i] > 255;
    auto byte = [sixteenBit](std::uint16_t v) { return sixteenBit ? Scale16To8(v) : static_cast<std::uint8_t>(v); };
    palette->count = count;
    for (std::uint32_t i = 0; i < count; ++i) *palette->Entry(i) = RgbTriple{byte(red[i]), byte(green[i]), byte(blue[i])};
    return true;
}

// Decodes the page's strips or tiles into record rows, one band of rows at
// a time. False with error on a decoding failure.
bool DecodeRows(TIFF* tif, const PageFields& page, const DecodeLimits& limits, BitmapData& record,
                TiffMessages& messages, std::string* error) {
    const tmsize_t scanlineBytes = TIFFScanlineSize(tif);
    if (scanlineBytes <= 0) {
        *error = messages.Reason("the page's rows have no size");
        return false;
    }
    const std::size_t scanline = static_cast<std::size_t>(scanlineBytes);
    auto emit = [&](const std::uint8_t* band, std::uint32_t firstRow, std::uint32_t rows) {
        for (std::uint32_t r = 0; r < rows; ++r)
            ConvertRow(page, band + std::size_t{r} * scanline, record.pixels + std::size_t{firstRow + r} * record.stride);
    };
    if (TIFFIsTiled(tif)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tif);
        const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || tileRowBytes <= 0 ||
            std::uint64_t{tileWidth} * tileHeight > std::max<std::uint64_t>(limits.maxPixels, 1 << 20)) {
            *error = messages.Reason("the page's tiles are unusable");
            return false;
        }
        const std::uint32_t bandRows = std::min(tileHeight, page.height);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
        std::vector<std::uint8_t> band(std::size_t{bandRows} * scanline);
        const std::uint64_t bitsPerPixel = std::uint64_t{page.bitsPerSample} * page.samplesPerPixel;
        for (std::uint32_t y = 0; y < page.height; y += tileHeight) {
            const std::uint32_t rows = std::min(tileHeight, page.height - y);
            for (std::uint32_t x = 0; x < page.width; x += tileWidth) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) {
                    *error = messages.Reason("a tile cannot be decoded");
                    return false;
                }
                const std::size_t offset = static_cast<std::size_t>(x * bitsPerPixel / 8);
                const std::size_t bytes = std::min(static_cast<std::size_t>(tileRowBytes), scanline - offset);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(band.data() + std::size_t{r} * scanline + offset,
                                tile.data() + std::size_t{r} * static_cast<std::size_t>(tileRowBytes), bytes);
            }
            emit(band.data(), y, rows);
        }
        return true;
    }
    std::uint32_t rowsPerStrip = page.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, page.height));
    std::vector<std::uint8_t> strip(std::size_t{rowsPerStrip} * scanline);
    for (std::uint32_t y = 0; y < page.height; y += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, page.height - y);
        const tmsize_t wanted = static_cast<tmsize_t>(std::size_t{rows} * scanline);
        const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), wanted);
        if (got < wanted || !messages.firstError.empty()) {
            *error = messages.Reason("the page's data is truncated");
            return false;
        }
        emit(strip.data(), y, rows);
    }
    return true;
}

// Decodes the page through libtiff's RGBA interface into an RGB record.
bool DecodeViaRgba(TIFF* tif, const PageFields& page, BitmapData& record, TiffMessages& messages,
                   std::string* error) {
    std::vector<std::uint32_t> raster(std::size_t{page.width} * page.height);
    // Stop at the first damaged strip or tile: a page with holes is an error,
    // as on the other paths.
    if (TIFFReadRGBAImageOriented(tif, page.width, page.height, raster.data(), ORIENTATION_TOPLEFT, 1) != 1 ||
        !messages.firstError.empty()) {
        *error = messages.Reason("the page cannot be decoded");
        return false;
    }
    for (std::uint32_t y = 0; y < page.height; ++y) {
        const std::uint32_t* in = raster.data() + std::size_t{y} * page.width;
        std::uint8_t* out = record.pixels + std::size_t{y} * record.stride;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            // The RGBA interface gives premultiplied alpha.
            const auto alpha = static_cast<std::uint8_t>(TIFFGetA(in[x]));
            out[3 * x] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetR(in[x])), alpha);
            out[3 * x + 1] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetG(in[x])), alpha);
            out[3 * x + 2] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetB(in[x])), alpha);
        }
    }
    return true;
}

class TiffFile final : public ScanFile {
public:
    // brokenChain: why the directory after the last of pages cannot be
    // read, or "" when the file ends properly after it.
    TiffFile(TIFF* tif, TIFFOpenOptions* options, std::unique_ptr<TiffMessages> messages, std::uint32_t pages,
             std::string brokenChain, const DecodeLimits& limits)
        : tif_(tif), options_(options), messages_(std::move(messages)), pages_(pages),
          brokenChain_(std::move(brokenChain)), limits_(limits) {}
    ~TiffFile() override {
        TIFFClose(tif_);
        TIFFOpenOptionsFree(options_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    // A page whose directory is announced but cannot be read counts too, so
    // that it is reported rather than lost.
    std::uint32_t PageCount() const override { return pages_ + (brokenChain_.empty() ? 0 : 1); }

    PageResult ReadPage(std::uint32_t index) override {
        PageResult result;
        if (index >= pages_) {
            result.error = "cannot read the page: " + brokenChain_;
            result.fileUnusable = true;
            return result;
        }
        messages_->Clear();
        if (TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) != 1) {
            result.error = "cannot read the page: " + messages_->Reason("its directory is damaged");
            result.fileUnusable = true;
            return result;
        }
        messages_->Clear();  // complaints about tags that reading survived
        PageFields page;
        if (!ReadFields(tif_, &page, &result.error)) return result;
        PageRecord record = NewPageRecord(RecordFormat(page.layout), page.width, page.height, page.resolution,
                                          limits_, &result.error);
        if (record == nullptr) return result;
        if (page.layout == Layout::Palette && !ReadPalette(tif_, page, &record->palette)) {
            result.error = "the palette page has no colour map";
            return result;
        }
        return RunDecode(
            [&] {
                return page.layout == Layout::ViaRgba
                           ? DecodeViaRgba(tif_, page, *record, *messages_, &result.error)
                           : DecodeRows(tif_, page, limits_, *record, *messages_, &result.error);
            },
            record, result.error, "the page cannot be decoded");
    }

private:
    TIFF* tif_;
    TIFFOpenOptions* options_;
    std::unique_ptr<TiffMessages> messages_;
    std::uint32_t pages_;
    std::string brokenChain_;
    DecodeLimits limits_;
};

}  // namespace

OpenResult OpenTiffFile(const std::string& path, const DecodeLimits& limits) {
    OpenResult result;
    auto messages = std::make_unique<TiffMessages>();
    TIFFOpenOptions* options = TiffMessages::NewOptions(messages.get());
    if (options == nullptr) {
        result.error = "out of memory";
        return result;
    }
    // No single allocation beyond what the largest page allowed could need
    // (16-bit RGBA samples: 8 bytes a pixel), so a lying header cannot make
    // libtiff take all memory.
    const std::uint64_t largest = std::min<std::uint64_t>(
        limits.maxPixels, std::numeric_limits<std::uint64_t>::max() / 16);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>(
                     std::max<std::uint64_t>(largest * 8, 64u << 20),
                     static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))));
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    if (tif == nullptr) {
        result.error = "not a readable TIFF file: " + messages->Reason("damaged header");
        TIFFOpenOptionsFree(options);
        return result;
    }
    messages->Clear();
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    // Counting stops at a directory it cannot read; libtiff says why.
    std::string brokenChain = messages->firstError;
    if (pages == 0) {
        result.error = "the TIFF file has no pages";
        TIFFClose(tif);
        TIFFOpenOptionsFree(options);
        return result;
    }
    result.file = std::make_unique<TiffFile>(tif, options, std::move(messages), pages, std::move(brokenChain), limits);
    return result;
}
