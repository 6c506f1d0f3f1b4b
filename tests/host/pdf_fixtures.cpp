// The image cases: each makes the pattern's samples in its layout and
// encodes them with its library (libtiff for fax and LZW, libjpeg, OpenJPEG,
// qpdf for Flate and RunLength).
#include "pdf_fixtures.h"

#include "host/codec/tiff_adapter.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_RunLength.hh>

#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace blankpage::codec;

namespace {

// At 2 bits 170 * 3 / 255 is 2, at 4 bits 10 and at 16 bits 43690, with no remainder, so each
// depth scales back to 170. At 1 bit it would fall to 0, which is why 1-bit samples use the
// two-level pattern.
constexpr std::uint8_t kMid = 170;  // exact at 2, 4, 8 and 16 bits

// The pattern as samples: channels copies of the level (or, for CMYK, the
// black ink only), scaled to bits; invert gives 1 - level (for inverted
// Decode arrays and BlackIs1 data).
SampleImage Samples(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t bits, bool cmyk,
                    bool invert, bool twoLevels) {
    SampleImage image(w, h, channels, bits);
    const std::uint32_t top = (1u << bits) - 1;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t level = Pattern(x, y, w, h, twoLevels);
            if (invert) level = 255 - level;
            // Multiplying before dividing keeps the level exact. The largest product, 255 * 65535,
            // still fits in 32 bits. An inverted mid level, 85, is exact too: 85 * 3 / 255 is 1 at
            // 2 bits.
            const auto s = static_cast<std::uint16_t>(level * top / 255);
            // For CMYK the first three inks stay 0 and the fourth is the complement of the level:
            // at 8 bits white gives 0, black 255 and mid-gray 85.
            for (std::uint32_t c = 0; c < channels; ++c)
                image.At(x, y, c) = cmyk ? (c == 3 ? static_cast<std::uint16_t>(top - s) : 0) : s;
        }
    return image;
}

// 1-bit fax samples: 1 where the pattern is black.
SampleImage FaxSamples(std::uint32_t w, std::uint32_t h, bool inverted) {
    SampleImage image(w, h, 1, 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            image.At(x, y) = static_cast<std::uint16_t>((Pattern(x, y, w, h, true) == 0) != inverted ? 1 : 0);
    return image;
}

// Returning 1 tells libtiff the message has been dealt with, so it doesn't go on to the global
// handlers and nothing is printed.
int NoMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The bytes as libtiff's LZW codec stores one strip: PDF's LZWDecode with
// its default EarlyChange reads them.
std::string EncodeLzw(const std::string& bytes, std::uint32_t rowBytes, std::uint32_t rows) {
    // The memory outlives both TIFF handles: the first writes the file into it and is closed, then
    // the second reads the compressed strip back. The options serve both opens and are freed last.
    MemoryTiff memory;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, NoMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, NoMessage, nullptr);
    TIFF* tif = OpenMemoryTiff(&memory, "w", options);
    // The data is described as 8-bit gray, one column per byte, whatever its real channels: RGB
    // rows of 96 pixels become 288 columns. No predictor is set, so the codec compresses the bytes
    // as they stand. The bytes must come to rowBytes * rows.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rowBytes);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // With all rows in one strip, strip 0 is the whole image and a single LZW stream.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFWriteEncodedStrip(tif, 0, const_cast<char*>(bytes.data()), static_cast<tmsize_t>(bytes.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    tif = OpenMemoryTiff(&memory, "rm", options);
    std::string strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)), '\0');
    // The raw read copies the strip without decoding it, so the result is the LZW data alone,
    // without the TIFF structure around it.
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    TIFFOpenOptionsFree(options);
    return strip;
}

std::string EncodeRunLength(const std::string& bytes) {
    Pl_Buffer buffer("rl out");
    Pl_RunLength encoder("rl", &buffer, Pl_RunLength::a_encode);
    encoder.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The encoder holds back a run until it knows where it ends; finish writes the last one and
    // the end-of-data mark, and must come before getBuffer, whose result the caller owns.
    encoder.finish();
    std::unique_ptr<Buffer> out(buffer.getBuffer());
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

// PNG "Up" prediction of each row, as Predictor 12 undoes it.
std::string PngUp(const std::string& bytes, std::size_t rowBytes) {
    std::string out;
    // The bytes must be whole rows and rowBytes not 0. Each row grows by one byte, its leading
    // filter type 2 (Up), so 64 rows of 96 bytes become 6208 bytes.
    for (std::size_t y = 0; y * rowBytes < bytes.size(); ++y) {
        out.push_back('\2');
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const auto above = y == 0 ? 0 : static_cast<std::uint8_t>(bytes[(y - 1) * rowBytes + i]);
            // The difference is taken from the original row above, zeros for the first, and wraps
            // modulo 256: 0 below 255 is stored as 1, and the reader's 255 + 1 wraps back to 0.
            out.push_back(static_cast<char>(static_cast<std::uint8_t>(bytes[y * rowBytes + i]) - above));
        }
    }
    return out;
}

