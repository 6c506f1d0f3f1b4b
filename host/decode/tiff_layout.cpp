// ReadFields, the sample conversions and the colour map of TIFF pages.
#include "host/decode/tiff_layout.h"

#include "host/decode/page_record.h"
#include "host/decode/sample_conversion.h"

#include <algorithm>
#include <cstring>

namespace blankpage::decode {

namespace {

// Sample index of a row of packed samples of bits bits, scaled to 8 bits.
inline std::uint8_t Sample8(const std::uint8_t* row, std::uint64_t index, std::uint32_t bits) {
    if (bits == 8) return row[index];
    if (bits == 16) {
        // Copied instead of read through a cast pointer, because the row need not be aligned for
        // 16-bit access.
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);  // libtiff gives native byte order
        return Scale16To8(value);
    }
    // Depths 1, 2 and 4: a 4-bit sample 9 becomes (9 * 255 + 7) / 15 = 153.
    return ScaleToByte(PackedSample(row, index, bits), bits);
}

std::uint32_t ResolutionOf(TIFF* tif) {
    float x = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 1) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Without a unit the values give only the ratio of the sides, so the page counts as having no
    // resolution, which 0 stands for.
    if (unit == RESUNIT_NONE) return 0;
    return DotsPerInch(x, unit == RESUNIT_CENTIMETER);
}

bool IsAlpha(std::uint16_t extraSampleType) {
    return extraSampleType == EXTRASAMPLE_ASSOCALPHA || extraSampleType == EXTRASAMPLE_UNASSALPHA;
}

}  // namespace

// Reads the tags of the current directory, refuses what the converters cannot handle, then picks
// the layout that the other functions here switch on. It can also change the JPEG colour mode of
// tif, so it has to run before the page's pixels are decoded.
page::Status ReadFields(TIFF* tif, PageFields* page) {
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height) != 1)
        return page::Status(page::Failure::Input, "the page has no image size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page->samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page->planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page->sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &page->inkSet);
    // This tag has no default in libtiff, so a page without it is taken as RGB from three samples
    // up, else as gray with 0 black.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page->photometric) != 1)
        page->photometric = page->samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    page->resolution = ResolutionOf(tif);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page->orientation);

    // Scans carry at most colour, black and alpha samples; a pixel of more
    // would only make the rows huge for few pixels.
    constexpr std::uint32_t kMostSamplesPerPixel = 8;
    if (page->samplesPerPixel > kMostSamplesPerPixel)
        return page::Status(page::Failure::Input,
                            "unsupported pixel type: " + std::to_string(page->samplesPerPixel) + " samples per pixel");
    const std::uint32_t bits = page->bitsPerSample;
    // The depths Sample8 can read: 1, 2 and 4 through PackedSample, 8 and 16 directly.
    const bool knownDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    if (!knownDepth)
        return page::Status(page::Failure::Input,
                            "unsupported pixel type: " + std::to_string(bits) + " bits per sample");
    if (page->sampleFormat != SAMPLEFORMAT_UINT && page->sampleFormat != SAMPLEFORMAT_VOID)
        return page::Status(page::Failure::Input, "unsupported pixel type: samples that are not unsigned integers");
    // JPEG-in-TIFF stores YCbCr; libtiff's JPEG codec hands it over as RGB.
    if (page->compression == COMPRESSION_JPEG && page->photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Recorded as RGB to match what the codec will now deliver; left as YCbCr, the page would
        // fall to ViaRgba below.
        page->photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const std::uint32_t samples = page->samplesPerPixel;
    // The clamp keeps the subtraction from wrapping when more extra samples are declared than a
    // pixel has. Four samples with one extra leave 3 colour samples, and the alpha then has index
    // 3.
    const std::uint32_t colourSamples = samples - std::min<std::uint32_t>(extraCount, samples);
    // Only the first extra sample can serve as alpha; it lies directly after the colour samples.
    // Further extras are ignored.
    if (extraCount > 0 && extraTypes != nullptr && IsAlpha(extraTypes[0]) && colourSamples < samples) {
        page->alphaSample = static_cast<int>(colourSamples);
        page->premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    // With one sample per pixel, separate planes and contiguous samples store the same bytes.
    const bool contiguous = page->planar == PLANARCONFIG_CONTIG || samples == 1;
    const bool oldJpeg = page->compression == COMPRESSION_OJPEG;
    // The fallback for whatever the switch does not claim: separate planes, old-style JPEG, other
    // colour spaces, or too few colour samples. Such pages depend on libtiff's RGBA interface.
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
                // A record's palette index is one byte, which cannot hold a 16-bit index.
                if (bits == 16) return page::Status(page::Failure::Input, "unsupported pixel type: 16-bit palette");
                if (colourSamples >= 1) page->layout = Layout::Palette;
                break;
            case PHOTOMETRIC_RGB:
                // The converter reads samples 0 to 2 unconditionally, so a pixel with fewer colour
                // samples must not get this layout.
                if (colourSamples >= 3) page->layout = Layout::Rgb;
                break;
            case PHOTOMETRIC_SEPARATED:
                // Sample 3 is read as black, hence at least four colour samples and the CMYK ink
                // set; other inks stay with ViaRgba.
                if (page->inkSet == INKSET_CMYK && colourSamples >= 4) page->layout = Layout::Cmyk;
                break;
            default: break;
        }
    }
    if (page->layout == Layout::ViaRgba) {
        char reason[1024] = "";
        // Asked here so that a page libtiff cannot convert fails with its reason before any pixels
        // are decoded.
        if (TIFFRGBAImageOK(tif, reason) != 1)
            return page::Status(page::Failure::Input, std::string("unsupported pixel type: ") + reason);
    }
    return {};
}

