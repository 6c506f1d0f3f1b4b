// The engine stand-in's host services: the message listener, releasing a
// handle through the type's __gc, protected calls and named chunks.
#include "bitmap/bitmap_methods.h"
#include "engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

using platform::testing::LiveBlocks;

TEST(Engine, ListenerReceivesTheMessagesInsteadOfTheRecord) {
    Engine engine;
    std::vector<std::string> heard;
    engine.SetMessageListener([&heard](const std::string& message) { heard.push_back(message); });
    lua_State* L = engine.State();
    engine.PushMessageFunction();
    lua_setfield(L, LUA_GLOBALSINDEX, "Message");
    EXPECT_EQ(engine.Run("CallBack('one') Message('two')"), "");
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(engine.Messages().empty());
    engine.SetMessageListener(nullptr);
    EXPECT_EQ(engine.Run("CallBack('three')"), "");
    EXPECT_EQ(engine.Messages(), (std::vector<std::string>{"three"}));
}

TEST(Engine, ReleaseHandleFreesTheRecordThroughTheTypesGc) {
    Engine engine(kto_bitmap_methods(), kto_bitmap_meta());
    lua_State* L = engine.State();
    const std::int64_t before = LiveBlocks();
    BitmapHandle* handle = engine.PushHandle(MakeFilledRecord(kFormatGray, 5, 4, 255));
    EXPECT_EQ(LiveBlocks(), before + 2);  // the record and its pixels
    lua_setfield(L, LUA_GLOBALSINDEX, "page");
    lua_getglobal(L, "page");
    const int top = lua_gettop(L);
    EXPECT_EQ(engine.ReleaseHandle(-1), "");
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(handle->record, nullptr);
    // The script's handle now shows no image.
    EXPECT_EQ(engine.Run("assert(page:Width() == nil)"), "");
    lua_pushnumber(L, 1);
    EXPECT_NE(engine.ReleaseHandle(-1), "") << "a number has no __gc";
    lua_pop(L, 1);
}

TEST(Engine, ProtectedCallAndNamedChunksReportErrors) {
    Engine engine;
    int seen = 0;
    auto raises = [](lua_State* L) -> int {
        ++*static_cast<int*>(lua_touserdata(L, 1));
        return luaL_error(L, "refused");
    };
    EXPECT_EQ(engine.ProtectedCall(raises, &seen), "refused");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(engine.ProtectedCall([](lua_State*) -> int { return 0; }, nullptr), "");
    EXPECT_EQ(engine.Run("error('stop')", "=my_engine.lua"), "my_engine.lua:1: stop");
    EXPECT_EQ(engine.Run("x = ", "@scripts/broken.lua").rfind("scripts/broken.lua:1:", 0), 0u);
}