PdfSampleImage Image(std::uint32_t w, std::uint32_t h, int bits, const std::string& space, const std::string& filter,
                     const std::string& data) {
    PdfSampleImage image;
    image.width = w;
    image.height = h;
    image.bits = bits;
    image.colourSpace = space;
    image.filter = filter;
    image.data = data;
    return image;
}

// An ICC profile of 1 (gray, gamma 1) or 3 (sRGB) components, from Little CMS.
std::string IccProfile(int components) {
    cmsHPROFILE profile = nullptr;
    if (components == 3) {
        profile = cmsCreate_sRGBProfile();
    } else {
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
        // The profile keeps its own copy of the curve, so the curve can be freed before the
        // profile is saved.
        cmsFreeToneCurve(linear);
    }
    cmsUInt32Number size = 0;
    // The first call, with no buffer, gives the size alone; the second fills a string of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

std::uint8_t Pattern(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, bool twoLevels) {
    // The bounds are half open, so the two blocks meet at the centre without overlapping. At 96 by
    // 64 the black block covers x 24 to 47 and y 16 to 31, the second one x 48 to 71 and y 32 to
    // 47.
    if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2) return 0;
    if (x >= width / 2 && x < 3 * width / 4 && y >= height / 2 && y < 3 * height / 4) return twoLevels ? 0 : kMid;
    return 255;
}

