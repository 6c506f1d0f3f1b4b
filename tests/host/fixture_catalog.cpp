// The variant table and the per-pixel reference of the decoders.
#include "fixture_catalog.h"

#include <random>

namespace {

// PNG colour types and TIFF codes, spelled out for the table.
constexpr int kPngGray = 0, kPngRgb = 2, kPngPalette = 3, kPngGrayAlpha = 4, kPngRgba = 6;
// Min-is-white is 0, the same number Png and Jpeg store as photometric for want of a real one, so
// a test of photometric has to test the file kind first.
constexpr std::uint16_t kMinIsWhite = 0, kMinIsBlack = 1, kRgb = 2, kPalette = 3, kSeparated = 5;
// JPEG is the one lossy code here, and Tiff derives the lossless flag from it.
constexpr std::uint16_t kNone = 1, kG3 = 3, kG4 = 4, kLzw = 5, kJpeg = 7, kDeflate = 8, kPackBits = 32773;
// Both codes are non-zero, since an extraSample of 0 stands for a page without an alpha channel.
constexpr std::uint16_t kAssociated = 1, kUnassociated = 2;

// The largest sample of a depth: 1 for 1 bit, 15 for 4 bits, 65535 for 16 bits. The depth must
// stay below 32, the width of the shifted value.
std::uint32_t Top(std::uint32_t bits) { return (1u << bits) - 1; }

// A palette: entry 0 white, entry 1 black, the rest a spread of colours.
std::vector<Colour16> TiffPalette(std::uint32_t bits) {
    // One entry for each value a sample can take, so no index of that depth falls outside: 4 bits
    // give 16 entries.
    std::vector<Colour16> palette(std::size_t{1} << bits);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // 37 is odd, so i * 37 modulo 256 differs for each of up to 256 entries, and no two
        // entries computed here share a red. Entry 2 gets v = 74 and the 8-bit colour 74, 181,
        // 222.
        const auto v = static_cast<std::uint16_t>(i * 37 % 256);
        // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 255 becomes
        // 65535 and 74 becomes 19018. Shifting right by 8, or Scale from 16 bits, gives exactly
        // the same byte back.
        palette[i] = Colour16{static_cast<std::uint16_t>(v * 257), static_cast<std::uint16_t>((255 - v) * 257),
                              static_cast<std::uint16_t>((v * 3 % 256) * 257)};
    }
    // Set after the loop, which also fills these two entries. PaperAndInk relies on index 0 being
    // white and index 1 being black.
    palette[0] = Colour16{65535, 65535, 65535};
    if (palette.size() > 1) palette[1] = Colour16{0, 0, 0};
    return palette;
}

// The TIFF palette reduced to bytes, so an index has the same 8-bit colour in both kinds of file.
// The byte sits in the low half of each Colour16, and ExpectedRecord therefore reads PNG entries
// without scaling.
std::vector<Colour16> PngPalette(std::uint32_t bits) {
    std::vector<Colour16> palette = TiffPalette(bits);
    for (Colour16& c : palette)
        c = Colour16{static_cast<std::uint16_t>(c.red >> 8), static_cast<std::uint16_t>(c.green >> 8),
                     static_cast<std::uint16_t>(c.blue >> 8)};
    return palette;
}

// The record format is passed in, not derived, so the table states by hand what the host must
// produce.
Variant Tiff(std::string name, std::uint32_t channels, std::uint32_t bits, std::uint16_t photometric,
             std::uint16_t compression, std::int32_t format, std::uint16_t extra = 0, bool tiled = false) {
    // The values are matched to the fields of Variant by position, so a change to the order there
    // must be repeated here and in Png and Jpeg.
    Variant v{std::move(name), FileKind::Tiff, channels,    bits,  photometric, compression,
              extra,           tiled,          PngLayout{}, false, format,      compression != kJpeg};
    return v;
}

