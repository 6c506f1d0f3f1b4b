// DecodeDct (libjpeg from memory) and DecodeCcitt (the fax data wrapped in a
// one-strip TIFF in memory, decoded by libtiff's fax codec).
#include "host/codec/pdf_codecs.h"

#include "host/codec/jpeg_adapter.h"
#include "host/codec/tiff_adapter.h"
#include "host/page/memory_budget.h"

#include <cstdio>
#include <vector>

namespace blankpage::codec {

namespace {

// A progressive image decoded over and over; more scans are taken as damage.
constexpr int kMostScans = 500;

// Decodes data into prepare's rows; Failed with *ownError set when this
// decoder refuses the data, or *stopped when prepare gave no target (the
// caller has set the error), or with libjpeg's message in the decoder's sink.
CodecOutcome RunDct(JpegDecoder& jpeg, const std::string& data, std::uint32_t width, std::uint32_t height,
                    int components, int colorTransform, const PrepareRows& prepare, std::string* ownError,
                    bool* stopped) {
    if (!jpeg.ReadFrom(data) || !jpeg.ReadHeader()) return CodecOutcome::Failed;
    jpeg_decompress_struct& decoder = jpeg.Decompressor();
    if (decoder.image_width != width || decoder.image_height != height) {
        *ownError = "the JPEG data is " + std::to_string(decoder.image_width) + " x " +
                    std::to_string(decoder.image_height) + " pixels, the image " + std::to_string(width) + " x " +
                    std::to_string(height);
        return CodecOutcome::Failed;
    }
    if (decoder.num_components != components) {
        *ownError = "the JPEG data has " + std::to_string(decoder.num_components) +
                    " components, the image's colour space " + std::to_string(components);
        return CodecOutcome::Failed;
    }
    if (components == 3 && colorTransform >= 0) decoder.jpeg_color_space = colorTransform == 0 ? JCS_RGB : JCS_YCbCr;
    if (components == 4 && colorTransform >= 0) decoder.jpeg_color_space = colorTransform == 0 ? JCS_CMYK : JCS_YCCK;
    decoder.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    RowTarget* target = prepare(components, LibjpegDecodeBytes(decoder));
    if (target == nullptr) {
        *stopped = true;
        return CodecOutcome::Failed;
    }
    if (!jpeg.Start()) return CodecOutcome::Failed;
    while (decoder.output_scanline < decoder.output_height) {
        if (decoder.input_scan_number > kMostScans) {
            *ownError = "the JPEG data has more than " + std::to_string(kMostScans) + " scans";
            return CodecOutcome::Failed;
        }
        const JDIMENSION y = decoder.output_scanline;
        if (!jpeg.ReadRow(target->Row(y))) return CodecOutcome::Failed;
        target->RowDone(y);
    }
    return jpeg.Finish() ? CodecOutcome::Decoded : CodecOutcome::Failed;
}

// The TIFF compression and T4 options for the parameters; false when
// libtiff's fax codec has no mode for them.
bool FaxMode(const CcittParameters& p, std::uint16_t* compression, std::uint32_t* t4Options) {
    *t4Options = 0;
    if (p.k < 0) {
        *compression = COMPRESSION_CCITTFAX4;
        return !p.encodedByteAlign;
    }
    if (p.k == 0 && p.encodedByteAlign && !p.endOfLine) {
        *compression = COMPRESSION_CCITTRLE;  // Modified Huffman rows, each from a byte boundary
        return true;
    }
    // libtiff's Group 3 decoder finds its rows by their EOL codes.
    if (!p.endOfLine) return false;
    *compression = COMPRESSION_CCITTFAX3;
    if (p.k > 0) *t4Options |= GROUP3OPT_2DENCODING;
    if (p.encodedByteAlign) *t4Options |= GROUP3OPT_FILLBITS;
    return true;
}

}  // namespace

CodecOutcome DecodeDct(const std::string& data, std::uint32_t width, std::uint32_t height, int components,
                       int colorTransform, const PrepareRows& prepare, std::string* error) {
    if (components != 1 && components != 3 && components != 4) return CodecOutcome::Unsupported;
    JpegMessages messages;
    JpegDecoder jpeg(messages, JpegWarningRule::PdfData);
    std::string ownError;
    bool stopped = false;
    const CodecOutcome outcome =
        RunDct(jpeg, data, width, height, components, colorTransform, prepare, &ownError, &stopped);
    if (outcome == CodecOutcome::Failed && !stopped)
        *error = !ownError.empty()        ? ownError
                 : !messages.text.empty() ? "the JPEG data is damaged: " + messages.text
                                          : "the JPEG data cannot be decoded";
    return outcome;
}

bool CcittHasMode(const CcittParameters& parameters) {
    std::uint16_t compression = 0;
    std::uint32_t t4Options = 0;
    return FaxMode(parameters, &compression, &t4Options);
}

CodecOutcome DecodeCcitt(const std::string& data, const CcittParameters& parameters, std::uint32_t width,
                         std::uint32_t height, const PrepareRows& prepare, std::string* error) {
    std::uint16_t compression = 0;
    std::uint32_t t4Options = 0;
    if (!FaxMode(parameters, &compression, &t4Options)) return CodecOutcome::Unsupported;
    if (parameters.columns != static_cast<long long>(width)) {
        *error = "the fax data has " + std::to_string(parameters.columns) + " columns, the image " +
                 std::to_string(width) + " pixels a row";
        return CodecOutcome::Failed;
    }
    // libtiff's copy of the data in a one-strip TIFF, and the decoded rows.
    const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
    const std::uint64_t libraryBytes =
        page::AddBytes(page::AddBytes(page::MultiplyBytes(rowBytes, height), data.size()), 64u << 10);
    RowTarget* target = prepare(1, libraryBytes);
    if (target == nullptr) return CodecOutcome::Failed;
    // libtiff's reports during the decode: warnings count as errors here,
    // since the fax codec warns about lines of the wrong length and data
    // ending early, and then invents the missing pixels (decoder_warnings.h).
    FirstTiffReport messages;
    MemoryTiff memory;
    {
        // The fax data as the one strip of a one-page TIFF.
        TiffHandle writer = OpenTiff(memory, "w", messages);
        if (writer.OutOfMemory()) throw std::bad_alloc();
        if (!writer) {
            *error = "cannot prepare the fax data: " + messages.first;
            return CodecOutcome::Failed;
        }
        TIFF* tif = writer.get();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        if (TIFFWriteRawStrip(tif, 0, const_cast<char*>(data.data()), static_cast<tmsize_t>(data.size())) < 0 ||
            TIFFWriteDirectory(tif) != 1) {
            *error = "cannot prepare the fax data: " + messages.first;
            return CodecOutcome::Failed;
        }
    }
    messages.first.clear();
    TiffHandle reader = OpenTiff(memory, "rm", messages);
    if (reader.OutOfMemory()) throw std::bad_alloc();
    if (!reader) {
        *error = "cannot read the fax data: " + messages.first;
        return CodecOutcome::Failed;
    }
    std::vector<std::uint8_t> rows(rowBytes * height);
    const tmsize_t wanted = static_cast<tmsize_t>(rows.size());
    const tmsize_t got = TIFFReadEncodedStrip(reader.get(), 0, rows.data(), wanted);
    if (got != wanted || !messages.first.empty()) {
        *error = "the fax data is damaged: " + (messages.first.empty() ? std::string("it ends early") : messages.first);
        return CodecOutcome::Failed;
    }
    // libtiff gives 1 for black; the filter gives 0 for black unless BlackIs1.
    const std::uint8_t flip = parameters.blackIs1 ? 0x00 : 0xFF;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = target->Row(y);
        const std::uint8_t* in = rows.data() + rowBytes * y;
        for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ flip);
        target->RowDone(y);
    }
    return CodecOutcome::Decoded;
}

}  // namespace blankpage::codec
