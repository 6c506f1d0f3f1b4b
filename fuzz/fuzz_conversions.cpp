// Fuzzes toGray, toRGB and the three resizes on random records (every
// format code, strides with padding and too short, random palettes and
// counts, requested sizes 0..40): each must give the documented null or a
// record equal to the plain per-pixel definition, never read or write
// outside a buffer, and leave no block behind.
#include "bitmap/gray_conversion.h"
#include "fuzz_record.h"
#include "imageops/resampling.h"
#include "imageops/rgb_conversion.h"
#include "platform/allocation_faults.h"
#include "support/resample_reference.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

// Stops the run with the condition that failed and the source record.
const BitmapData* currentSource = nullptr;
// A macro rather than a plain call, so that the message carries the text of the condition and the
// line of the check that failed instead of a line in the helper.
#define Require(condition) RequireAt(condition, #condition, __LINE__)
void RequireAt(bool condition, const char* text, int line) {
    if (condition) return;
    // Without a current record there is nothing to describe. This is the case for the leak check,
    // which runs after the record has been freed.
    if (currentSource == nullptr) {
        std::fprintf(stderr, "fuzz_conversions:%d: %s failed\n", line, text);
        std::abort();
    }
    const BitmapData& s = *currentSource;
    std::fprintf(stderr, "fuzz_conversions:%d: %s failed for format %d, %ux%u, stride %u, %s buffer, count %u\n", line,
                 text, s.format, s.width, s.height, s.stride, s.pixels ? "with" : "no", s.palette.count);
    std::abort();
}

// Needs a source whose pixels can be read, which CheckToGray establishes first, because every
// pixel goes through GetGray.
bool IsGrayOf(const BitmapData& gray, const BitmapData& source) {
    if (gray.format != kFormatGray || gray.width != source.width || gray.height != source.height ||
        gray.stride != source.width || gray.resolution != source.resolution || gray.palette.count != 0 ||
        gray.paletteWord != 0)
        return false;
    // The header test above has already shown that the gray stride equals the width, so gray.width
    // can serve as the row pitch here.
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x)
            if (gray.pixels[std::size_t{y} * gray.width + x] != source.GetGray(x, y)) return false;
    return true;
}

// Compares whole buffers, padding included: 4 rows of stride 12 are 48 bytes, even if a row uses
// 10. Resolution and palette are not compared, so a caller that cares about the palette tests it
// separately.
bool IsCopyOf(const BitmapData& copy, const BitmapData& source) {
    const std::size_t size = std::size_t{source.height} * source.stride;
    // The pointers must differ, which proves that the copy owns its buffer. As two null pointers
    // are equal, a source without a buffer also needs a copy that has one.
    return copy.format == source.format && copy.width == source.width && copy.height == source.height &&
           copy.stride == source.stride && copy.pixels != source.pixels &&
           (source.pixels == nullptr || size == 0 || std::memcmp(copy.pixels, source.pixels, size) == 0);
}

void CheckToGray(lua_State* L, const BitmapData& source) {
    const RecordPtr gray(toGray(L, &source));
    const bool converted = source.format == kFormatRgb || source.format == kFormatBlackWhite ||
                           source.format == kFormatIndexed;
    // A gray source must be copied whatever its stride or buffer, so this case comes before the
    // test for readable pixels.
    if (source.format == kFormatGray) {
        Require(gray != nullptr && IsCopyOf(*gray, source));
    } else if (converted && source.HasReadablePixels()) {
        Require(gray != nullptr && IsGrayOf(*gray, source));
    } else {
        Require(gray == nullptr);
    }
}

// Says nothing about the stride. Callers that read whole rows must also compare it with RowBytes.
bool HasImage(const BitmapData& source) { return source.width != 0 && source.height != 0 && source.pixels != nullptr; }

bool IsRgbRecord(const BitmapData& result, std::uint32_t width, std::uint32_t height, std::uint32_t resolution,
                 const Bytes& bytes) {
    // Rows must be packed: a width of 5 needs a stride of exactly 15. The size comparison stands
    // before memcmp so that a record of another size fails without reading past the expected
    // bytes.
    return result.format == kFormatRgb && result.width == width && result.height == height &&
           result.stride == 3 * width && result.resolution == resolution && result.palette.count == 0 &&
           result.paletteWord == 0 && std::size_t{result.height} * result.stride == bytes.size() &&
           std::memcmp(result.pixels, bytes.data(), bytes.size()) == 0;
}

