// Taking handles from the Lua stack: the checked and the plain access.
#include "bitmap/bitmap_data.h"
#include "lua_engine/engine.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

// CheckBitmapHandle raises a Lua error for a value it refuses, so the push is reached for accepted
// values alone. The boolean tells of the handle block and not of a record in it: the fixture's
// bitmap is set with nullptr and still gives true.
int CheckFirst(lua_State* L) {
    lua_pushboolean(L, CheckBitmapHandle(L, 1) != nullptr);
    return 1;
}

int ToFirst(lua_State* L) {
    lua_pushboolean(L, ToBitmapHandle(L, 1) != nullptr);
    return 1;
}

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        lua_register(engine_.State(), "Check", CheckFirst);
        lua_register(engine_.State(), "To", ToFirst);
        engine_.SetHandle("bitmap", nullptr);
        lua_newuserdata(engine_.State(), sizeof(BitmapHandle));  // no metatable: foreign
        lua_setglobal(engine_.State(), "foreign");
        // Blocks too small for a record pointer, one with the type's metatable
        // (as a script could forge with debug.setmetatable) and one without.
        lua_newuserdata(engine_.State(), sizeof(BitmapHandle) - 1);
        // Relies on kBitmapTypeName being registered by now; otherwise nil is pushed and the block
        // stays without a metatable. lua_setmetatable pops the table, which leaves the block on
        // top for lua_setglobal.
        luaL_getmetatable(engine_.State(), kBitmapTypeName);
        lua_setmetatable(engine_.State(), -2);
        lua_setglobal(engine_.State(), "forged");
        lua_newuserdata(engine_.State(), 0);
        lua_setglobal(engine_.State(), "empty");
        // Light userdata is a bare pointer with no block that Lua could measure; its length reads
        // as 0, which is below the size of a handle.
        lua_pushlightuserdata(engine_.State(), &engine_);
        lua_setglobal(engine_.State(), "light");
    }
    Engine engine_;
};

}  // namespace

TEST_F(HandleTest, CheckedAccessTakesOnlyLBitmapDataHandles) {
    EXPECT_EQ(engine_.Run("assert(Check(bitmap) == true)"), "");
    const char* wrong[] = {"Check(42)", "Check({})", "Check(nil)", "Check()", "Check(foreign)"};
    for (const char* call : wrong) {
        SCOPED_TRACE(call);
        const std::string error = engine_.Run(call);
        EXPECT_NE(error.find("bad argument #1 to 'Check'"), std::string::npos) << error;
    }
    EXPECT_NE(engine_.Run("Check(foreign)").find("LBitmapData expected, got userdata"), std::string::npos);
}

TEST_F(HandleTest, BlocksSmallerThanAHandleAreRefusedLikeAWrongType) {
    const char* calls[] = {"Check(forged)", "Check(empty)", "To(forged)", "To(empty)", "To(light)"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // The text before the parenthesis is the registered name that the message must quote:
        // "To(light)" is cut at position 2 and gives To.
        const std::string function = std::string(call).substr(0, std::string(call).find('('));
        const std::string error = engine_.Run(call);
        EXPECT_NE(error.find("bad argument #1 to '" + function + "' (LBitmapData expected, got userdata)"),
                  std::string::npos)
            << error;
    }
    // foreign has exactly sizeof(BitmapHandle) bytes, so this also pins that the size limit is
    // inclusive.
    EXPECT_EQ(engine_.Run("assert(Check(bitmap) and To(bitmap) and To(foreign))"), "");
}

TEST_F(HandleTest, PlainAccessTakesAnyUserdata) {
    EXPECT_EQ(engine_.Run("assert(To(bitmap) and To(foreign))"), "");
    for (const char* call : {"To(42)", "To({})", "To(nil)"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(engine_.Run(call).find("bad argument #1 to 'To' (LBitmapData expected"), std::string::npos);
    }
}
