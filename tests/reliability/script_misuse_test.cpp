// Every script function called every wrong way: without arguments, with
// values of each wrong type, with extra arguments, with a deleted handle or a
// foreign userdata, from inside CallBack. Each call gives its documented
// result or raises an argument error; nothing crashes; the stack is balanced.
// A forged block (a userdata too small for a handle, given the type's
// metatable through the debug library) is refused like a foreign one.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "bitmap/bitmap_methods.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

// Fresh(format) makes a new 40 x 30 handle of the format, made by the engine.
int Fresh(lua_State* L) {
    auto* engine = static_cast<Engine*>(lua_touserdata(L, lua_upvalueindex(1)));
    const auto format = static_cast<std::int32_t>(luaL_optinteger(L, 1, kFormatGray));
    engine->PushHandle(MakeFilledRecord(format, 40, 30, 255));
    return 1;
}

// Calls every function in every situation with fresh handles, and raises one
// error listing whatever broke the rules.
constexpr const char* kMatrix = R"(
local sample = Fresh()
local mt = getmetatable(sample)
local functions = {IsBlankPage = IsBlankPage, __gc = mt.__gc, __tostring = mt.__tostring}
for name, f in pairs(mt.__index) do functions[name] = f end

local function deleted() local h = Fresh() h:Delete() return h end
-- Forged blocks stay reachable, and keep the type's metatable, only while the
-- matrix runs: the module's __gc refuses them, and the collector would raise
-- that refusal.
local forged = {}
local function forge() local u = newproxy(false) debug.setmetatable(u, mt) forged[#forged + 1] = u return u end
local situations = {
  {'no arguments', function() return 0 end},
  {'a number', function() return 1, 42 end},
  {'a string', function() return 1, 'page' end},
  {'a table', function() return 1, {} end},
  {'nil', function() return 1, nil end},
  {'a foreign userdata', function() return 1, io.stdout end},
  {'a forged block smaller than a handle', function() return 1, forge() end},
  {'a deleted handle', function() return 1, deleted() end},
  {'a deleted handle and coordinates', function() return 3, deleted(), 0, 0 end},
  {'extra arguments', function() return 4, Fresh(), 1, 'x', {} end},
  {'two handles', function() return 2, Fresh(5), Fresh(3) end},
  {'coordinates', function() return 3, Fresh(6), 1, 2 end},
  {'huge coordinates', function() return 3, Fresh(8), 2^53, -2^53 end},
}
-- What a deleted handle gives, where the call is not an argument error.
local deletedResults = {Width = 0, Height = 0, Padding = 0, Stride = 0, Bpp = 0, Resolution = 0,
  IsRGB = 0, IsGray = 0, IsIndexed = 0, IsBW = 0, Delete = 0, __gc = 0, __tostring = 1, IsBlankPage = 1}

local broken = {}
for name, f in pairs(functions) do
  for _, situation in ipairs(situations) do
    local function call() return pcall(f, select(2, situation[2]())) end
    local count = select('#', call())
    local ok, first = call()
    local label = name .. ' with ' .. situation[1]
    if ok then
      if count - 1 > 1 then broken[#broken + 1] = label .. ': more than one result' end
      if situation[1] == 'a deleted handle' and deletedResults[name] and deletedResults[name] ~= count - 1 then
        broken[#broken + 1] = label .. ': ' .. (count - 1) .. ' results'
      end
    elseif type(first) ~= 'string' or not first:find('bad argument', 1, true) then
      broken[#broken + 1] = label .. ': ' .. tostring(first)
    end
  end
  collectgarbage()
end
for _, u in ipairs(forged) do debug.setmetatable(u, nil) end
if #broken > 0 then error(table.concat(broken, '\n')) end
)";

class MisuseTest : public ::testing::Test {
protected:
    MisuseTest() : engine_(kto_bitmap_methods(), kto_bitmap_meta()) {}

    void SetUp() override {
        engine_channel::testing::ForgetLastPercent();
        ::testing::internal::CaptureStdout();
        register_in_engine(engine_.State());
        ::testing::internal::GetCapturedStdout();
        lua_pushlightuserdata(engine_.State(), &engine_);
        lua_pushcclosure(engine_.State(), Fresh, 1);
        lua_setglobal(engine_.State(), "Fresh");
        liveBefore_ = platform::testing::LiveBlocks();
    }

    void TearDown() override {
        ASSERT_EQ(engine_.Run("collectgarbage() collectgarbage()"), "");
        // Every handle a test made is unreachable or deleted by now.
        EXPECT_EQ(platform::testing::LiveBlocks(), liveBefore_);
    }

    Engine engine_;
    std::int64_t liveBefore_ = 0;
};

}  // namespace

TEST_F(MisuseTest, EveryFunctionEveryWrongWay) {
    EXPECT_EQ(engine_.Run(kMatrix), "");
    EXPECT_EQ(lua_gettop(engine_.State()), 0);
}

TEST_F(MisuseTest, EveryFunctionEveryWrongWayFromInsideCallBack) {
    ASSERT_EQ(engine_.Run(std::string("matrix = function() ") + kMatrix +
                          " end\n"
                          "function CallBack(message)\n"
                          "  if message == 'IsBlankPage:%20' and not done then done = true\n"
                          "    local ok, error = pcall(matrix) if not ok then problem = error end end\n"
                          "end"),
              "");
    ASSERT_EQ(engine_.Run("assert(IsBlankPage(Fresh()) == true)"), "");
    EXPECT_EQ(engine_.Run("assert(done) if problem then error(problem) end"), "");
    EXPECT_EQ(lua_gettop(engine_.State()), 0);
}

TEST_F(MisuseTest, CallBackThatDeletesEveryHandleItSees) {
    ASSERT_EQ(engine_.Run("pages = {Fresh(5), Fresh(3), Fresh(6), Fresh(8)}\n"
                          "function CallBack(message) for _, p in ipairs(pages) do p:Delete() end end\n"
                          "for _, p in ipairs(pages) do assert(IsBlankPage(p) == false) end"),
              "");
}
