// The JPEG 2000 reader: JP2 files (.jp2) and bare codestreams (.j2k, .j2c)
// through OpenJPEG (codec/openjpeg_adapter.h), strict as the PDF path is.
//   one gray component of 1 bit      -> format 6
//   gray                             -> format 5
//   RGB, sYCC, CMYK                  -> format 3 (CMYK through the plain CMYK conversion)
//   an opacity component             -> composited over white, as the PNG reader does
// Samples of up to 16 bits are scaled to 8. The resolution is the JP2
// file's own (DecodeJpxFile); a bare codestream has none.
//
// Memory: the file is read whole (OpenJPEG decodes from memory): its size
// is reserved from the budget before a byte is read, and a file larger
// than the budget (--max-memory) is refused unread; once the header is
// read, its bytes, the record, OpenJPEG's 32-bit samples of every component
// and a row of scratch are reserved together.
//
// Damage: any error or warning of OpenJPEG in strict mode (a codestream cut
// short, a damaged tile) ends the page with OpenJPEG's words.
#include "host/codec/openjpeg_adapter.h"
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace blankpage::decode {

namespace {

// Rows of the file's samples into the record: straight in when they are
// the record's own, else through one row of scratch.
class RecordRows final : public codec::RowTarget {
public:
    RecordRows(BitmapData& record, const codec::JpxFileImage& image) : record_(record), image_(image) {
        if (Converts()) scratch_.resize(std::size_t{image.width} * Samples());
    }
    std::uint8_t* Row(std::uint32_t y) override {
        return Converts() ? scratch_.data() : record_.pixels + std::size_t{record_.stride} * y;
    }
    void RowDone(std::uint32_t y) override {
        if (!Converts()) return;
        std::uint8_t* out = record_.pixels + std::size_t{record_.stride} * y;
        const std::size_t samples = Samples();
        const int colours = image_.colours;
        for (std::uint32_t x = 0; x < image_.width; ++x) {
            const std::uint8_t* in = scratch_.data() + std::size_t{x} * samples;
            const std::uint8_t alpha = image_.alpha ? in[colours] : 255;
            if (Bits()) {
                if (OverWhite(in[0], alpha) >= 128) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
            } else if (colours == 4) {
                for (int c = 0; c < 3; ++c) out[std::size_t{x} * 3 + c] = OverWhite(CmykToRgbByte(in[c], in[3]), alpha);
            } else {
                for (int c = 0; c < colours; ++c) out[std::size_t{x} * colours + c] = OverWhite(in[c], alpha);
            }
        }
    }

    static std::int32_t FormatOf(const codec::JpxFileImage& image) {
        if (image.bilevel && !image.alpha) return kFormatBlackWhite;  // 0 or 255: one bit, set for white
        return image.colours == 1 ? kFormatGray : kFormatRgb;
    }
    // The scratch a row takes, for the budget.
    static std::uint64_t ScratchBytes(const codec::JpxFileImage& image) {
        return std::uint64_t{image.width} * static_cast<std::uint64_t>(image.colours + (image.alpha ? 1 : 0));
    }

private:
    std::size_t Samples() const { return static_cast<std::size_t>(image_.colours + (image_.alpha ? 1 : 0)); }
    bool Bits() const { return image_.bilevel && !image_.alpha; }
    bool Converts() const { return image_.alpha || image_.colours == 4 || Bits(); }

    BitmapData& record_;
    const codec::JpxFileImage& image_;
    std::vector<std::uint8_t> scratch_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file into *bytes, its size reserved from the page's budget
// first (*reservation) and refused over it, as the page's memory is, or
// over --max-memory without a budget; then read at once into one buffer of
// that size. An Input failure when it cannot be read.
page::Status ReadWhole(const std::string& path, const page::DecodeLimits& limits, std::string* bytes,
                       page::MemoryReservation* reservation) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) return PageError("cannot read the file");
    std::error_code failure;
    const std::uint64_t size = std::filesystem::file_size(path, failure);  // at most this much is read
    if (failure) return PageError("cannot read the file");
    const bool budgeted = limits.memory != nullptr && limits.memory->budget != nullptr;
    if (!budgeted && size > limits.maxMemoryBytes)
        return PageError("the page needs " + page::MemoryText(size) +
                         " of memory to be decoded, more than --max-memory allows (" +
                         page::MemoryText(limits.maxMemoryBytes) + ")");
    if (page::Status reserved = ReservePageMemory(limits, size, reservation); !reserved.ok()) return reserved;
    if (size > std::numeric_limits<std::size_t>::max())
        return page::Status(page::Failure::OutOfMemory, "out of memory");
    bytes->resize(static_cast<std::size_t>(size));
    const std::size_t got = size == 0 ? 0 : std::fread(&(*bytes)[0], 1, bytes->size(), file.get());
    if (std::ferror(file.get()) != 0) return PageError("cannot read the file");
    bytes->resize(got);  // a file cut short since: what it holds (the decoder tells the damage)
    return {};
}

page::PageResult ReadJpeg2000Page(const std::string& path, const page::DecodeLimits& limits) {
    std::string data;
    page::PageRecord record;
    page::MemoryReservation reservation;
    std::unique_ptr<RecordRows> rows;
    codec::JpxFileImage facts;
    page::PageResult result = RunDecode(
        [&]() -> page::Status {
            if (page::Status read = ReadWhole(path, limits, &data, &reservation); !read.ok()) return read;
            return codec::DecodeJpxFile(data, [&](const codec::JpxFileImage& image) -> page::Result<codec::RowTarget*> {
                facts = image;
                const std::int32_t format = RecordRows::FormatOf(facts);
                const page::Result<std::uint64_t> recordBytes = PageBytes(format, facts.width, facts.height, limits);
                if (!recordBytes.ok()) return recordBytes.status();
                const std::uint64_t needed =
                    page::AddBytes(page::AddBytes(recordBytes.value(), data.size()),
                                   page::AddBytes(facts.libraryBytes, RecordRows::ScratchBytes(facts)));
                if (page::Status reserved = ReservePageMemory(limits, needed, &reservation); !reserved.ok())
                    return reserved;
                page::Result<page::PageRecord> made =
                    NewPageRecord(format, facts.width, facts.height, facts.resolution, limits);
                if (!made.ok()) return std::move(made).status();
                record = std::move(made).value();
                rows = std::make_unique<RecordRows>(*record, facts);
                return static_cast<codec::RowTarget*>(rows.get());
            });
        },
        record, "the image cannot be decoded");
    if (result.record != nullptr) {
        reservation.ShrinkTo(std::uint64_t{result.record->stride} * result.record->height);
        result.reservation = std::move(reservation);
    }
    return result;
}

}  // namespace

OpenResult OpenJpeg2000File(const std::string& path, const page::DecodeLimits& limits) {
    return OpenSinglePageFile(path, limits, ReadJpeg2000Page);
}

}  // namespace blankpage::decode
