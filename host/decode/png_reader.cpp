// The PNG reader: every colour type and bit depth.
//   1-bit gray                -> format 6 (a 1 bit is white, as the record wants)
//   2-, 4-, 8-, 16-bit gray   -> format 5
//   palette                   -> format 8 with the palette
//   RGB                       -> format 3
//   any alpha (a channel or tRNS) -> composited over white: gray to format 5, colour to format 3
// 16-bit samples are scaled to 8 bits; no gamma correction is applied.
//
// Rows are read one at a time into the record; with alpha, through one row
// of scratch (all rows for an interlaced image, whose passes fill each row
// in turn), reserved with the record from the memory budget.
//
// Damage: libpng's errors end the page, and so do its warnings about the
// image data (raised while the current chunk is IDAT: "Too much image
// data", "Extra compressed data", a bad check value of the compressed data,
// surplus IDAT chunks, palette indexes beyond the palette) and a CRC error
// in any chunk. Warnings about other chunks (an ancillary chunk out of
// place, duplicated or invalid, which libpng ignores) lose no pixels.
#include "host/codec/png_adapter.h"
#include "host/decode/image_header.h"
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace blankpage::decode {

namespace {

enum class Phase { Header, Rows, End };

// What a read makes besides libpng's decoder.
struct PngRead {
    Phase phase = Phase::Header;
    png_uint_32 row = 0, height = 0;  // the row being read, of height
    page::PageRecord record;
    ScratchBuffer pixels;  // decoded gray + alpha or RGBA rows, when alpha is composited
    page::MemoryReservation reservation;
};

std::uint32_t ResolutionOf(png_structp png, png_infop info) {
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) == 0 || unit != PNG_RESOLUTION_METER) return 0;
    return DotsPerInch(static_cast<double>(x) / 100.0, true);
}

// Why the read failed, in the user's words with libpng's text after them;
// own: this reader's own reason, when it refused the image ("" when libpng
// stopped it).
std::string Explain(const PngRead& read, const codec::PngDecoder& decoder, const codec::PngMessages& messages,
                    const std::string& own) {
    const std::string& error = !own.empty() ? own : messages.error;
    const std::string text = !error.empty() ? error : messages.damage;
    const std::string at = "row " + std::to_string(read.row + 1) + " of " + std::to_string(read.height);
    if (decoder.InputEnded()) {
        switch (read.phase) {
            case Phase::Header: return "the file ends inside its header (truncated?): " + text;
            case Phase::Rows: return "the file ends inside the image data, at " + at + " (truncated?): " + text;
            case Phase::End: return "the file ends after the image data, before its end (truncated?): " + text;
        }
    }
    if (messages.error.empty() && messages.damage.empty()) return own;  // this reader's own, or none
    switch (read.phase) {
        case Phase::Header: return "the file's header is damaged: " + text;
        case Phase::Rows: return "the image data is damaged at " + at + ": " + text;
        case Phase::End: return "the image data is damaged: " + text;
    }
    return text;
}

