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

// Decodes data into prepare's rows. A failure of this decoder's own when
// it refuses the data, prepare's when prepare gave no target; when libjpeg
// raised one, the words of libjpeg's message in the decoder's sink.
page::Result<CodecOutcome> RunDct(JpegDecoder& jpeg, const JpegMessages& messages, const std::string& data,
                                  std::uint32_t width, std::uint32_t height, int components, int colorTransform,
                                  const PrepareRows& prepare) {
    const auto own = [](std::string what) { return page::Status(page::Failure::Input, std::move(what)); };
    const auto libjpeg = [&] {
        return own(!messages.text.empty() ? "the JPEG data is damaged: " + messages.text
                                          : std::string("the JPEG data cannot be decoded"));
    };
    if (!jpeg.ReadFrom(data) || !jpeg.ReadHeader()) return libjpeg();
    jpeg_decompress_struct& decoder = jpeg.Decompressor();
    if (decoder.image_width != width || decoder.image_height != height)
        return own("the JPEG data is " + std::to_string(decoder.image_width) + " x " +
                   std::to_string(decoder.image_height) + " pixels, the image " + std::to_string(width) + " x " +
                   std::to_string(height));
    if (decoder.num_components != components)
        return own("the JPEG data has " + std::to_string(decoder.num_components) +
                   " components, the image's colour space " + std::to_string(components));
    if (components == 3 && colorTransform >= 0) decoder.jpeg_color_space = colorTransform == 0 ? JCS_RGB : JCS_YCbCr;
    if (components == 4 && colorTransform >= 0) decoder.jpeg_color_space = colorTransform == 0 ? JCS_CMYK : JCS_YCCK;
    decoder.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    page::Result<RowTarget*> prepared = prepare(components, LibjpegDecodeBytes(decoder));
    if (!prepared.ok()) return std::move(prepared).status();
    RowTarget* target = prepared.value();
    if (!jpeg.Start()) return libjpeg();
    while (decoder.output_scanline < decoder.output_height) {
        if (decoder.input_scan_number > kMostScans)
            return own("the JPEG data has more than " + std::to_string(kMostScans) + " scans");
        const JDIMENSION y = decoder.output_scanline;
        if (!jpeg.ReadRow(target->Row(y))) return libjpeg();
        target->RowDone(y);
    }
    if (!jpeg.Finish()) return libjpeg();
    return CodecOutcome::Decoded;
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

page::Result<CodecOutcome> DecodeDct(const std::string& data, std::uint32_t width, std::uint32_t height, int components,
                                     int colorTransform, const PrepareRows& prepare) {
    if (components != 1 && components != 3 && components != 4) return CodecOutcome::Unsupported;
    JpegMessages messages;
    JpegDecoder jpeg(messages, JpegWarningRule::PdfData);
    return RunDct(jpeg, messages, data, width, height, components, colorTransform, prepare);
}

bool CcittHasMode(const CcittParameters& parameters) {
    std::uint16_t compression = 0;
    std::uint32_t t4Options = 0;
    return FaxMode(parameters, &compression, &t4Options);
}

page::Result<CodecOutcome> DecodeCcitt(const std::string& data, const CcittParameters& parameters, std::uint32_t width,
                                       std::uint32_t height, const PrepareRows& prepare) {
    const auto damaged = [](std::string what) { return page::Status(page::Failure::Input, std::move(what)); };
    std::uint16_t compression = 0;
    std::uint32_t t4Options = 0;
    if (!FaxMode(parameters, &compression, &t4Options)) return CodecOutcome::Unsupported;
    if (parameters.columns != static_cast<long long>(width))
        return damaged("the fax data has " + std::to_string(parameters.columns) + " columns, the image " +
                       std::to_string(width) + " pixels a row");
    // libtiff's copy of the data in a one-strip TIFF, and the decoded rows.
    const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
    const std::uint64_t libraryBytes =
        page::AddBytes(page::AddBytes(page::MultiplyBytes(rowBytes, height), data.size()), 64u << 10);
    page::Result<RowTarget*> prepared = prepare(1, libraryBytes);
    if (!prepared.ok()) return std::move(prepared).status();
    RowTarget* target = prepared.value();
    // libtiff's reports during the decode: warnings count as errors here,
    // since the fax codec warns about lines of the wrong length and data
    // ending early, and then invents the missing pixels (decoder_warnings.h).
    FirstTiffReport messages;
    MemoryTiff memory;
    {
        // The fax data as the one strip of a one-page TIFF.
        TiffHandle writer = OpenTiff(memory, "w", messages);
        if (writer.OutOfMemory()) return CodecOutOfMemory();
        if (!writer) return damaged("cannot prepare the fax data: " + messages.first);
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
            TIFFWriteDirectory(tif) != 1)
            return damaged("cannot prepare the fax data: " + messages.first);
    }
    messages.first.clear();
    TiffHandle reader = OpenTiff(memory, "rm", messages);
    if (reader.OutOfMemory()) return CodecOutOfMemory();
    if (!reader) return damaged("cannot read the fax data: " + messages.first);
    std::vector<std::uint8_t> rows(rowBytes * height);
    const tmsize_t wanted = static_cast<tmsize_t>(rows.size());
    const tmsize_t got = TIFFReadEncodedStrip(reader.get(), 0, rows.data(), wanted);
    if (got != wanted || !messages.first.empty())
        return damaged("the fax data is damaged: " +
                       (messages.first.empty() ? std::string("it ends early") : messages.first));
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