std::int32_t RecordFormat(Layout layout) {
    switch (layout) {
        case Layout::Bilevel: return kFormatBlackWhite;
        case Layout::Gray: return kFormatGray;
        case Layout::Palette: return kFormatIndexed;
        // Rgb, Cmyk and ViaRgba pages all end as 24-bit RGB.
        default: return kFormatRgb;
    }
}

// True when a decoded scanline already has the record's bytes, one for one, and needs no
// ConvertPixels. The length must match exactly: 10 bilevel pixels take 2 bytes, 10 RGB pixels 30.
// A min-is-white page still qualifies, since InvertInPlace can flip its row afterwards.
bool DecodesInPlace(const PageFields& page, std::uint64_t scanlineBytes) {
    const std::uint64_t width = page.width;
    switch (page.layout) {
        case Layout::Bilevel: return scanlineBytes == (width + 7) / 8;
        case Layout::Gray:
        case Layout::Palette: return page.bitsPerSample == 8 && page.samplesPerPixel == 1 && scanlineBytes == width;
        case Layout::Rgb: return page.bitsPerSample == 8 && page.samplesPerPixel == 3 && scanlineBytes == 3 * width;
        default: return false;
    }
}

void InvertInPlace(const PageFields& page, std::uint8_t* row, std::size_t rowBytes) {
    if (!page.minIsWhite || (page.layout != Layout::Bilevel && page.layout != Layout::Gray)) return;
    // The complement serves both layouts: it flips eight bilevel pixels at once, and for a gray
    // byte equals 255 minus the value, so 200 becomes 55. Padding bits at a row's end flip too.
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
}

