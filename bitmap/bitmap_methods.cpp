// The LBitmapData script methods. Each is a Lua C function: it takes its
// arguments from the stack and returns the number of results it pushed.
//
// Script view (h a handle; a handle whose image was deleted has no image):
//   h:Width() h:Height() h:Stride() h:Bpp() h:Resolution() h:Padding()
//       -> number, or nothing without an image
//   h:IsRGB() h:IsGray() h:IsIndexed() h:IsBW() -> boolean, or nothing
//   h:Delete()            frees the image, then runs a full collection
//   a:IsEqual(b)          -> boolean; false and "Error in function IsEqual -
//                            No image" when either has no image
//   h:GetColor(x, y)      -> {red, green, blue}; nothing and "Error in
//                            function GetColor - No image" without an image;
//                            a coordinate outside the image raises
//   tostring(h)           -> "LBitmapData: <address of the handle>"
// A value that is not an LBitmapData handle raises the argument error.
#include "bitmap/bitmap_methods.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "bitmap/bitmap_data.h"

#include <algorithm>
#include <cstring>

namespace {

BitmapData* RecordAt(lua_State* L, int index) { return CheckBitmapHandle(L, index)->record; }

// The absolute index of the top value; with an empty stack, argument 1 is
// reported missing.
int TopArgument(lua_State* L, int type) {
    const int top = lua_gettop(L);
    if (top == 0) luaL_checktype(L, 1, type);
    return top;
}

template <std::uint32_t (BitmapData::*query)() const>
int meth_Query(lua_State* L) {
    const BitmapData* record = RecordAt(L, 1);
    if (record == nullptr) return 0;
    lua_pushnumber(L, static_cast<lua_Number>((record->*query)()));
    return 1;
}

template <std::int32_t format>
int meth_FormatIs(lua_State* L) {
    const BitmapData* record = RecordAt(L, 1);
    if (record == nullptr) return 0;
    lua_pushboolean(L, record->format == format);
    return 1;
}

int meth_Delete(lua_State* L) {
    BitmapHandle* handle = CheckBitmapHandle(L, TopArgument(L, LUA_TUSERDATA));
    if (handle->record != nullptr) {
        delete handle->record;
        handle->record = nullptr;
    }
    lua_gc(L, LUA_GCCOLLECT, 1);
    return 0;
}

// The comparison of IsEqual: fields, a's palette up to its count (at most
// 256 entries) when a is indexed, then every byte of the buffers, padding
// included.
bool RecordsEqual(const BitmapData& a, const BitmapData& b) {
    if (a.width != b.width || a.height != b.height || a.stride != b.stride || a.resolution != b.resolution ||
        a.format != b.format)
        return false;
    if (a.format == kFormatIndexed) {
        const std::uint32_t entries = std::min(a.palette.count, kPaletteEntries);
        for (std::uint32_t i = 0; i < entries; ++i)
            if (a.palette.entries[i] != b.palette.entries[i]) return false;
    }
    const std::size_t bytes = std::size_t{b.stride} * b.height;
    if (bytes == 0 || a.pixels == b.pixels) return true;
    if (a.pixels == nullptr || b.pixels == nullptr) return false;  // one image has no buffer
    return std::memcmp(a.pixels, b.pixels, bytes) == 0;
}

int meth_IsEqual(lua_State* L) {
    // The top value is the second record of the comparison, the one below it
    // the first (the receiver of a:IsEqual(b)).
    const BitmapData* records[2];
    for (int i = 1; i >= 0; --i) {
        records[i] = RecordAt(L, TopArgument(L, LUA_TUSERDATA));
        lua_pop(L, 1);
        if (records[i] == nullptr) {
            ReportError(L, "IsEqual", "No image");
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    // No script code runs between the pops and the comparison, so neither
    // record can be collected meanwhile.
    lua_pushboolean(L, RecordsEqual(*records[0], *records[1]));
    return 1;
}

// Takes the coordinate at the top of the stack, pops it, and checks it
// against the side of the image once the image is known.
lua_Integer PopCoordinate(lua_State* L, int* index) {
    *index = TopArgument(L, LUA_TNUMBER);
    const lua_Integer value = luaL_checkinteger(L, *index);
    lua_pop(L, 1);
    return value;
}

void CheckCoordinate(lua_State* L, lua_Integer value, std::uint32_t side, int index) {
    if (value < 0 || static_cast<std::uint64_t>(value) >= side) luaL_argerror(L, index, "outside the image");
}

void PushChannel(lua_State* L, int key, std::uint8_t value) {
    lua_pushnumber(L, key);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
}

int meth_GetColor(lua_State* L) {
    int yIndex = 0;
    int xIndex = 0;
    const lua_Integer y = PopCoordinate(L, &yIndex);
    const lua_Integer x = PopCoordinate(L, &xIndex);
    // The handle stays on the stack, referenced, until the colour is read.
    const BitmapData* record = RecordAt(L, TopArgument(L, LUA_TUSERDATA));
    if (record == nullptr || !record->HasReadablePixels()) {
        ReportError(L, "GetColor", "No image");
        return 0;
    }
    CheckCoordinate(L, x, record->width, xIndex);
    CheckCoordinate(L, y, record->height, yIndex);
    const auto column = static_cast<std::uint32_t>(x);
    const auto row = static_cast<std::uint32_t>(y);
    lua_createtable(L, 0, 0);  // handle, colour
    PushChannel(L, 1, record->GetRed(column, row));
    PushChannel(L, 2, record->GetGreen(column, row));
    PushChannel(L, 3, record->GetBlue(column, row));
    return 1;
}

// Collection of a handle. The record pointer is cleared too: a script can
// reach __gc through getmetatable and call it on a live handle.
int meta_gc(lua_State* L) {
    BitmapHandle* handle = CheckBitmapHandle(L, 1);
    if (handle->record != nullptr) {
        delete handle->record;
        handle->record = nullptr;
    }
    return 0;
}

int meta_tostring(lua_State* L) {
    lua_pushfstring(L, "LBitmapData: %p", lua_touserdata(L, 1));
    return 1;
}

}  // namespace

const luaL_Reg kBitmapMethods[] = {
    {"Width", meth_Query<&BitmapData::Width>},
    {"Height", meth_Query<&BitmapData::Height>},
    {"Padding", meth_Query<&BitmapData::Padding>},
    {"Stride", meth_Query<&BitmapData::Stride>},
    {"Bpp", meth_Query<&BitmapData::Bpp>},
    {"Resolution", meth_Query<&BitmapData::Resolution>},
    {"Delete", meth_Delete},
    {"IsEqual", meth_IsEqual},
    {"IsRGB", meth_FormatIs<kFormatRgb>},
    {"IsGray", meth_FormatIs<kFormatGray>},
    {"IsIndexed", meth_FormatIs<kFormatIndexed>},
    {"IsBW", meth_FormatIs<kFormatBlackWhite>},
    {"GetColor", meth_GetColor},
    {nullptr, nullptr},
};

const luaL_Reg kBitmapMeta[] = {
    {"__gc", meta_gc},
    {"__tostring", meta_tostring},
    {nullptr, nullptr},
};

extern "C" const luaL_Reg* kto_bitmap_methods() { return kBitmapMethods; }
extern "C" const luaL_Reg* kto_bitmap_meta() { return kBitmapMeta; }