// Interlacing changes how the file is written but not the expected pixels, which is why it goes
// into the layout alone.
Variant Png(std::string name, int colourType, std::uint32_t bits, std::int32_t format, bool interlaced = false) {
    PngLayout layout;
    layout.colourType = colourType;
    layout.interlaced = interlaced;
    // Samples per pixel follow from the colour type. A palette image has one, its index, and so
    // does plain gray.
    const std::uint32_t channels = colourType == kPngRgb         ? 3
                                   : colourType == kPngGrayAlpha ? 2
                                   : colourType == kPngRgba      ? 4
                                                                 : 1;
    // The palette's size also bounds the indexes RandomPage draws, so it has to be filled before
    // the variant is used.
    if (colourType == kPngPalette) layout.palette = PngPalette(bits);
    return Variant{std::move(name), FileKind::Png, channels, bits, 0, 0, 0, false, layout, false, format, true};
}

// Samples are 8 bits deep, and lossless is false because JPEG returns values near the written
// ones, not equal to them.
Variant Jpeg(std::string name, std::uint32_t channels, bool adobe, std::int32_t format) {
    return Variant{std::move(name), FileKind::Jpeg, channels, 8, 0, 0, 0, false, PngLayout{}, adobe, format, false};
}

// The format column carries the rule for the result: 1-bit gray becomes black-white, deeper gray
// stays gray with or without alpha, a palette stays indexed, and RGB and CMYK become RGB.
std::vector<Variant> MakeVariants() {
    std::vector<Variant> v = {
        Tiff("tiff-bw-g3-miniswhite", 1, 1, kMinIsWhite, kG3, kFormatBlackWhite),
        Tiff("tiff-bw-g4-miniswhite", 1, 1, kMinIsWhite, kG4, kFormatBlackWhite),
        Tiff("tiff-bw-g4-minisblack", 1, 1, kMinIsBlack, kG4, kFormatBlackWhite),
        Tiff("tiff-bw-lzw-minisblack", 1, 1, kMinIsBlack, kLzw, kFormatBlackWhite),
        Tiff("tiff-bw-packbits-miniswhite", 1, 1, kMinIsWhite, kPackBits, kFormatBlackWhite),
        Tiff("tiff-bw-deflate-tiled", 1, 1, kMinIsWhite, kDeflate, kFormatBlackWhite, 0, true),
        Tiff("tiff-gray2-lzw", 1, 2, kMinIsBlack, kLzw, kFormatGray),
        Tiff("tiff-gray4-deflate-miniswhite", 1, 4, kMinIsWhite, kDeflate, kFormatGray),
        Tiff("tiff-gray8-packbits", 1, 8, kMinIsBlack, kPackBits, kFormatGray),
        Tiff("tiff-gray8-miniswhite-none", 1, 8, kMinIsWhite, kNone, kFormatGray),
        Tiff("tiff-gray16-none", 1, 16, kMinIsBlack, kNone, kFormatGray),
        Tiff("tiff-gray8-alpha-lzw", 2, 8, kMinIsBlack, kLzw, kFormatGray, kUnassociated),
        Tiff("tiff-gray8-jpeg", 1, 8, kMinIsBlack, kJpeg, kFormatGray),
        Tiff("tiff-palette2-lzw", 1, 2, kPalette, kLzw, kFormatIndexed),
        Tiff("tiff-palette4-packbits", 1, 4, kPalette, kPackBits, kFormatIndexed),
        Tiff("tiff-palette8-deflate", 1, 8, kPalette, kDeflate, kFormatIndexed),
        Tiff("tiff-rgb8-lzw", 3, 8, kRgb, kLzw, kFormatRgb),
        Tiff("tiff-rgb8-tiled-deflate", 3, 8, kRgb, kDeflate, kFormatRgb, 0, true),
        Tiff("tiff-rgb8-jpeg", 3, 8, kRgb, kJpeg, kFormatRgb),
        Tiff("tiff-rgb16-deflate", 3, 16, kRgb, kDeflate, kFormatRgb),
        Tiff("tiff-rgba8-unassociated", 4, 8, kRgb, kLzw, kFormatRgb, kUnassociated),
        Tiff("tiff-rgba8-associated", 4, 8, kRgb, kDeflate, kFormatRgb, kAssociated),
        Tiff("tiff-cmyk8-lzw", 4, 8, kSeparated, kLzw, kFormatRgb),
        Tiff("tiff-cmyk16-none", 4, 16, kSeparated, kNone, kFormatRgb),
        Png("png-gray1", kPngGray, 1, kFormatBlackWhite),
        Png("png-gray2", kPngGray, 2, kFormatGray),
        Png("png-gray4", kPngGray, 4, kFormatGray),
        Png("png-gray8", kPngGray, 8, kFormatGray),
        Png("png-gray16", kPngGray, 16, kFormatGray),
        Png("png-gray8-interlaced", kPngGray, 8, kFormatGray, true),
        Png("png-gray-alpha8", kPngGrayAlpha, 8, kFormatGray),
        Png("png-gray-alpha16", kPngGrayAlpha, 16, kFormatGray),
        Png("png-rgb8", kPngRgb, 8, kFormatRgb),
        Png("png-rgb16", kPngRgb, 16, kFormatRgb),
        Png("png-rgb8-interlaced", kPngRgb, 8, kFormatRgb, true),
        Png("png-rgba8", kPngRgba, 8, kFormatRgb),
        Png("png-rgba16-interlaced", kPngRgba, 16, kFormatRgb, true),
        Png("png-palette1", kPngPalette, 1, kFormatIndexed),
        Png("png-palette2", kPngPalette, 2, kFormatIndexed),
        Png("png-palette4", kPngPalette, 4, kFormatIndexed),
        Png("png-palette8", kPngPalette, 8, kFormatIndexed),
        Jpeg("jpeg-gray", 1, false, kFormatGray),
        Jpeg("jpeg-rgb", 3, false, kFormatRgb),
        Jpeg("jpeg-cmyk", 4, false, kFormatRgb),
        Jpeg("jpeg-cmyk-adobe", 4, true, kFormatRgb),
    };
    // Transparency from tRNS: a gray level, and palette entries.
    Variant grayKey = Png("png-gray8-trns", kPngGray, 8, kFormatGray);
    // A pixel of exactly 77 counts as transparent and must come out as white, 255. PaperPage
    // writes 0 and 255 at this depth and so never meets the key, while RandomPage plants it in
    // every third sample.
    grayKey.png.grayTransparent = 77;
    v.push_back(grayKey);
    // Declared RGB, unlike the palette variants above: an entry blended with white is a new
    // colour, so ExpectedRecord must compute pixels and not copy indexes.
    Variant paletteAlpha = Png("png-palette4-trns", kPngPalette, 4, kFormatRgb);
    // Alpha for entries 0 to 4; the other eleven count as opaque. Paper and ink, entries 0 and 1,
    // stay opaque so that PaperPage keeps its look. Entry 2 turns white, and the red of entry 3,
    // 111 at alpha 128, turns into 183.
    paletteAlpha.png.paletteAlpha = {255, 255, 0, 128, 64};
    v.push_back(paletteAlpha);
    return v;
}

