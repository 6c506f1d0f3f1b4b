// test_engine.dll: the engine's side for scripts run by the real lua.exe, as
// a Lua C module (package.loadlib(path, "luaopen_test_engine")). It makes
// LBitmapData handles the way an engine does (records and buffers from
// GlobalAlloc, the metatable registered under "LBitmapData", a __gc that
// deletes the record) and drives the cancellation event.
//
//   NewBitmap(format, width, height, fill [, resolution])   -> handle
//   Paint(handle, x, y, width, height, value)   fill a rectangle (8/24-bit)
//   CreateCancelEvent() / SignalCancelEvent() / CloseCancelEvent() -> boolean
//   IsCancelEventSignalled()   -> boolean, without consuming the signal
//   Milliseconds()             -> a steady clock in milliseconds
#include "bitmap/bitmap_data.h"
#include "platform/platform.h"

#include <lua.hpp>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Gives Lua scripts bitmaps and a cancellation event to work with. The open function registers the
// metatable first, because NewBitmap looks it up for each handle; Paint then changes the pixels in
// place, and the metatable's __gc deletes the record once Lua drops the handle. The event
// functions share this one handle, which is null until CreateCancelEvent succeeds and again after
// CloseCancelEvent, and they answer false while it is null.
HANDLE cancelEvent = nullptr;

BitmapData* CheckRecord(lua_State* L, int index) {
    auto* handle = static_cast<BitmapHandle*>(luaL_checkudata(L, index, kBitmapTypeName));
    if (handle->record == nullptr) luaL_argerror(L, index, "no image");
    return handle->record;
}

// The negated test also refuses NaN, for which both comparisons are false. It must precede the
// cast, which is undefined for values out of range. 4294967295 passes, 4294967296 raises the
// error, and 2.7 is cut to 2.
std::uint32_t CheckU32(lua_State* L, int index) {
    const lua_Number value = luaL_checknumber(L, index);
    if (!(value >= 0 && value <= 4294967295.0)) luaL_argerror(L, index, "not an unsigned 32-bit number");
    return static_cast<std::uint32_t>(value);
}

int engine_NewBitmap(lua_State* L) {
    const auto format = static_cast<std::int32_t>(luaL_checkinteger(L, 1));
    const std::uint32_t width = CheckU32(L, 2);
    const std::uint32_t height = CheckU32(L, 3);
    const auto fill = static_cast<std::uint8_t>(luaL_checkinteger(L, 4));
    const std::uint32_t resolution = lua_isnoneornil(L, 5) ? 300 : CheckU32(L, 5);
    // Only format and width are set here, enough to ask RowBytes for the stride before anything is
    // allocated.
    BitmapData probe;
    probe.format = format;
    probe.width = width;
    const auto stride = static_cast<std::uint32_t>(probe.RowBytes());
    std::size_t bytes = 0;
    if (!MultiplySize(stride, height, &bytes)) return luaL_error(L, "bitmap too large");

    // The userdata comes before the pixel buffer because lua_newuserdata can raise a memory error,
    // which would skip any release of the buffer. The record is nulled before the metatable is
    // attached, so __gc finds nothing to delete if a later step fails.
    auto* handle = static_cast<BitmapHandle*>(lua_newuserdata(L, sizeof(BitmapHandle)));
    handle->record = nullptr;
    luaL_getmetatable(L, kBitmapTypeName);
    lua_setmetatable(L, -2);
    // A height of 0 gives 0 bytes; one byte is requested then, so an empty bitmap still has a
    // buffer.
    auto* pixels = static_cast<std::uint8_t*>(GlobalAlloc(0x40, bytes == 0 ? 1 : bytes));
    BitmapData* record = pixels != nullptr ? new BitmapData : nullptr;
    if (record == nullptr) {
        if (pixels != nullptr) GlobalFree(pixels);
        return luaL_error(L, "memory full");
    }
    std::memset(pixels, fill, bytes);
    // Entry i is the gray (i, i, i), so an 8-bit pixel of 128 shows as (128, 128, 128).
    Palette grayRamp;
    grayRamp.count = kPaletteEntries;
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        grayRamp.entries[i] = RgbTriple{level, level, level};
    }
    record->Init(pixels, width, height, stride, resolution, format, 0, &grayRamp);
    handle->record = record;
    return 1;
}

