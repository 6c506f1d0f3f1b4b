// Fuzzes the script surface: random sequences of calls of IsBlankPage and of
// every LBitmapData method and meta-method, with random argument types and
// counts, deleted handles, foreign userdata, collections, and a CallBack that
// sometimes raises, calls IsBlankPage again or deletes a handle while the
// module is using it. Every call must return at most one result or raise an
// argument error; closing the state must give every block back.
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "bitmap/bitmap_methods.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_script: %s\n", what);
        std::abort();
    }
}

// V: the argument values; F: the functions under test; CallBack reads the
// globals mode and target, set before each call.
constexpr const char* kSetUp = R"(
local mt = getmetatable(h1)
local M = mt.__index
V = {h1, h2, h3, h4, h5, h6, io.stdout, {}, 'text', 0, -1, 3, 1e10, 0/0, true, 2^40}
F = {IsBlankPage, M.Width, M.Height, M.Padding, M.Stride, M.Bpp, M.Resolution, M.Delete,
     M.IsEqual, M.IsRGB, M.IsGray, M.IsIndexed, M.IsBW, M.GetColor, mt.__gc, mt.__tostring}
mode, target = 0, 1
function CallBack(message)
  if mode == 1 then error('CallBack refuses ' .. message)
  elseif mode == 2 then mode = 0; IsBlankPage(V[target])
  elseif mode == 3 then mode = 0; V[target]:Delete()
  end
end
h6:Delete()
)";

constexpr int kValues = 16;
constexpr int kFunctions = 16;

BitmapData* ConsumeImage(FuzzedDataProvider& input, std::int32_t format) {
    BitmapData probe;
    probe.format = format;
    probe.width = input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
    const auto height = input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
    const auto stride = static_cast<std::uint32_t>(probe.RowBytes()) +
                        input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{height} * stride));
    std::memset(pixels, input.ConsumeIntegral<std::uint8_t>(), std::size_t{height} * stride);
    BitmapData* record = new BitmapData;
    Palette palette;
    palette.count = input.ConsumeIntegralInRange<std::uint32_t>(0, 400);
    record->Init(pixels, probe.width, height, stride, input.ConsumeIntegralInRange<std::uint32_t>(0, 400), format, 7,
                 &palette);
    return record;
}

void CallOnce(lua_State* L, FuzzedDataProvider& input) {
    lua_pushinteger(L, input.ConsumeIntegralInRange(0, 3));
    lua_setglobal(L, "mode");
    lua_pushinteger(L, input.ConsumeIntegralInRange(1, kValues));
    lua_setglobal(L, "target");

    const int top = lua_gettop(L);
    lua_getglobal(L, "F");
    lua_rawgeti(L, -1, input.ConsumeIntegralInRange(1, kFunctions));
    lua_remove(L, -2);
    const int arguments = input.ConsumeIntegralInRange(0, 4);
    lua_getglobal(L, "V");
    const int values = lua_gettop(L);
    for (int i = 0; i < arguments; ++i) {
        const int pick = input.ConsumeIntegralInRange(0, kValues);  // 0: nil
        if (pick == 0)
            lua_pushnil(L);
        else
            lua_rawgeti(L, values, pick);
    }
    lua_remove(L, values);
    const int status = lua_pcall(L, arguments, LUA_MULTRET, 0);
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        Require(status == LUA_ERRRUN && message != nullptr && std::strstr(message, "bad argument") != nullptr,
                "an error that is not an argument error");
    } else {
        Require(lua_gettop(L) - top <= 1, "more than one result");
    }
    lua_settop(L, top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::int64_t liveBefore = platform::testing::LiveBlocks();
    {
        std::FILE* saved = stdout;  // register_in_engine announces itself; keep the fuzzer's output clean
        stdout = std::fopen("/dev/null", "w");
        Engine engine(kto_bitmap_methods(), kto_bitmap_meta());
        register_in_engine(engine.State());
        std::fclose(stdout);
        stdout = saved;
        const std::int32_t formats[] = {kFormatGray,    kFormatRgb,        kFormatBlackWhite,
                                        kFormatIndexed, kFormat24BitOther, kFormatGray};
        for (int i = 0; i < 6; ++i)
            engine.SetHandle(("h" + std::to_string(i + 1)).c_str(), ConsumeImage(input, formats[i]));
        Require(engine.Run(kSetUp).empty(), "set-up script failed");
        lua_State* L = engine.State();
        while (input.remaining_bytes() > 0) {
            if (input.ConsumeIntegralInRange(0, 15) == 0)
                lua_gc(L, LUA_GCCOLLECT, 0);
            else
                CallOnce(L, input);
            Require(lua_gettop(L) == 0, "stack not balanced");
        }
    }
    Require(platform::testing::LiveBlocks() == liveBefore, "a block was not given back");
    return 0;
}
