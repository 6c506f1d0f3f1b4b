// NewPageRecord, DotsPerInch, RunDecode and OpenSinglePageFile.
#include "host/decode/page_record.h"

#include "platform/platform.h"

#include <cmath>
#include <limits>
#include <new>

namespace blankpage::decode {

namespace {

// Both a row and the whole buffer are held to this cap, so the stride fits the 32 bits it is cast
// to for Init and the buffer size fits a 32-bit size_t.
constexpr std::uint64_t kLargestRecordBytes = std::numeric_limits<std::int32_t>::max();
constexpr double kLargestResolution = 1000000.0;

std::string SizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// A format without a case here is sized at 8 bits per pixel, so one of another depth needs its own
// case or its rows get the wrong length.
std::uint32_t BitsPerPixel(std::int32_t format) {
    switch (format) {
        case kFormatRgb: return 24;
        case kFormatBlackWhite: return 1;
        default: return 8;  // gray, indexed
    }
}

}  // namespace

page::Result<std::uint64_t> PageBytes(std::int32_t format, std::uint64_t width, std::uint64_t height,
                                      const page::DecodeLimits& limits) {
    // Must come first: the checks below divide by height and by the row's bytes, which a zero side
    // would make zero.
    if (width == 0 || height == 0) return PageError("the page has no pixels (" + SizeText(width, height) + ")");
    // Both sides are below 2^32 here when they come from the files' fields;
    // the division keeps the test exact for any value.
    if (width > limits.maxPixels / height)
        return PageError("the page of " + SizeText(width, height) + " is over the limit of " +
                         std::to_string(limits.maxPixels) + " pixels (--max-pixels)");
    // Bounds width before it is multiplied by the bits per pixel, so that product cannot overflow
    // 64 bits. The factor 8 admits the widest row possible, at 1 bit per pixel.
    if (width > kLargestRecordBytes * 8)
        return PageError("the page of " + SizeText(width, height) + " is too large for a bitmap record");
    const std::uint64_t rowBytes = PackedRowBytes(BitsPerPixel(format), width);
    // Dividing avoids forming a product that might overflow. At 30000 x 30000, an RGB row takes
    // 90000 bytes and at most 23860 rows fit, so the page is refused; a gray row takes 30000
    // bytes, 71582 rows fit, and it passes.
    if (rowBytes > kLargestRecordBytes || height > kLargestRecordBytes / rowBytes)
        return PageError("the page of " + SizeText(width, height) + " is too large for a bitmap record");
    return rowBytes * height;
}

page::Status ReservePageMemory(const page::DecodeLimits& limits, std::uint64_t bytes,
                               page::MemoryReservation* reservation) {
    if (limits.memory == nullptr || limits.memory->budget == nullptr) return {};
    // Waiting for other pages to give memory back is none of this page's time.
    const page::PageWait wait(limits.deadline);
    // The named wait object lives until Reserve has returned, so the whole wait is covered.
    return limits.memory->budget->Reserve(limits.memory->turn, bytes, reservation);
}

ScratchBuffer NewScratch(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
    return ScratchBuffer(static_cast<std::uint8_t*>(AllocBuffer(static_cast<std::size_t>(bytes))));
}

page::Result<page::PageRecord> NewPageRecord(std::int32_t format, std::uint64_t width, std::uint64_t height,
                                             std::uint32_t fileResolution, const page::DecodeLimits& limits) {
    const page::Result<std::uint64_t> bytes = PageBytes(format, width, height, limits);
    if (!bytes.ok()) return bytes.status();
    // Exact, since PageBytes returned row bytes times height: a 1-bit page of 10 x 3 has 6 bytes,
    // so 2 per row.
    const std::uint64_t rowBytes = bytes.value() / height;
    page::PageRecord record(new BitmapData);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(static_cast<std::size_t>(rowBytes * height)));
    if (record == nullptr || pixels == nullptr) {
        // The record does not hold the buffer until Init, so it is released by hand here.
        FreeBuffer(pixels);
        return page::Status(page::Failure::OutOfMemory, "out of memory for a page of " + SizeText(width, height));
    }
    const std::uint32_t resolution = limits.resolution != 0 ? limits.resolution
                                     : fileResolution != 0  ? fileResolution
                                                            : page::kDefaultResolution;
    record->Init(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 static_cast<std::uint32_t>(rowBytes), resolution, format, 0, nullptr);
    return record;
}

std::uint32_t DotsPerInch(double value, bool perCentimetre) {
    const double dpi = perCentimetre ? value * 2.54 : value;
    // Values below 0.5 would round to 0, which already means no resolution; the upper bound keeps
    // the cast in range. For example, 118 per centimetre is 299.72 and becomes 300.
    if (!std::isfinite(dpi) || dpi < 0.5 || dpi > kLargestResolution) return 0;
    return static_cast<std::uint32_t>(std::lround(dpi));
}

page::PageResult RunDecode(const std::function<page::Status()>& decode, page::PageRecord& record,
                           const char* fallback) {
    page::PageResult result;
    // The decoders' own allocations (std::vector, std::string) tell of a
    // shortage only by std::bad_alloc.
    try {
        result.status = decode();
    } catch (const std::bad_alloc&) {
        result.status = page::Status(page::Failure::OutOfMemory, "out of memory while decoding the page");
    }
    if (!result.status.ok()) {
        // Only the words are replaced; the kind of failure is kept.
        if (result.status.message().empty()) result.status = page::Status(result.status.kind(), fallback);
        // The record stays null even if some rows were decoded; the readers test it before handing
        // over their reservation.
        return result;
    }
    result.record = std::move(record);
    return result;
}

namespace {

// Keeps its own copies of the path and limits, and decodes afresh on each ReadPage, whatever index
// is passed.
class SinglePageFile final : public ScanFile {
public:
    SinglePageFile(std::string path, const page::DecodeLimits& limits, ReadSinglePage read, SinglePageBytes pixels)
        : path_(std::move(path)), limits_(limits), read_(read), pixels_(pixels) {}

    std::uint32_t PageCount() const override { return 1; }
    page::PageResult ReadPage(std::uint32_t) override { return read_(path_, limits_); }
    // Answers 0 when the reader gave no header function, as the JPEG 2000 reader does.
    std::uint64_t ListedPixelBytes() const override { return pixels_ != nullptr ? pixels_(path_) : 0; }

private:
    std::string path_;
    page::DecodeLimits limits_;
    ReadSinglePage read_;
    SinglePageBytes pixels_;
};

}  // namespace

// Does not touch the file, so a missing or damaged one shows up as the failure of its page when
// that is read.
OpenResult OpenSinglePageFile(const std::string& path, const page::DecodeLimits& limits, ReadSinglePage read,
                              SinglePageBytes pixels) {
    OpenResult result;
    result.file = std::make_unique<SinglePageFile>(path, limits, read, pixels);
    return result;
}

}  // namespace blankpage::decode
