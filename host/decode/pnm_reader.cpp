// The PNM reader: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), and PAM
// (P7); several images one after another in one file or stream (as
// scanimage writes them) are the pages of that file.
//
//   OpenPnmFile   walks the images once, keeping where each begins
//   PnmFile       PageCount, ReadPage (by the image's offset), Index
//
//   PBM (P1, P4)                          -> format 6 (PBM's 1 is black: inverted)
//   PGM (P2, P5) and PAM GRAYSCALE, maxval 1, and PAM BLACKANDWHITE -> format 6 (0 black, as a 1-bit PNG)
//   PGM and PAM GRAYSCALE, maxval 2..65535 -> format 5
//   PPM (P3, P6) and PAM RGB              -> format 3
//   PAM's _ALPHA types                    -> composited over white: gray to format 5, RGB to format 3
// Samples of any maxval are scaled to 8 bits, v * 255 / maxval rounded: for
// maxval 65535 that is the PNG reader's reduction of 16-bit samples, for
// 255 the samples themselves. The alpha is scaled first and composited
// over white as the PNG reader does. No resolution: the file has none.
//
// Memory: the record, one row of raw samples, one row of sample values and
// the table of scaled values are reserved from the budget before anything
// is allocated; a page over --max-pixels is an error before any of that.
//
// Damage: a header that is cut short or damaged, an image whose samples the
// file cannot hold (raw: their bytes; plain: a character a PBM pixel, two a
// sample but the last; an error before the record is made), a plain
// sample that is no number or a sample above the image's maxval end the
// page; so does anything but whitespace and another image after an image
// (the page after the last one found reports it).
#include "host/decode/page_record.h"
#include "host/decode/pnm_format.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace blankpage::decode {

namespace {

// The images of one file are numbered by 32 bits; a file of more is cut here.
constexpr std::uint64_t kMostImages = std::numeric_limits<std::uint32_t>::max() - 1;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::int32_t FormatOf(const PnmImage& image) {
    if (image.tuple == PnmTuple::Rgb) return kFormatRgb;
    if (image.alpha) return kFormatGray;
    if (image.tuple == PnmTuple::Bitmap || image.maxval == 1) return kFormatBlackWhite;
    return kFormatGray;
}

// Walks the images from the file's start, keeping where each begins. An
// image whose header is damaged, or whose samples the file does not hold,
// is the last one counted (its reading tells why); anything but whitespace
// and another image after an image ends the walk with the reason.
std::shared_ptr<page::PageIndex> WalkImages(PnmBytes& bytes) {
    auto index = std::make_shared<page::PageIndex>();
    for (;;) {
        index->offsets.push_back(bytes.Position());
        PnmImage image;
        if (!ReadPnmHeader(bytes, &image).ok() || !SkipPnmRaster(bytes, image)) break;
        bool junk = false;
        const std::uint64_t after = bytes.Position();
        if (NextPnmImage(bytes, &junk)) {
            if (index->offsets.size() < kMostImages) continue;
            index->brokenChain = PageError("the file holds more than " + std::to_string(kMostImages) + " images");
            break;
        }
        if (!junk) break;  // the file ends after the image
        const std::string found = std::to_string(index->offsets.size());
        index->brokenChain = bytes.Failed()
                                 ? PageError("cannot read the file after its image " + found)
                                 : PageError("after its image " + found +
                                             " the file holds data that is no PNM image (at byte " +
                                             std::to_string(after) + " of " + std::to_string(bytes.FileSize()) + ")");
        break;
    }
    return index;
}

// What a read makes besides the record.
struct PnmRead {
    page::PageRecord record;
    page::MemoryReservation reservation;
};

// Where the image's rows come from: a raw row's bytes, or plain samples,
// into values (one per sample), each checked against maxval.
class RowSource {
public:
    RowSource(PnmBytes& bytes, const PnmImage& image) : bytes_(bytes), image_(image) {
        const std::uint64_t perRow = image.tuple == PnmTuple::Bitmap ? image.width
                                                                     : std::uint64_t{image.width} * image.samples;
        values_.resize(static_cast<std::size_t>(perRow));
        if (!image.plain) raw_.resize(static_cast<std::size_t>(image.RawRowBytes()));
    }