int engine_Paint(lua_State* L) {
    BitmapData* record = CheckRecord(L, 1);
    const std::uint32_t x = CheckU32(L, 2), y = CheckU32(L, 3);
    const std::uint32_t width = CheckU32(L, 4), height = CheckU32(L, 5);
    const auto value = static_cast<std::uint8_t>(luaL_checkinteger(L, 6));
    const std::uint32_t bytesPerPixel = record->Bpp() / 8;
    // The position is compared first so that the subtraction cannot wrap. With a bitmap 100 wide,
    // x = 10 and width = 4294967295, the sum x + width would wrap to 9 and pass, whereas 100 - 10
    // = 90 refuses it. Depths below 8 bits divide to 0 bytes and are refused too.
    if ((bytesPerPixel != 1 && bytesPerPixel != 3) || x > record->width || width > record->width - x ||
        y > record->height || height > record->height - y)
        return luaL_error(L, "Paint: outside the bitmap or not an 8/24-bit format");
    // For 24-bit pixels the value goes into all three channels: x = 4 and width = 2 fill 6 bytes
    // from offset 12 of the row.
    for (std::uint32_t row = y; row < y + height; ++row)
        std::memset(record->pixels + std::size_t{row} * record->stride + std::size_t{x} * bytesPerPixel, value,
                    std::size_t{width} * bytesPerPixel);
    return 0;
}

int engine_Collect(lua_State* L) {
    auto* handle = static_cast<BitmapHandle*>(lua_touserdata(L, 1));
    if (handle != nullptr && handle->record != nullptr) delete handle->record;
    return 0;
}

int engine_CreateCancelEvent(lua_State* L) {
    // An event already held is kept, and the answer is true again. A new one is manual-reset and
    // starts unsignalled, so a signal lasts until something resets it.
    if (cancelEvent == nullptr) {
        char name[64];
        std::snprintf(name, sizeof name, "PAGEPROC_CANCELED_EVENT_%lu",
                      static_cast<unsigned long>(GetCurrentProcessId()));
        cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name);
    }
    lua_pushboolean(L, cancelEvent != nullptr);
    return 1;
}

int engine_SignalCancelEvent(lua_State* L) {
    lua_pushboolean(L, cancelEvent != nullptr && SetEvent(cancelEvent));
    return 1;
}

int engine_IsCancelEventSignalled(lua_State* L) {
    lua_pushboolean(L, cancelEvent != nullptr && WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0);
    return 1;
}

int engine_CloseCancelEvent(lua_State* L) {
    const bool closed = cancelEvent != nullptr && CloseHandle(cancelEvent);
    // Clearing the handle makes a second close answer false and lets CreateCancelEvent make a new
    // event.
    cancelEvent = nullptr;
    lua_pushboolean(L, closed);
    return 1;
}

int engine_Milliseconds(lua_State* L) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Multiplying as floating point keeps fractions of a millisecond: 25000 ticks at 10000000 per
    // second give 2.5.
    lua_pushnumber(L, static_cast<lua_Number>(now.QuadPart) * 1000.0 / static_cast<lua_Number>(frequency.QuadPart));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"NewBitmap", engine_NewBitmap},
    {"Paint", engine_Paint},
    {"CreateCancelEvent", engine_CreateCancelEvent},
    {"SignalCancelEvent", engine_SignalCancelEvent},
    {"IsCancelEventSignalled", engine_IsCancelEventSignalled},
    {"CloseCancelEvent", engine_CloseCancelEvent},
    {"Milliseconds", engine_Milliseconds},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __declspec(dllexport) int luaopen_test_engine(lua_State* L) {
    luaL_newmetatable(L, kBitmapTypeName);
    lua_pushcfunction(L, engine_Collect);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_newtable(L);
    // With a null name, luaL_register fills the table on top of the stack, which is then returned
    // to the script; no global is set.
    luaL_register(L, nullptr, kFunctions);
    return 1;
}