void CheckToRgb(lua_State* L, const BitmapData& source) {
    const RecordPtr rgb(toRGB(L, &source));
    const bool readable = HasImage(source) && source.stride >= source.RowBytes();
    if (source.format == kFormatRgb && source.width == 0 && source.height != 0) {
        // Rows without pixels are copied whole, whatever the buffer.
        Require(rgb != nullptr && IsCopyOf(*rgb, source) && rgb->palette.count == 0 && rgb->paletteWord == 0);
    } else if (source.format == kFormatRgb && readable) {
        Require(rgb != nullptr && IsCopyOf(*rgb, source) && rgb->palette.count == 0 && rgb->paletteWord == 0);
    } else if (source.format == kFormatRgb) {
        // This leaves RGB sources with no rows, no buffer or a stride shorter than a row. Both
        // null and a copy are accepted, but a copy must still match.
        Require(rgb == nullptr || IsCopyOf(*rgb, source));
    } else {
        // The reference runs only on readable sources, as it would otherwise walk outside the
        // buffer. An empty result means that toRGB must return null as well.
        const std::optional<Bytes> expected = readable ? ReferenceRgb(source) : std::nullopt;
        Require((rgb != nullptr) == expected.has_value());
        // Dereferencing expected relies on the check above, which ties its presence to that of the
        // record.
        if (rgb != nullptr) Require(IsRgbRecord(*rgb, source.width, source.height, source.resolution, *expected));
    }
}

void CheckResizes(FuzzedDataProvider& input, const BitmapData& source) {
    const auto width = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    const auto height = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    // Requests of 0 or 1 are raised to 2 on each side, so 0 by 40 must give a 2 by 40 image. The
    // functions below still receive the raw request.
    const std::uint32_t dstW = width < 2 ? 2 : width;
    const std::uint32_t dstH = height < 2 ? 2 : height;
    // ResizeBilinear reads only the formats the channel readers read; the
    // others come out black whatever their stride.
    const bool readerFormat = source.format == kFormatRgb || source.format == kFormatGray ||
                              source.format == kFormatBlackWhite || source.format == kFormatIndexed;
    const bool rowsCovered = source.stride >= source.RowBytes();
    const bool sampled = HasImage(source) && (rowsCovered || !readerFormat);
    // The guard keeps a source width of 0 away from the reference. The 0 used instead is not
    // compared with anything, since no result is expected then.
    const std::uint32_t resolution = HasImage(source) ? ReferenceResolution(source.resolution, source.width, dstW) : 0;

    const RecordPtr bilinear(ResizeBilinear(&source, width, height));
    Require((bilinear != nullptr) == sampled);
    if (bilinear != nullptr)
        Require(IsRgbRecord(*bilinear, dstW, dstH, resolution, ReferenceBilinear(source, dstW, dstH)));

    // Nearest and fixed share these rows as their reference input. If there are none, both resizes
    // must return null.
    const std::optional<Rows24> rows = HasImage(source) && rowsCovered ? Rows24Of(source) : std::nullopt;
    const RecordPtr nearest(ResizeNearest(&source, width, height));
    const RecordPtr fixed(ResizeBilinearFixed(&source, width, height));
    Require((nearest != nullptr) == rows.has_value() && (fixed != nullptr) == rows.has_value());
    if (rows) {
        Require(IsRgbRecord(*nearest, dstW, dstH, resolution, ReferenceNearest(*rows, dstW, dstH)));
        Require(IsRgbRecord(*fixed, dstW, dstH, resolution, ReferenceFixed(*rows, dstW, dstH)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Created once, on the first input, and kept for the whole process, so it exists before the
    // block count below is taken.
    static lua_State* L = luaL_newstate();  // no CallBack: messages are dropped
    FuzzedDataProvider input(data, size);
    const std::int64_t liveBefore = platform::testing::LiveBlocks();
    {
        // The inner scope frees the record before the blocks are counted again.
        const RecordPtr source(ConsumeRecord(input));
        currentSource = source.get();
        CheckToGray(L, *source);
        CheckToRgb(L, *source);
        CheckResizes(input, *source);
    }
    // The record is gone by now, and a failing leak check would otherwise print fields from freed
    // memory.
    currentSource = nullptr;
    Require(platform::testing::LiveBlocks() == liveBefore);
    return 0;
}