std::vector<ImageCase> ImageCases(std::uint32_t w, std::uint32_t h) {
    std::vector<ImageCase> cases;
    auto add = [&](const std::string& name, PdfSampleImage image, std::int32_t format, int tolerance, bool twoLevels) {
        cases.push_back(ImageCase{name, std::move(image), format, tolerance, twoLevels});
    };
    const std::string gray8 = PackedSamples(Samples(w, h, 1, 8, false, false, false));
    const std::string rgb8 = PackedSamples(Samples(w, h, 3, 8, false, false, false));
    const std::string cmyk8 = PackedSamples(Samples(w, h, 4, 8, true, false, false));
    // Made from two levels, with white as 1 and black as 0, which is how 1-bit DeviceGray reads
    // them.
    const std::string bits1 = PackedSamples(Samples(w, h, 1, 1, false, false, true));

    add("raw-gray8", Image(w, h, 8, "/DeviceGray", "", gray8), kFormatGray, 0, false);
    PdfSampleImage predicted = Image(w, h, 8, "/DeviceGray", "/FlateDecode", EncodeFlate(PngUp(gray8, w)));
    predicted.decodeParms = "<< /Predictor 12 /Colors 1 /BitsPerComponent 8 /Columns " + std::to_string(w) + " >>";
    add("flate-png-predictor-gray8", predicted, kFormatGray, 0, false);
    add("lzw-rgb8", Image(w, h, 8, "/DeviceRGB", "/LZWDecode", EncodeLzw(rgb8, 3 * w, h)), kFormatRgb, 0, false);
    add("runlength-rgb8", Image(w, h, 8, "/DeviceRGB", "/RunLengthDecode", EncodeRunLength(rgb8)), kFormatRgb, 0,
        false);
    // Both bytes of the 16-bit mid level, 43690 or 0xAAAA, are 170, so reducing it to 8 bits loses
    // nothing.
    add("flate-gray16",
        Image(w, h, 16, "/DeviceGray", "/FlateDecode",
              EncodeFlate(PackedSamples(Samples(w, h, 1, 16, false, false, false)))),
        kFormatGray, 0, false);
    add("flate-gray4",
        Image(w, h, 4, "/DeviceGray", "/FlateDecode",
              EncodeFlate(PackedSamples(Samples(w, h, 1, 4, false, false, false)))),
        kFormatGray, 0, false);
    add("flate-gray2",
        Image(w, h, 2, "/DeviceGray", "/FlateDecode",
              EncodeFlate(PackedSamples(Samples(w, h, 1, 2, false, false, false)))),
        kFormatGray, 0, false);
    add("flate-bw", Image(w, h, 1, "/DeviceGray", "/FlateDecode", EncodeFlate(bits1)), kFormatBlackWhite, 0, true);
    PdfSampleImage inverted = Image(w, h, 1, "/DeviceGray", "/FlateDecode",
                                    EncodeFlate(PackedSamples(Samples(w, h, 1, 1, false, true, true))));
    // White is stored as 0 here, and the reversed Decode array maps it back to 1.
    inverted.decode = "[1 0]";
    add("flate-bw-inverted-decode", inverted, kFormatBlackWhite, 0, true);
    // A mask paints where its sample is 0 under the default Decode, so the samples with black as 0
    // serve unchanged.
    PdfSampleImage mask = Image(w, h, 1, "", "/FlateDecode", EncodeFlate(bits1));
    mask.imageMask = true;
    mask.bits = 0;
    add("image-mask", mask, kFormatBlackWhite, 0, true);
    PdfSampleImage gray8AsDecodedHalf = Image(w, h, 8, "/DeviceGray", "/FlateDecode",
                                              EncodeFlate(PackedSamples(Samples(w, h, 1, 8, false, true, false))));
    gray8AsDecodedHalf.decode = "[1 0]";
    add("flate-gray8-inverted-decode", gray8AsDecodedHalf, kFormatGray, 0, false);
    add("flate-cmyk8", Image(w, h, 8, "/DeviceCMYK", "/FlateDecode", EncodeFlate(cmyk8)), kFormatRgb, 0, false);
    PdfSampleImage iccRgb = Image(w, h, 8, "", "/FlateDecode", EncodeFlate(rgb8));
    iccRgb.iccComponents = 3;
    iccRgb.iccProfile = IccProfile(3);
    add("flate-iccbased-rgb", iccRgb, kFormatRgb, 0, false);
    PdfSampleImage iccGray = Image(w, h, 8, "", "/FlateDecode", EncodeFlate(gray8));
    iccGray.iccComponents = 1;
    iccGray.iccProfile = IccProfile(1);
    add("flate-iccbased-gray", iccGray, kFormatGray, 0, false);
    add("flate-calgray",
        Image(w, h, 8, "[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", "/FlateDecode", EncodeFlate(gray8)),
        kFormatGray, 0, false);
    // The flag goes on the case just added, so this has to stay directly after its add.
    cases.back().calibrated = true;
    add("flate-calrgb",
        Image(w, h, 8, "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", "/FlateDecode", EncodeFlate(rgb8)), kFormatRgb,
        0, false);
    cases.back().calibrated = true;
    {
        // Indexed over RGB, 2 bits: white, black, mid-gray, red (unused).
        SampleImage indexes(w, h, 1, 2);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t level = Pattern(x, y, w, h, false);
                // Index 2 is the palette's AAAAAA, 170 in each channel, so the looked-up colours
                // are the pattern's own levels.
                indexes.At(x, y) = level == 255 ? 0 : level == 0 ? 1 : 2;
            }
        add("flate-indexed-rgb2",
            Image(w, h, 2, "[/Indexed /DeviceRGB 3 <FFFFFF000000AAAAAAFF0000>]", "/FlateDecode",
                  EncodeFlate(PackedSamples(indexes))),
            kFormatIndexed, 0, false);
    }
    // The JPEG cases have a tolerance of 24 because the coding is lossy; the other cases have 0.
    add("dct-gray",
        Image(w, h, 8, "/DeviceGray", "/DCTDecode", EncodeJpegBytes(Samples(w, h, 1, 8, false, false, false), 95)),
        kFormatGray, 24, false);
    add("dct-rgb",
        Image(w, h, 8, "/DeviceRGB", "/DCTDecode", EncodeJpegBytes(Samples(w, h, 3, 8, false, false, false), 95)),
        kFormatRgb, 24, false);
    PdfSampleImage adobe =
        Image(w, h, 8, "/DeviceCMYK", "/DCTDecode", EncodeJpegBytes(Samples(w, h, 4, 8, true, false, false), 95, true));
    // Reverses all four inks, so the JPEG has to hold 255 minus each: an ink of 85 is stored as
    // 170.
    adobe.decode = "[1 0 1 0 1 0 1 0]";
    add("dct-cmyk-adobe-inverted", adobe, kFormatRgb, 24, false);
    // A reader applies the filters from left to right, so the JPEG is made first and Flate wraps
    // it.
    add("flate-then-dct-gray",
        Image(w, h, 8, "/DeviceGray", "[/FlateDecode /DCTDecode]",
              EncodeFlate(EncodeJpegBytes(Samples(w, h, 1, 8, false, false, false), 95))),
        kFormatGray, 24, false);
    // k and align steer the encoder while parms tells the reader, and nothing checks that they
    // agree: an aligned case must also name /EncodedByteAlign. /Columns is always given because
    // the filter otherwise assumes 1728.
    auto fax = [&](const std::string& name, int k, bool align, const std::string& parms, bool blackIs1) {
        PdfSampleImage image =
            Image(w, h, 1, "/DeviceGray", "/CCITTFaxDecode", EncodeFax(FaxSamples(w, h, blackIs1), k, align));
        image.decodeParms = "<< /K " + std::to_string(k) + " /Columns " + std::to_string(w) + " /Rows " +
                            std::to_string(h) + " " + parms + " >>";
        add(name, image, kFormatBlackWhite, 0, true);
    };
    fax("ccitt-g4", -1, false, "", false);
    // With BlackIs1 the reader gives 1 for black runs, which DeviceGray shows as white, so the
    // samples are inverted to put those runs where the pattern is white.
    fax("ccitt-g4-blackis1", -1, false, "/BlackIs1 true", true);
    fax("ccitt-g3-1d-eol", 0, false, "/EndOfLine true", false);
    fax("ccitt-g3-2d-eol-aligned", 1, true, "/EndOfLine true /EncodedByteAlign true", false);
    fax("ccitt-mh-byte-aligned", 0, true, "/EncodedByteAlign true", false);
    // JBIG2 codes black as 1 and its PDF filter gives black as 0, so the samples need no
    // inversion.
    add("jbig2-generic-mmr", Image(w, h, 1, "/DeviceGray", "/JBIG2Decode", Jbig2GenericPage(FaxSamples(w, h, false))),
        kFormatBlackWhite, 0, true);
    add("jpx-gray-codestream",
        Image(w, h, 0, "/DeviceGray", "/JPXDecode", EncodeJpx(Samples(w, h, 1, 8, false, false, false), false)),
        kFormatGray, 0, false);
    add("jpx-rgb-jp2",
        Image(w, h, 0, "/DeviceRGB", "/JPXDecode", EncodeJpx(Samples(w, h, 3, 8, false, false, false), true)),
        kFormatRgb, 0, false);
    // With no colour space in the image dictionary, the reader has to take it from the JPX data
    // itself.
    add("jpx-own-colour-space",
        Image(w, h, 0, "", "/JPXDecode", EncodeJpx(Samples(w, h, 3, 8, false, false, false), true)), kFormatRgb, 0,
        false);
    return cases;
}

