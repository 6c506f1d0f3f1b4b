// The JPEG reader (libjpeg-turbo): gray to format 5, YCbCr and RGB to
// format 3, CMYK and YCCK to format 3 through CMYK (Adobe's inverted CMYK
// recognised), rows straight into the record.
//
// Damage: a file that ends before its image data does is an error, and so
// is every libjpeg warning of corrupt data (decoder_warnings.h lists which
// and why); the others are counted in num_warnings, as libjpeg does, and
// otherwise dropped. Memory: the record, a CMYK row, and for files of
// several scans (progressive ones) libjpeg's buffer of every coefficient
// are reserved from the budget before decoding starts. With
// DecodeLimits::keepJpegBytes the file is read whole and decoded from
// memory, and its bytes stay with the page (and in its reservation).
#include "host/codec/jpeg_adapter.h"
#include "host/decode/image_header.h"
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace blankpage::decode {

namespace {

// A progressive file may hold any number of scans, each decoded over the
// whole image; more than this many is taken as damage (or an attack on the
// reader's time), as libjpeg-turbo's own tools advise.
constexpr int kMostScans = 500;

// What a read makes besides libjpeg's decoder.
struct JpegRead {
    const std::string* bytes = nullptr;  // the whole file, when it is decoded from memory
    std::FILE* file = nullptr;           // else the file
    bool decoding = false;               // the record exists and decoding has started
    page::PageRecord record;
    page::MemoryReservation reservation;
    std::vector<std::uint8_t> row;  // one CMYK row
};

std::uint32_t ResolutionOf(const jpeg_decompress_struct& decoder) {
    if (decoder.density_unit == 1) return DotsPerInch(decoder.X_density, false);
    if (decoder.density_unit == 2) return DotsPerInch(decoder.X_density, true);
    return 0;  // an aspect ratio only
}

// Why the read failed where libjpeg raised an error or a warning of lost
// pixels, in the user's words with libjpeg's text after them.
page::Status Explain(const JpegRead& read, const codec::JpegDecoder& jpeg, const codec::JpegMessages& messages) {
    if (jpeg.TooManyScans()) return PageError("the JPEG file has more than " + std::to_string(kMostScans) + " scans");
    if (messages.text.empty()) return PageError("");  // no words: the caller's fallback
    const jpeg_decompress_struct& decoder = jpeg.Decompressor();
    const JDIMENSION rows = decoder.output_height;
    const JDIMENSION done = decoder.output_scanline;
    const std::string at =
        done > 0 && done < rows ? " from row " + std::to_string(done + 1) + " of " + std::to_string(rows) + " on" : "";
    if (messages.code == JWRN_JPEG_EOF)
        return PageError(
            std::string(read.decoding ? "the file ends inside the image data" : "the file ends inside its header") +
            " (truncated?): " + messages.text);
    if (messages.warning)
        return PageError("the image data is damaged" + at + " (missing or invented pixels): " + messages.text);
    return PageError((read.decoding ? "the image data is damaged: " : "the file's header is damaged: ") +
                     messages.text);
}

// Reads the image into read->record; ok, or the page's failure: this
// reader's own, or libjpeg's in the user's words (Explain).
page::Status Decode(codec::JpegDecoder& jpeg, const codec::JpegMessages& messages, JpegRead* read,
                    const page::DecodeLimits& limits) {
    const auto libjpeg = [&] { return Explain(*read, jpeg, messages); };
    if (!(read->bytes != nullptr ? jpeg.ReadFrom(*read->bytes) : jpeg.ReadFrom(read->file)) || !jpeg.ReadHeader())
        return libjpeg();
    jpeg_decompress_struct& decoder = jpeg.Decompressor();
    const bool gray = decoder.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    const std::int32_t format = gray ? kFormatGray : kFormatRgb;
    const page::Result<std::uint64_t> recordBytes =
        PageBytes(format, decoder.image_width, decoder.image_height, limits);
    if (!recordBytes.ok()) return recordBytes.status();
    const std::uint64_t scratchBytes = cmyk ? std::uint64_t{decoder.image_width} * 4 : 0;
    // The file's bytes, when they are kept, stay with the record.
    const std::uint64_t keptBytes =
        page::AddBytes(recordBytes.value(), read->bytes != nullptr ? read->bytes->size() : 0);
    page::Status reserved =
        ReservePageMemory(limits,
                          page::AddBytes(page::AddBytes(keptBytes, scratchBytes), codec::LibjpegDecodeBytes(decoder)),
                          &read->reservation);
    if (!reserved.ok()) return reserved;
    page::Result<page::PageRecord> made =
        NewPageRecord(format, decoder.image_width, decoder.image_height, ResolutionOf(decoder), limits);
    if (!made.ok()) return std::move(made).status();
    read->record = std::move(made).value();
    BitmapData& record = *read->record;
    read->decoding = true;
    if (!jpeg.Start()) return libjpeg();
    // Adobe's writers store CMYK inverted: 255 means no ink.
    const bool inverted = cmyk && decoder.saw_Adobe_marker;
    if (cmyk) read->row.resize(std::size_t{decoder.output_width} * 4);
    while (decoder.output_scanline < decoder.output_height) {
        if (page::Status late; OutOfTime(limits, &late)) return late;
        std::uint8_t* out = record.pixels + std::size_t{record.stride} * decoder.output_scanline;
        if (!jpeg.ReadRow(cmyk ? read->row.data() : out)) return libjpeg();
        if (!cmyk) continue;
        for (JDIMENSION x = 0; x < decoder.output_width; ++x) {
            const std::uint8_t* ink = read->row.data() + 4 * std::size_t{x};
            auto amount = [inverted](std::uint8_t v) { return inverted ? static_cast<std::uint8_t>(255 - v) : v; };
            for (int c = 0; c < 3; ++c) out[3 * std::size_t{x} + c] = CmykToRgbByte(amount(ink[c]), amount(ink[3]));
        }
    }
    if (!jpeg.Finish()) return libjpeg();
    read->reservation.ShrinkTo(keptBytes);
    return {};
}

// The rest of file, read whole; false when reading fails.
bool ReadAll(std::FILE* file, std::string* bytes) {
    char block[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        bytes->append(block, got);
        if (got < sizeof block) return std::ferror(file) == 0;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

page::PageResult ReadJpegPage(const std::string& path, const page::DecodeLimits& limits) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) return page::PageResult{nullptr, PageError("cannot open the file")};
    JpegRead read;
    read.file = file.get();
    std::shared_ptr<std::string> bytes;
    if (limits.keepJpegBytes) {
        // The bytes decoded are the bytes kept: the file is read once.
        bytes = std::make_shared<std::string>();
        if (!ReadAll(file.get(), bytes.get())) return page::PageResult{nullptr, PageError("cannot read the file")};
        read.bytes = bytes.get();
    }
    codec::JpegMessages messages;
    codec::JpegDecoder jpeg(messages, codec::JpegWarningRule::JpegFile, kMostScans);
    page::PageResult result =
        RunDecode([&] { return Decode(jpeg, messages, &read, limits); }, read.record, "the image cannot be decoded");
    if (result.record != nullptr) {
        result.reservation = std::move(read.reservation);
        result.originalJpeg = std::move(bytes);
    }
    return result;
}

}  // namespace

OpenResult OpenJpegFile(const std::string& path, const page::DecodeLimits& limits) {
    return OpenSinglePageFile(path, limits, ReadJpegPage, JpegPixelBytes);
}

}  // namespace blankpage::decode