// The two kinds mark a palette in different fields, and each field means something only for its
// own kind.
bool IsPalette(const Variant& v) {
    return (v.kind == FileKind::Tiff && v.photometric == kPalette) ||
           (v.kind == FileKind::Png && v.png.colourType == kPngPalette);
}
// JPEG has no photometric here, so four channels are what tells CMYK.
bool IsCmyk(const Variant& v) {
    return (v.kind == FileKind::Tiff && v.photometric == kSeparated) || (v.kind == FileKind::Jpeg && v.channels == 4);
}
// Without the test of the kind, PNG and JPEG variants would pass as min-is-white through their
// photometric of 0 and be inverted.
bool MinIsWhite(const Variant& v) { return v.kind == FileKind::Tiff && v.photometric == kMinIsWhite; }
// Counts alpha stored as a sample of its own, which is then the last channel. Transparency from
// tRNS adds no channel and is not reported here.
bool HasAlphaChannel(const Variant& v) {
    return (v.kind == FileKind::Tiff && v.extraSample != 0) ||
           (v.kind == FileKind::Png && (v.png.colourType == kPngGrayAlpha || v.png.colourType == kPngRgba));
}
// The channels left without alpha: 3 of 4 for RGBA, 1 of 2 for gray with alpha, but 4 of 4 for
// CMYK, whose extraSample is 0.
std::uint32_t ColourChannels(const Variant& v) { return HasAlphaChannel(v) ? v.channels - 1 : v.channels; }

