// Fuzzes the conversions of random records: each must give the documented
// null or a record equal to the plain per-pixel definition, never read or
// write outside a buffer, and leave no block behind.
#include "bitmap/gray_conversion.h"
#include "fuzz_record.h"
#include "platform/allocation_faults.h"

#include <lua.hpp>

#include <cstdlib>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool IsGrayOf(const BitmapData& gray, const BitmapData& source) {
    if (gray.format != kFormatGray || gray.width != source.width || gray.height != source.height ||
        gray.stride != source.width || gray.resolution != source.resolution || gray.palette.count != 0 ||
        gray.paletteWord != 0)
        return false;
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x)
            if (gray.pixels[std::size_t{y} * gray.width + x] != source.GetGray(x, y)) return false;
    return true;
}

bool IsCopyOf(const BitmapData& copy, const BitmapData& source) {
    const std::size_t size = std::size_t{source.height} * source.stride;
    return copy.format == source.format && copy.width == source.width && copy.height == source.height &&
           copy.stride == source.stride && copy.pixels != source.pixels &&
           (source.pixels == nullptr || size == 0 || std::memcmp(copy.pixels, source.pixels, size) == 0);
}

void CheckToGray(lua_State* L, const BitmapData& source) {
    BitmapData* gray = toGray(L, &source);
    const bool converted = source.format == kFormatRgb || source.format == kFormatBlackWhite ||
                           source.format == kFormatIndexed;
    if (source.format == kFormatGray) {
        Require(gray != nullptr && IsCopyOf(*gray, source));
    } else if (converted && source.HasReadablePixels()) {
        Require(gray != nullptr && IsGrayOf(*gray, source));
    } else {
        Require(gray == nullptr);
    }
    delete gray;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lua_State* L = luaL_newstate();  // no CallBack: messages are dropped
    FuzzedDataProvider input(data, size);
    const std::int64_t liveBefore = platform::testing::LiveBlocks();
    BitmapData* source = ConsumeRecord(input);
    CheckToGray(L, *source);
    delete source;
    Require(platform::testing::LiveBlocks() == liveBefore);
    return 0;
}