// Converts count pixels, read from the start of in, to pixel x0 onwards of the record row that
// starts at out. A tile at column 256 of an RGB page therefore lands at byte 768. Where the stored
// form equals the record's, the bytes are copied; otherwise each sample goes through Sample8 or
// PackedSample.
void ConvertPixels(const PageFields& page, const std::uint8_t* in, std::uint8_t* out, std::uint32_t x0,
                   std::uint32_t count) {
    const std::uint32_t bits = page.bitsPerSample;
    const std::uint32_t samples = page.samplesPerPixel;
    const bool alpha = page.alphaSample >= 0;
    auto sample = [&](std::uint64_t x, std::uint32_t s) { return Sample8(in, x * samples + s, bits); };
    auto overWhite = [&](std::uint8_t c, std::uint8_t a) {
        return page.premultiplied ? OverWhitePremultiplied(c, a) : OverWhite(c, a);
    };
    switch (page.layout) {
        case Layout::Bilevel: {
            if (x0 % 8 != 0) {  // tiles of a width that is no multiple of 8: bit by bit
                for (std::uint32_t x = 0; x < count; ++x) {
                    // A set bit is white in the record, so on a min-is-white page a stored 0
                    // becomes 1.
                    const bool set = (PackedSample(in, x, 1) != 0) != page.minIsWhite;
                    const std::uint64_t bit = std::uint64_t{x0} + x;
                    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
                    // Changes one bit and keeps the rest, as the byte may hold pixels of the tile
                    // to the left. With x0 = 12 the first pixel goes to byte 1 under mask 0x08.
                    out[bit >> 3] = static_cast<std::uint8_t>(set ? out[bit >> 3] | mask : out[bit >> 3] & ~mask);
                }
                return;
            }
            // Whole bytes are written, so up to 7 bits past the last pixel change as well: 12
            // pixels write 16 bits. A neighbour to the right sharing that byte has to be converted
            // after this one.
            const std::size_t bytes = (std::size_t{count} + 7) / 8;
            std::uint8_t* target = out + x0 / 8;
            if (page.minIsWhite) {
                for (std::size_t i = 0; i < bytes; ++i) target[i] = static_cast<std::uint8_t>(~in[i]);
            } else {
                std::memcpy(target, in, bytes);
            }
            return;
        }
        case Layout::Gray:
            out += x0;
            if (bits == 8 && samples == 1 && !page.minIsWhite) {
                std::memcpy(out, in, count);
                return;
            }
            for (std::uint32_t x = 0; x < count; ++x) {
                std::uint8_t level = sample(x, 0);
                // Inverted before the alpha step, because compositing takes 255 as white.
                if (page.minIsWhite) level = static_cast<std::uint8_t>(255 - level);
                out[x] = alpha ? overWhite(level, sample(x, static_cast<std::uint32_t>(page.alphaSample))) : level;
            }
            return;
        case Layout::Palette:
            out += x0;
            if (bits == 8 && samples == 1) {
                std::memcpy(out, in, count);
                return;
            }
            // Indexes are not scaled as gray samples are: ScaleToByte would turn the 4-bit index 3
            // into 51, a different palette entry. Only the first sample of a pixel is used, so
            // alpha has no effect here.
            for (std::uint32_t x = 0; x < count; ++x)
                out[x] = static_cast<std::uint8_t>(bits == 8 ? in[std::size_t{x} * samples]
                                                             : PackedSample(in, std::uint64_t{x} * samples, bits));
            return;
        case Layout::Rgb:
            out += std::size_t{x0} * 3;
            if (bits == 8 && samples == 3) {
                std::memcpy(out, in, std::size_t{count} * 3);
                return;
            }
            for (std::uint32_t x = 0; x < count; ++x) {
                const std::uint8_t a = alpha ? sample(x, static_cast<std::uint32_t>(page.alphaSample)) : 255;
                for (std::uint32_t c = 0; c < 3; ++c)
                    out[3 * std::size_t{x} + c] = alpha ? overWhite(sample(x, c), a) : sample(x, c);
            }
            return;
        case Layout::Cmyk:
            out += std::size_t{x0} * 3;
            for (std::uint32_t x = 0; x < count; ++x) {
                const std::uint8_t black = sample(x, 3);
                const std::uint8_t a = alpha ? sample(x, static_cast<std::uint32_t>(page.alphaSample)) : 255;
                for (std::uint32_t c = 0; c < 3; ++c) {
                    // Ink and black each darken the result: no ink with black 55 gives 200, and
                    // full ink gives 0 whatever the black.
                    const std::uint8_t value = CmykToRgbByte(sample(x, c), black);
                    out[3 * std::size_t{x} + c] = alpha ? overWhite(value, a) : value;
                }
            }
            return;
        // Nothing is written for these pages; out keeps what it held.
        case Layout::ViaRgba: return;
    }
}

bool ReadPalette(TIFF* tif, const PageFields& page, Palette* palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    // ReadFields refuses 16-bit palettes, so this is at most 256 entries.
    const std::uint32_t count = 1u << page.bitsPerSample;
    // Some files store 8-bit colours in the 16-bit map. If no entry exceeds 255 the values are
    // kept as they are, since Scale16To8 would turn 255 into 1, nearly black. A single larger
    // value makes the whole map 16-bit.
    bool sixteenBit = false;
    for (std::uint32_t i = 0; i < count; ++i)
        sixteenBit = sixteenBit || red[i] > 255 || green[i] > 255 || blue[i] > 255;
    auto byte = [sixteenBit](std::uint16_t v) { return sixteenBit ? Scale16To8(v) : static_cast<std::uint8_t>(v); };
    palette->count = count;
    for (std::uint32_t i = 0; i < count; ++i)
        *palette->Entry(i) = RgbTriple{byte(red[i]), byte(green[i]), byte(blue[i])};
    return true;
}

// Gives the turn still needed to show the decoded rows upright. Pages converted here keep their
// stored order and need the full orientation turn; ViaRgba rows have already been partly turned by
// libtiff.
page::PageTurn ShownTurn(const PageFields& page) {
    const page::PageTurn shown = page::TiffOrientationTurn(page.orientation);
    if (page.layout != Layout::ViaRgba) return shown;
    page::PageTurn flipped;  // what the RGBA interface did to the rows as stored
    switch (page.orientation) {
        // The interface flips rows and columns but does not swap them, so each quarter-turned
        // orientation shares the case of the upright one with the same flip.
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_RIGHTTOP: flipped = page::PageTurn{true, 0}; break;
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_RIGHTBOT: flipped = page::Clockwise(2); break;
        case ORIENTATION_BOTLEFT:
        // A mirror with a half turn amounts to a top-to-bottom flip.
        case ORIENTATION_LEFTBOT: flipped = page::PageTurn{true, 2}; break;
        default: break;
    }
    // Undoes libtiff's flip, then applies the full turn. For a bottom-right page both are a half
    // turn, so nothing is left to do.
    return flipped.Inverse().Then(shown);
}

}  // namespace blankpage::decode