PdfSampleDocument ScannedDocument(const PdfSampleImage& image, std::uint32_t dpi, const std::string& extraContent) {
    PdfSampleDocument document;
    PdfSamplePage page;
    // A point is 1/72 inch, so 96 pixels at 150 dpi make 46.08 points. The 72.0 keeps the division
    // from truncating, and dpi must not be 0.
    page.widthPoints = image.width * 72.0 / dpi;
    page.heightPoints = image.height * 72.0 / dpi;
    page.images.push_back(image);
    // The extra content follows the scan's, so whatever it paints lands on top of the image.
    page.content = ScannedPageContent(page.widthPoints, page.heightPoints) + extraContent;
    document.pages.push_back(page);
    return document;
}

PdfSampleImage WhiteFaxImage(std::uint32_t width, std::uint32_t height) {
    // An untouched 1-bit SampleImage stands for a blank page, as 0 is white in fax samples.
    PdfSampleImage image =
        Image(width, height, 1, "/DeviceGray", "/CCITTFaxDecode", EncodeFax(SampleImage(width, height, 1, 1), -1));
    image.decodeParms = "<< /K -1 /Columns " + std::to_string(width) + " /Rows " + std::to_string(height) + " >>";
    return image;
}

std::string RawStream(QPDFObjectHandle stream) {
    // The raw data is still encoded by the stream's filters, so it can be compared with the bytes
    // that were embedded. It may contain zero bytes, hence the explicit size.
    std::shared_ptr<Buffer> data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

QPDFObjectHandle PageImage(QPDFObjectHandle page) {
    // A page without /Resources, /XObject or /Im0 gives a null object, which the caller can test
    // for.
    return page.getKey("/Resources").getKeyIfDict("/XObject").getKeyIfDict("/Im0");
}

bool QpdfCheckPasses(const std::string& path) {
    const std::string command = std::string(KTO_QPDF_TOOL) + " --check '" + path + "' > /dev/null 2>&1";
    // The quotes keep a path with spaces in one piece. qpdf exits with a code other than 0 for
    // warnings as well as errors, so a file that merely draws warnings fails too, as does a tool
    // that can't be run.
    return std::system(command.c_str()) == 0;
}