    // The scratch the rows take, for the budget.
    static std::uint64_t ScratchBytes(const PnmImage& image) {
        const std::uint64_t perRow = page::MultiplyBytes(image.width, image.samples);
        return page::AddBytes(page::MultiplyBytes(perRow, sizeof(std::uint16_t)),
                              image.plain ? 0 : image.RawRowBytes());
    }

    // Reads row y's values: ok, or the failure (damage, the file's end).
    page::Status Read(std::uint32_t y) {
        const std::string at = "row " + std::to_string(y + 1) + " of " + std::to_string(image_.height);
        if (image_.plain) {
            for (std::uint16_t& value : values_) {
                std::uint32_t sample = 0;
                page::Status read = PlainSample(bytes_, image_, &sample);
                if (!read.ok()) return PageError(read.message() + ", at " + at);
                value = static_cast<std::uint16_t>(sample);
            }
            return {};
        }
        if (!bytes_.Read(raw_.data(), raw_.size()))
            return PageError(bytes_.Failed() ? "cannot read the file, at " + at
                                             : "the file ends inside the image data, at " + at + " (truncated?)");
        if (image_.tuple == PnmTuple::Bitmap) {
            for (std::size_t x = 0; x < values_.size(); ++x)
                values_[x] = static_cast<std::uint16_t>(PackedSample(raw_.data(), x, 1));
            return {};
        }
        const bool wide = image_.maxval > 255;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const std::uint32_t value = wide ? (std::uint32_t{raw_[2 * i]} << 8) | raw_[2 * i + 1]
                                             : std::uint32_t{raw_[i]};
            if (value > image_.maxval)
                return PageError("the image data is damaged: a sample of " + std::to_string(value) +
                                 " is above the image's maxval " + std::to_string(image_.maxval) + ", at " + at);
            values_[i] = static_cast<std::uint16_t>(value);
        }
        return {};
    }

    const std::vector<std::uint16_t>& Values() const { return values_; }

private:
    PnmBytes& bytes_;
    const PnmImage& image_;
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint16_t> values_;
};

// Writes a row of values into the record's row out, of format.
void ConvertRow(const PnmImage& image, const std::vector<std::uint8_t>& scaled, const std::uint16_t* values,
                std::int32_t format, std::uint8_t* out) {
    const std::uint32_t width = image.width;
    if (format == kFormatBlackWhite) {
        // A set bit is white: PBM's 1 is black, the others' 1 white.
        const bool inverted = image.tuple == PnmTuple::Bitmap;
        const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
        for (std::size_t i = 0; i < rowBytes; ++i) out[i] = 0;
        for (std::uint32_t x = 0; x < width; ++x)
            if ((values[x] != 0) != inverted) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        // The bits after the last pixel are white.
        if (width % 8 != 0) out[rowBytes - 1] |= static_cast<std::uint8_t>(0xFFu >> (width % 8));
        return;
    }
    const std::uint32_t colours = format == kFormatRgb ? 3 : 1;
    if (!image.alpha) {
        for (std::size_t i = 0, count = std::size_t{width} * colours; i < count; ++i) out[i] = scaled[values[i]];
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint16_t* pixel = values + std::size_t{x} * image.samples;
        const std::uint8_t alpha = scaled[pixel[colours]];
        for (std::uint32_t c = 0; c < colours; ++c)
            out[std::size_t{x} * colours + c] = OverWhite(scaled[pixel[c]], alpha);
    }
}

