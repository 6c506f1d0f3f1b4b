// register_in_engine and the IsBlankPage command.
#include "Enhancements/kto_BlankPage/plugin_entry.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "bitmap/bitmap_data.h"
#include "bitmap/gray_conversion.h"
#include "bitmap/record_owner.h"
#include "platform/platform.h"

#include <lua.hpp>

#include <limits>

namespace {

constexpr const char* kCommandName = "IsBlankPage";

// The detector's view of a gray record, when the record can be judged: its
// sizes fit the detector's signed 32-bit arithmetic and its rows can be read.
// The resolution goes over as the signed value of its bits; a negative one is
// below the detector's lowest resolution like any other too small.
bool AsGrayPage(const BitmapData& gray, GrayPage* page) {
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (gray.width > kLargest || gray.height > kLargest || gray.stride > kLargest || !gray.HasReadablePixels())
        return false;
    *page = GrayPage{gray.pixels, static_cast<std::int32_t>(gray.width), static_cast<std::int32_t>(gray.height),
                     static_cast<std::int32_t>(gray.stride), static_cast<std::int32_t>(gray.resolution)};
    return true;
}

int PushFailure(lua_State* L) {
    lua_pushboolean(L, 0);
    ReportFail(L, kCommandName);
    return 1;
}

// Judges a gray record in place. Script code runs inside the detector's start
// report and may delete the handle's image; the page is then gone and the
// verdict is false.
bool JudgeInPlace(lua_State* L, BitmapHandle* handle, BitmapData* record, const GrayPage& page) {
    return DetectBlankPageOf(L, [&]() -> const GrayPage* { return handle->record == record ? &page : nullptr; });
}

// Judges the gray conversion of a record of another format; the conversion
// is freed on return, before anything more is reported. False when it cannot
// be had or judged.
bool JudgeConverted(lua_State* L, const BitmapData& record, bool* verdict) {
    const RecordPtr gray(toGray(L, &record));
    GrayPage page{};
    if (gray == nullptr || !AsGrayPage(*gray, &page)) return false;
    *verdict = DetectBlankPage(L, page.pixels, page.width, page.height, page.stride, page.resolution);
    return true;
}

}  // namespace

extern "C" std::int32_t register_in_engine(lua_State* L) {
    lua_pushcclosure(L, IsBlankPage, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, kCommandName);
    platform::WriteConsoleLine(platform::Stream::Output, "registered - Blank page detection plug-in");
    return 0;
}

int IsBlankPage(lua_State* L) {
    // The handle is the last argument; with none, argument 1 is reported missing.
    const int top = lua_gettop(L);
    BitmapHandle* handle = CheckBitmapHandle(L, top == 0 ? 1 : top);
    // The handle stays on the stack until the verdict is pushed, so the
    // collector cannot take its record while script code runs.
    bool verdict = false;
    BitmapData* record = handle->record;
    if (record != nullptr) {
        if (record->format == kFormatGray) {
            GrayPage page{};
            if (!AsGrayPage(*record, &page)) return PushFailure(L);
            verdict = JudgeInPlace(L, handle, record, page);
        } else if (!JudgeConverted(L, *record, &verdict)) {
            return PushFailure(L);
        }
    }
    lua_pushboolean(L, verdict ? 1 : 0);
    ReportOK(L, kCommandName);
    return 1;
}