// The sample values of white and black in the variant's terms.
void PaperAndInk(const Variant& v, std::vector<std::uint16_t>* paper, std::vector<std::uint16_t>* ink) {
    const std::uint16_t top = static_cast<std::uint16_t>(Top(v.bits));
    paper->assign(v.channels, 0);
    ink->assign(v.channels, 0);
    // Stops before the alpha channel, which is set after the loop.
    for (std::uint32_t c = 0; c < ColourChannels(v); ++c) {
        // Palette samples are indexes, 0 for white and 1 for black. CMYK samples are amounts of
        // ink, so paper has none and black is full K alone: 0, 0, 0, 65535 at 16 bits. The order
        // matters, as the last branch takes whatever the tests before it left.
        if (IsPalette(v)) {
            (*paper)[c] = 0, (*ink)[c] = 1;
        } else if (IsCmyk(v)) {
            (*paper)[c] = 0, (*ink)[c] = c == 3 ? top : 0;
        } else if (MinIsWhite(v)) {
            (*paper)[c] = 0, (*ink)[c] = top;
        } else {
            (*paper)[c] = top, (*ink)[c] = 0;
        }
    }
    // Paper and ink are both opaque. With full alpha, associated and unassociated samples describe
    // the same colour.
    if (HasAlphaChannel(v)) (*paper)[v.channels - 1] = (*ink)[v.channels - 1] = top;
}

// Maps a sample to 0..255, rounded to nearest by adding half the divisor: at 2 bits, 1 gives (255
// + 1) / 3 = 85.
std::uint8_t Scale(std::uint32_t value, std::uint32_t bits) {
    // The largest sum is 65535 * 255 + 32767 = 16744192, well within 32 bits.
    if (bits == 16) return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
    return static_cast<std::uint8_t>((value * 255 + Top(bits) / 2) / Top(bits));
}

// Blends a plain colour with white, rounded to nearest. Alpha 255 returns c, alpha 0 returns 255,
// and black at alpha 128 gives 32512 / 255 = 127. An alpha above 255 would wrap the unsigned
// subtraction.
std::uint8_t OverWhite(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

}  // namespace

// Built on the first call and kept until the program ends, so references to entries stay valid and
// repeated loops see the same order.
const std::vector<Variant>& Variants() {
    static const std::vector<Variant> variants = MakeVariants();
    return variants;
}

SampleImage PaperPage(const Variant& variant, std::uint32_t width, std::uint32_t height, std::uint32_t dpi,
                      bool content) {
    SampleImage image(width, height, variant.channels, variant.bits);
    image.resolution = dpi;
    std::vector<std::uint16_t> paper, ink;
    PaperAndInk(variant, &paper, &ink);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Integer thirds, upper bound excluded: 240 x 330 pixels give columns 80 to 159 and
            // rows 110 to 219. A page one pixel wide or high gets no block, as both bounds are
            // then 0.
            const bool inBlock = content && x >= width / 3 && x < 2 * width / 3 && y >= height / 3 &&
                                 y < 2 * height / 3;
            for (std::uint32_t c = 0; c < variant.channels; ++c) image.At(x, y, c) = inBlock ? ink[c] : paper[c];
        }
    return image;
}

