// register_in_engine and the IsBlankPage command.
#include "Enhancements/kto_BlankPage/plugin_entry.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/lent_gray_page.h"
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

// The scan of a page, or the verdict a scan of its very pixels reached
// while the host lent them (kto_lend_gray_page).
bool ScanOrLentVerdict(const GrayPage& page) {
    bool blank = false;
    return LentVerdict(page, &blank) ? blank : AnalyzePage(page, nullptr);
}

// Judges a gray page of record in place (the record's own pixels, or the
// gray copy a host lent). Script code runs inside the detector's start
// report and may delete the handle's image; the page is then gone and the
// verdict is false.
bool JudgeInPlace(lua_State* L, BitmapHandle* handle, BitmapData* record, const GrayPage& page) {
    return DetectBlankPageOf(
        L, [&]() -> const GrayPage* { return handle->record == record ? &page : nullptr; }, ScanOrLentVerdict);
}

// Judges the gray copy of a record a host lent, as JudgeConverted judges its
// own conversion: the copy stays whatever script code does to the record.
bool JudgeLentCopy(lua_State* L, const GrayPage& copy) {
    return DetectBlankPageOf(
        L, [&copy] { return &copy; }, ScanOrLentVerdict);
}

// The gray copy of record a host lent, at the record's resolution, when it
// has the record's sizes and the record is of a format toGray converts (the
// others fail without a lend, and still do).
bool LentCopyOf(const BitmapData& record, GrayPage* page) {
    const bool converted = record.format == kFormatRgb || record.format == kFormatBlackWhite ||
                           record.format == kFormatIndexed;
    const GrayPage* lent = LentGrayPageOf(&record);
    if (lent == nullptr || !converted || static_cast<std::uint32_t>(lent->width) != record.width ||
        static_cast<std::uint32_t>(lent->height) != record.height || !record.HasReadablePixels())
        return false;
    *page = *lent;
    page->resolution = static_cast<std::int32_t>(record.resolution);
    return true;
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
        } else if (GrayPage lent{}; LentCopyOf(*record, &lent)) {
            verdict = JudgeLentCopy(L, lent);
        } else if (!JudgeConverted(L, *record, &verdict)) {
            return PushFailure(L);
        }
    }
    lua_pushboolean(L, verdict ? 1 : 0);
    ReportOK(L, kCommandName);
    return 1;
}