// Reads the image into read->record; ok, or the page's failure in the
// user's words (Explain).
page::Status Decode(codec::PngDecoder& decoder, const codec::PngMessages& messages, PngRead* read,
                    const page::DecodeLimits* limits) {
    // libpng stopped the read, or this reader refused the image (refused).
    const auto libpng = [&] { return PageError(Explain(*read, decoder, messages, "")); };
    const auto own = [&](page::Status refused) {
        if (!decoder.InputEnded() && messages.error.empty() && messages.damage.empty()) return refused;
        return PageError(Explain(*read, decoder, messages, refused.message()));
    };
    png_structp png = decoder.Png();
    png_infop info = decoder.Info();
    if (!decoder.ReadInfo()) return libpng();
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

    std::int32_t format = kFormatRgb;
    codec::PngRowForm form = codec::PngRowForm::EightBitSamples;  // colour, or gray with alpha, 8 bits
    if (!alpha && colourType == PNG_COLOR_TYPE_GRAY && depth == 1) {
        format = kFormatBlackWhite;
        form = codec::PngRowForm::AsStored;
    } else if (!alpha && colourType == PNG_COLOR_TYPE_PALETTE) {
        format = kFormatIndexed;
        form = codec::PngRowForm::ByteIndexes;
    } else {
        format = colour ? kFormatRgb : kFormatGray;
    }
    int passes = 1;
    if (!decoder.SetRowForm(form, &passes)) return libpng();
    const page::Result<std::uint64_t> recordBytes = PageBytes(format, width, height, *limits);
    if (!recordBytes.ok()) return own(recordBytes.status());
    // Rows go straight into the record, except when alpha must be composited.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);
    const std::uint64_t scratchBytes = !alpha ? 0 : page::MultiplyBytes(rowBytes, interlaced ? height : 1);
    // libpng's own rows (the row, the previous one, the expanded one) and zlib.
    const std::uint64_t libraryBytes = page::AddBytes(page::MultiplyBytes(page::AddBytes(rowBytes, 1), 3), 64u << 10);
    page::Status reserved = ReservePageMemory(
        *limits, page::AddBytes(page::AddBytes(recordBytes.value(), scratchBytes), libraryBytes), &read->reservation);
    if (!reserved.ok()) return own(std::move(reserved));
    page::Result<page::PageRecord> made = NewPageRecord(format, width, height, ResolutionOf(png, info), *limits);
    if (!made.ok()) return own(std::move(made).status());
    read->record = std::move(made).value();
    BitmapData& record = *read->record;
    if (format == kFormatIndexed) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0) return own(PageError("the palette image has no palette"));
        record.palette.count = static_cast<std::uint32_t>(count);
        for (int i = 0; i < count && i < 256; ++i)
            *record.palette.Entry(static_cast<std::uint32_t>(i)) =
                RgbTriple{entries[i].red, entries[i].green, entries[i].blue};
    }
    if (!alpha && rowBytes > record.stride) return own(PageError("the image rows do not match its header"));
    if (alpha) {
        read->pixels = NewScratch(scratchBytes);
        if (read->pixels == nullptr)
            return own(page::Status(page::Failure::OutOfMemory, "out of memory while decoding the page"));
    }
    // Gray + alpha (2 channels) or RGBA (4), 8 bits each, over white.
    const int colourChannels = channels - 1;
    auto composite = [&](const std::uint8_t* in, png_uint_32 y) {
        std::uint8_t* out = record.pixels + std::size_t{record.stride} * y;
        for (png_uint_32 x = 0; x < width; ++x, in += channels)
            for (int c = 0; c < colourChannels; ++c)
                out[std::size_t{x} * colourChannels + c] = OverWhite(in[c], in[colourChannels]);
    };
    read->phase = Phase::Rows;
    read->height = height;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (page::Status late; OutOfTime(*limits, &late)) return own(std::move(late));
            read->row = y;
            std::uint8_t* target = !alpha       ? record.pixels + std::size_t{record.stride} * y
                                   : interlaced ? read->pixels.get() + rowBytes * y
                                                : read->pixels.get();
            if (!decoder.ReadRow(target) || !messages.damage.empty()) return libpng();
            if (alpha && !interlaced) composite(target, y);
        }
    }
    if (alpha && interlaced)
        for (png_uint_32 y = 0; y < height; ++y) composite(read->pixels.get() + rowBytes * y, y);
    read->pixels.reset();
    read->phase = Phase::End;
    if (!decoder.ReadEnd() || !messages.damage.empty()) return libpng();
    read->reservation.ShrinkTo(recordBytes.value());
    return {};
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

page::PageResult ReadPngPage(const std::string& path, const page::DecodeLimits& limits) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) return page::PageResult{nullptr, PageError("cannot open the file")};
    codec::PngMessages messages;
    codec::PngDecoder decoder(file.get(), messages);
    if (!decoder.Created()) return page::PageResult{nullptr, page::Status(page::Failure::OutOfMemory, "out of memory")};
    // libpng's own limit on a side (a million pixels) would refuse some
    // pages within --max-pixels; the page limit is checked once the
    // header is read, before any memory is taken for rows.
    png_set_user_limits(decoder.Png(), PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // A CRC error in any chunk ends the read (by default libpng drops an
    // ancillary chunk with a bad CRC and goes on).
    png_set_crc_action(decoder.Png(), PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    PngRead read;
    page::PageResult result = RunDecode([&] { return Decode(decoder, messages, &read, &limits); }, read.record,
                                        "the image cannot be decoded");
    if (result.record != nullptr) result.reservation = std::move(read.reservation);
    return result;
}

}  // namespace

OpenResult OpenPngFile(const std::string& path, const page::DecodeLimits& limits) {
    return OpenSinglePageFile(path, limits, ReadPngPage, PngPixelBytes);
}

}  // namespace blankpage::decode