// The seed fixes the samples within one standard library. The engine's numbers are standardised,
// but the distribution's mapping of them is not.
SampleImage RandomPage(const Variant& variant, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    SampleImage image(width, height, variant.channels, variant.bits);
    image.resolution = 200;
    std::mt19937 random(seed);
    // An index past the end of a PNG palette has no colour, so the bound comes from the palette
    // itself. A TIFF palette has an entry for each value of its depth.
    const std::uint32_t top = IsPalette(variant) ? static_cast<std::uint32_t>(variant.kind == FileKind::Png
                                                                                  ? variant.png.palette.size() - 1
                                                                                  : Top(variant.bits))
                                                 : Top(variant.bits);
    // Both ends are included, so the full value and the last palette entry do occur.
    std::uniform_int_distribution<std::uint32_t> sample(0, top);
    // Alpha samples are random too, so an associated-alpha pixel may have a colour larger than its
    // alpha. ExpectedRecord clamps such sums.
    for (std::uint16_t& value : image.samples) value = static_cast<std::uint16_t>(sample(random));
    // The transparent gray level of a tRNS image appears often enough to matter.
    if (variant.png.grayTransparent >= 0)
        for (std::size_t i = 0; i < image.samples.size(); i += 3)
            image.samples[i] = static_cast<std::uint16_t>(variant.png.grayTransparent);
    return image;
}

bool WriteVariant(const Variant& variant, const std::vector<SampleImage>& pages, const std::string& path,
                  std::string* error) {
    switch (variant.kind) {
        case FileKind::Tiff: {
            std::vector<TiffPage> tiffPages;
            // The pages share the variant's settings; size, samples and resolution come from each
            // image.
            for (const SampleImage& image : pages) {
                TiffPage page;
                page.image = image;
                page.photometric = variant.photometric;
                page.compression = variant.compression;
                page.extraSample = variant.extraSample;
                page.tiled = variant.tiled;
                // The same function supplies the palette in ExpectedRecord, so file and reference
                // agree.
                if (variant.photometric == kPalette) page.palette = TiffPalette(variant.bits);
                tiffPages.push_back(std::move(page));
            }
            return WriteTiff(path, tiffPages, error);
        }
        // PNG and JPEG take the first page and ignore further ones. An empty list makes at throw.
        case FileKind::Png: return WritePng(path, pages.at(0), variant.png, error);
        case FileKind::Jpeg: return WriteJpeg(path, pages.at(0), 92, variant.adobeCmyk, error);
    }
    // Reached only by a kind outside the enum; error is then left as it was.
    return false;
}