// Reads the image at offset into read->record; ok, or the page's failure.
page::Status Decode(PnmBytes& bytes, std::uint64_t offset, const page::DecodeLimits& limits, PnmRead* read) {
    if (!bytes.Seek(offset)) return PageError("cannot read the file");
    PnmImage image;
    if (page::Status header = ReadPnmHeader(bytes, &image); !header.ok()) return header;
    const std::int32_t format = FormatOf(image);
    const page::Result<std::uint64_t> recordBytes = PageBytes(format, image.width, image.height, limits);
    if (!recordBytes.ok()) return recordBytes.status();
    // The bytes the samples take at least: a raw image's exactly, a plain
    // one's a character a PBM pixel, else a digit and a separator a sample
    // (none after the last). A file that holds fewer is cut short, told
    // before the record is made.
    const std::uint64_t held = bytes.FileSize() > image.rasterOffset ? bytes.FileSize() - image.rasterOffset : 0;
    const std::uint64_t samples = image.SampleCount();
    const std::uint64_t needed = !image.plain                      ? image.RawBytes()
                                 : image.tuple == PnmTuple::Bitmap ? samples
                                                                   : page::MultiplyBytes(samples, 2) - 1;
    if (held < needed)
        return PageError("the file ends inside the image data (truncated?): " + image.Description() + " of " +
                         std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels needs " +
                         (image.plain ? "at least " : "") + std::to_string(needed) +
                         " bytes after its header, the file holds " + std::to_string(held));
    const std::uint64_t tableBytes = std::uint64_t{image.maxval} + 1;
    page::Status reserved = ReservePageMemory(
        limits, page::AddBytes(page::AddBytes(recordBytes.value(), RowSource::ScratchBytes(image)), tableBytes),
        &read->reservation);
    if (!reserved.ok()) return reserved;
    page::Result<page::PageRecord> made = NewPageRecord(format, image.width, image.height, 0, limits);
    if (!made.ok()) return std::move(made).status();
    read->record = std::move(made).value();
    BitmapData& record = *read->record;
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(tableBytes));
    for (std::uint32_t v = 0; v <= image.maxval; ++v)
        scaled[v] = static_cast<std::uint8_t>((v * 255u + image.maxval / 2) / image.maxval);
    RowSource rows(bytes, image);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (page::Status row = rows.Read(y); !row.ok()) return row;
        ConvertRow(image, scaled, rows.Values().data(), format, record.pixels + std::size_t{record.stride} * y);
    }
    read->reservation.ShrinkTo(recordBytes.value());
    return {};
}

class PnmFile final : public ScanFile {
public:
    PnmFile(FileHandle file, std::unique_ptr<PnmBytes> bytes, std::shared_ptr<const page::PageIndex> index,
            const page::DecodeLimits& limits)
        : file_(std::move(file)), bytes_(std::move(bytes)), index_(std::move(index)), limits_(limits) {}

    // The page after the last image found counts too when something follows
    // it, so that it is reported rather than lost.
    std::uint32_t PageCount() const override {
        return static_cast<std::uint32_t>(index_->offsets.size()) + (index_->brokenChain.ok() ? 0 : 1);
    }
    std::shared_ptr<const page::PageIndex> Index() const override { return index_; }

    page::PageResult ReadPage(std::uint32_t index) override {
        if (index >= index_->offsets.size()) {
            page::PageResult result;
            result.status = index_->brokenChain.Prefixed("cannot read the page: ");
            result.fileUnusable = true;
            return result;
        }
        PnmRead read;
        page::PageResult result = RunDecode([&] { return Decode(*bytes_, index_->offsets[index], limits_, &read); },
                                            read.record, "the image cannot be decoded");
        if (result.record != nullptr) result.reservation = std::move(read.reservation);
        return result;
    }

private:
    FileHandle file_;  // first: bytes_ reads from it
    std::unique_ptr<PnmBytes> bytes_;
    std::shared_ptr<const page::PageIndex> index_;
    page::DecodeLimits limits_;
};

}  // namespace

OpenResult OpenPnmFile(const std::string& path, const page::DecodeLimits& limits,
                       std::shared_ptr<const page::PageIndex> known) {
    OpenResult result;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        result.status = PageError("cannot open the file");
        return result;
    }
    auto bytes = std::make_unique<PnmBytes>(file.get());
    std::shared_ptr<const page::PageIndex> index = known != nullptr && !known->offsets.empty() ? std::move(known)
                                                                                               : WalkImages(*bytes);
    result.file = std::make_unique<PnmFile>(std::move(file), std::move(bytes), std::move(index), limits);
    return result;
}

}  // namespace blankpage::decode