// The image must hold samples as the variant stores them, the same ones given to WriteVariant.
// Black-white and indexed records return from the switch, while gray and RGB go on to the loop
// below it.
Expected ExpectedRecord(const Variant& variant, const SampleImage& image) {
    Expected expected{variant.format, image.width, image.height, {}, {}};
    const std::uint32_t w = image.width, h = image.height;
    switch (variant.format) {
        case kFormatBlackWhite: {
            // Rows start on a byte boundary: 10 pixels take 2 bytes.
            const std::uint32_t rowBytes = (w + 7) / 8;
            // Starts out black, so that only white pixels need a bit set.
            expected.rows.assign(std::size_t{rowBytes} * h, 0);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    // A set bit is white in the record, whichever way round the file has it. Pixel
                    // 10 of a row is bit 0x20 of its second byte.
                    const bool white = MinIsWhite(variant) ? image.At(x, y) == 0 : image.At(x, y) == 1;
                    if (white)
                        expected.rows[std::size_t{y} * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            return expected;
        }
        // One byte per index at each depth, so 2-bit and 4-bit samples are unpacked but not
        // scaled.
        case kFormatIndexed: {
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    expected.rows.push_back(static_cast<std::uint8_t>(image.At(x, y)));
            // Entries of a TIFF palette are 16-bit and get scaled below; those of a PNG palette
            // are bytes already.
            const std::vector<Colour16> palette = variant.kind == FileKind::Tiff ? TiffPalette(variant.bits)
                                                                                 : variant.png.palette;
            for (const Colour16& c : palette)
                expected.palette.push_back(variant.kind == FileKind::Tiff
                                               ? RgbTriple{Scale(c.red, 16), Scale(c.green, 16), Scale(c.blue, 16)}
                                               : RgbTriple{static_cast<std::uint8_t>(c.red),
                                                           static_cast<std::uint8_t>(c.green),
                                                           static_cast<std::uint8_t>(c.blue)});
            return expected;
        }
        default: break;
    }
    // Gray or RGB bytes from each pixel's colour, alpha composited over white.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t rgb[3];
            // Opaque unless a branch below finds otherwise; OverWhite then returns the colour
            // unchanged.
            std::uint32_t alpha = 255;
            bool premultiplied = false;
            if (IsPalette(variant)) {  // palette with tRNS, expanded to RGBA
                const Colour16& c = variant.png.palette[image.At(x, y)];
                rgb[0] = static_cast<std::uint8_t>(c.red), rgb[1] = static_cast<std::uint8_t>(c.green),
                rgb[2] = static_cast<std::uint8_t>(c.blue);
                const std::size_t index = image.At(x, y);
                // The alpha list may be shorter than the palette: index 3 finds 128, index 9 is
                // past the end and opaque.
                alpha = index < variant.png.paletteAlpha.size() ? variant.png.paletteAlpha[index] : 255;
            } else if (IsCmyk(variant)) {
                // Each ink is reduced to 8 bits before the product, and that order decides the
                // rounding of 16-bit samples. Without K, a cyan of 100 leaves a red of 155; with
                // full K each colour is 0.
                const std::uint8_t k = Scale(image.At(x, y, 3), variant.bits);
                for (int c = 0; c < 3; ++c)
                    rgb[c] = static_cast<std::uint8_t>(
                        ((255 - Scale(image.At(x, y, c), variant.bits)) * (255 - k) + 127) / 255);
            } else {
                // Gray repeats its one level in all three places, so the gray format can take the
                // first.
                for (std::uint32_t c = 0; c < 3; ++c) {
                    std::uint8_t level = Scale(image.At(x, y, ColourChannels(variant) == 1 ? 0 : c), variant.bits);
                    // Inverted after scaling: a 4-bit sample of 3 scales to 51 and becomes 204.
                    if (MinIsWhite(variant)) level = static_cast<std::uint8_t>(255 - level);
                    rgb[c] = level;
                }
                if (HasAlphaChannel(variant)) {
                    alpha = Scale(image.At(x, y, variant.channels - 1), variant.bits);
                    // PNG variants have extraSample 0, so their alpha is never taken as
                    // premultiplied.
                    premultiplied = variant.extraSample == kAssociated;
                }
                // Compares the stored sample, not the scaled level, because the key is given at
                // the file's depth.
                if (variant.png.grayTransparent >= 0 && image.At(x, y) == variant.png.grayTransparent) alpha = 0;
            }
            const int channels = variant.format == kFormatGray ? 1 : 3;
            for (int c = 0; c < channels; ++c) {
                const std::uint32_t value = rgb[c];
                // Associated colour already contains its alpha, so only the white share is added:
                // 100 at alpha 128 gives 227. A colour of 200 at alpha 100 would give 355 and is
                // held at 255.
                expected.rows.push_back(
                    premultiplied ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, value + 255 - alpha))
                                  : OverWhite(value, alpha));
            }
        }
    return expected;
}
