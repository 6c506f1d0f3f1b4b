// The LBitmapData script methods, called from scripts through an engine that
// registers the module's method and meta tables.
#include "bitmap/bitmap_methods.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using Strings = std::vector<std::string>;

namespace {

// One script with its whole expected outcome. An empty error means that the script must succeed;
// messages is compared in full either way, so a case that leaves it empty also demands that
// nothing was sent to CallBack.
struct ScriptCase {
    const char* name;
    const char* script;  // runs with the handles of MethodsTest set
    const char* error;   // expected in the error text; "" for none
    Strings messages;    // what CallBack receives
};

// Gives each test a fresh engine with one handle per pixel format, plus one whose record is
// already deleted. The scripts change these globals, and later cases of the same test see the
// changes.
class MethodsTest : public ::testing::Test {
protected:
    MethodsTest() : engine_(kto_bitmap_methods(), kto_bitmap_meta()) {}

    void SetUp() override {
        rgb_ = MakeFilledRecord(kFormatRgb, 10, 4, 0, 32, 200);
        engine_.SetHandle("rgb", rgb_);
        engine_.SetHandle("rgb30", MakeRecord(kFormatRgb, 10, 4, 30));
        // Ten 1-bit pixels need 2 bytes, so a stride of 4 leaves 2 bytes of padding in each row.
        // Pixels are stored from the highest bit down: 0x80 sets pixel 0 and clears pixels 1 to 7,
        // which the GetColor cases read back.
        BitmapData* bw = MakeRecord(kFormatBlackWhite, 10, 2, 4);
        bw->pixels[0] = 0x80;  // pixel (0, 0) set
        engine_.SetHandle("bw", bw);
        engine_.SetHandle("gray", MakeFilledRecord(kFormatGray, 3, 3, 77));
        // Every pixel holds index 2, the last one inside a count of 3, so a colour lookup has to
        // give 10, 20, 30.
        BitmapData* indexed = MakeFilledRecord(kFormatIndexed, 3, 3, 2);
        indexed->palette.count = 3;
        indexed->palette.entries[2] = RgbTriple{10, 20, 30};
        engine_.SetHandle("indexed", indexed);
        engine_.SetHandle("f4", MakeFilledRecord(kFormat24BitOther, 3, 3, 99));
        engine_.SetHandle("f7", MakeFilledRecord(kFormatOther7, 3, 3, 99));
        engine_.SetHandle("deleted", MakeRecord(kFormatGray, 3, 3));
        // M reaches the methods without a handle, so that tests can pass any value as self. count
        // tells a call without results from one that returns nil, which a comparison with nil
        // cannot.
        ASSERT_EQ(engine_.Run("deleted:Delete()\n"
                              "M = getmetatable(rgb).__index\n"
                              "function count(...) return select('#', ...) end"),
                  "");
        // Tests that expect no messages must not see any that the setup caused.
        engine_.ClearMessages();
    }

    // Runs the cases in order on the one engine. Messages are cleared before each case, but
    // globals and deleted handles carry over, so the order of cases can matter. The stack must be
    // empty after each script, which catches a method that leaves values behind.
    void RunCases(const ScriptCase* cases, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const ScriptCase& c = cases[i];
            SCOPED_TRACE(c.name);
            engine_.ClearMessages();
            const std::string error = engine_.Run(c.script);
            if (*c.error == '\0')
                EXPECT_EQ(error, "");
            else
                EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
            EXPECT_EQ(engine_.Messages(), c.messages);
            EXPECT_EQ(lua_gettop(engine_.State()), 0);
        }
    }

    Engine engine_;
    // Borrowed: the record belongs to the handle rgb and is gone after rgb:Delete(). It is kept so
    // that a test can write pixels directly.
    BitmapData* rgb_ = nullptr;
};

}  // namespace

TEST_F(MethodsTest, QueriesAndPredicates) {
    // The expected paddings fit stride - width * bits / 8 + 1 in whole numbers: 32 - 30 + 1 = 3
    // for rgb, 30 - 30 + 1 = 1 for rgb30 and 4 - 1 + 1 = 4 for bw, where 10 / 8 is cut to 1.
    const ScriptCase cases[] = {
        {"queries",
         "assert(rgb:Width() == 10 and rgb:Height() == 4 and rgb:Stride() == 32)\n"
         "assert(rgb:Bpp() == 24 and rgb:Resolution() == 200)",
         "",
         {}},
        {"padding", "assert(rgb:Padding() == 3 and rgb30:Padding() == 1 and bw:Padding() == 4)", "", {}},
        {"bpp", "assert(indexed:Bpp() == 8 and bw:Bpp() == 1 and f7:Bpp() == 0 and f4:Bpp() == 24)", "", {}},
        {"predicates",
         "assert(rgb:IsRGB() and gray:IsGray() and indexed:IsIndexed() and bw:IsBW())\n"
         "assert(not f4:IsRGB() and not rgb:IsGray() and not gray:IsIndexed() and not indexed:IsBW())",
         "",
         {}},
        {"one result each", "assert(count(rgb:Width()) == 1 and count(rgb:IsRGB()) == 1)", "", {}},
        {"no result without an image",
         "for _, name in ipairs{'Width', 'Height', 'Padding', 'Stride', 'Bpp', 'Resolution',\n"
         "                      'IsRGB', 'IsGray', 'IsIndexed', 'IsBW'} do\n"
         "  assert(count(deleted[name](deleted)) == 0, name)\n"
         "end",
         "",
         {}},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(MethodsTest, WrongSelfRaisesTheArgumentErrorAndSendsNothing) {
    const char* methods[] = {"Width", "Height", "Padding",   "Stride", "Bpp",    "Resolution",
                             "IsRGB", "IsGray", "IsIndexed", "IsBW",   "Delete", "IsEqual"};
    // The empty string makes a call with no argument at all, and io.stdout is a full userdata that
    // carries the metatable of another type.
    const char* values[] = {"42", "{}", "nil", "io.stdout", ""};
    for (const char* method : methods)
        for (const char* value : values) {
            SCOPED_TRACE(std::string(method) + "(" + value + ")");
            const std::string error = engine_.Run(std::string("M.") + method + "(" + value + ")");
            EXPECT_NE(error.find("bad argument #1 to '"), std::string::npos) << error;
            EXPECT_TRUE(engine_.Messages().empty());
        }
    EXPECT_NE(engine_.Run("M.Width(io.stdout)").find("LBitmapData expected, got userdata"), std::string::npos);
}

TEST_F(MethodsTest, IsEqualComparesFieldsPaletteAndEveryByte) {
    BitmapData* a = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6);
    BitmapData* b = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6);
    // The buffers are equal and entry 9 is the one difference between the palettes. The left
    // operand's count sets how many entries are compared: a:IsEqual(b) looks at entries 0 and 1
    // and gives true, b:IsEqual(a) looks at 0 to 15 and gives false. Equality is therefore not
    // symmetric here.
    a->palette.count = 2;
    b->palette.count = 16;
    for (std::uint32_t i = 0; i < 16; ++i) a->palette.entries[i] = b->palette.entries[i] = RgbTriple{1, 2, 3};
    a->palette.entries[9] = RgbTriple{9, 9, 9};  // beyond a's count
    engine_.SetHandle("a", a);
    engine_.SetHandle("b", b);
    BitmapData* padded = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6);
    // With the same palette as a, the single changed byte is all that can make the two differ.
    // Width 4 in a stride of 6 makes bytes 4 and 5 of row 0 padding.
    padded->palette = a->palette;
    padded->pixels[5] = 7;  // a padding byte of row 0
    engine_.SetHandle("padded", padded);
    BitmapData* otherResolution = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6, 301);
    otherResolution->palette = a->palette;
    engine_.SetHandle("otherResolution", otherResolution);
    BitmapData* noPalette = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6);  // count 0, entries zero
    engine_.SetHandle("noPalette", noPalette);
    BitmapData* hugeCount = MakeFilledRecord(kFormatIndexed, 4, 2, 1, 6);
    hugeCount->palette = b->palette;
    hugeCount->palette.count = 100000;  // outside the data model: at most 256 entries compared
    engine_.SetHandle("hugeCount", hugeCount);
    // Both operands carry the count 100000, so the count fields match and the comparison gets as
    // far as the palette entries.
    engine_.SetHandle("hugeCount2", new BitmapData(*hugeCount));

    const ScriptCase cases[] = {
        {"itself", "assert(a:IsEqual(a) == true)", "", {}},
        {"only a's count of entries", "assert(a:IsEqual(b) == true)", "", {}},
        {"b's count walks into the difference", "assert(b:IsEqual(a) == false)", "", {}},
        {"a padding byte differs", "assert(a:IsEqual(padded) == false)", "", {}},
        {"resolution differs", "assert(a:IsEqual(otherResolution) == false)", "", {}},
        {"indexed with count 0 ignores the palette", "assert(noPalette:IsEqual(a) == true)", "", {}},
        {"count above 256", "assert(hugeCount:IsEqual(hugeCount2) == true)", "", {}},
        {"one result, both popped", "assert(count(a:IsEqual(b)) == 1)", "", {}},
        {"second has no image", "assert(a:IsEqual(deleted) == false)", "", {"Error in function IsEqual - No image"}},
        {"first has no image", "assert(deleted:IsEqual(a) == false)", "", {"Error in function IsEqual - No image"}},
        {"second is not a handle", "a:IsEqual(42)", "bad argument #1 to 'IsEqual' (userdata expected", {}},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(MethodsTest, IsEqualNeverReadsAnAbsentBuffer) {
    // Builds a record with non-zero sides and stride but null pixels, so a comparison that trusted
    // the sizes would read through a null pointer. The caller hands the record to a handle, which
    // then owns it.
    auto withoutBuffer = [] {
        BitmapData* record = new BitmapData;
        record->Init(nullptr, 4, 4, 4, 300, kFormatGray, 0, nullptr);
        return record;
    };
    engine_.SetHandle("empty1", withoutBuffer());
    engine_.SetHandle("empty2", withoutBuffer());
    engine_.SetHandle("full", MakeFilledRecord(kFormatGray, 4, 4, 0));
    const ScriptCase cases[] = {
        {"both without buffer", "assert(empty1:IsEqual(empty2) == true)", "", {}},
        {"one without buffer", "assert(empty1:IsEqual(full) == false and full:IsEqual(empty2) == false)", "", {}},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(MethodsTest, GetColorReadsOnePixelOfEachFormat) {
    // Row 2 starts at 32 * 2 = 64 and pixel 4 lies 12 bytes further, so bytes 76 to 78 get 11, 22
    // and 33, in the order red, green, blue.
    std::memcpy(rgb_->pixels + 32 * 2 + 3 * 4, "\x0b\x16\x21", 3);  // pixel (4, 2)
    // The coordinates are the two topmost stack values. With gray:GetColor(1) the handle itself
    // falls into the place of the first one, hence the message "got userdata" for a missing
    // number.
    const ScriptCase cases[] = {
        {"rgb", "local c = rgb:GetColor(4, 2) assert(c[1] == 11 and c[2] == 22 and c[3] == 33 and #c == 3)", "", {}},
        {"gray", "local c = gray:GetColor(2, 2) assert(c[1] == 77 and c[2] == 77 and c[3] == 77)", "", {}},
        {"black-white set", "local c = bw:GetColor(0, 0) assert(c[1] == 255 and c[2] == 255 and c[3] == 255)", "", {}},
        {"black-white clear", "local c = bw:GetColor(1, 0) assert(c[1] == 0 and c[3] == 0)", "", {}},
        {"indexed", "local c = indexed:GetColor(1, 1) assert(c[1] == 10 and c[2] == 20 and c[3] == 30)", "", {}},
        {"formats 4 and 7",
         "for _, h in ipairs{f4, f7} do local c = h:GetColor(0, 0)\n"
         "  assert(c[1] == 0 and c[2] == 0 and c[3] == 0) end",
         "",
         {}},
        {"one result", "assert(count(gray:GetColor(0, 0)) == 1)", "", {}},
        {"no image", "assert(count(deleted:GetColor(0, 0)) == 0)", "", {"Error in function GetColor - No image"}},
        {"one coordinate only", "gray:GetColor(1)", "number expected, got userdata", {}},
        {"not a number", "gray:GetColor('x', 1)", "bad argument #1 to 'GetColor' (number expected, got string)", {}},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(MethodsTest, GetColorOutsideTheImageRaisesAndReadsNothing) {
    struct Case {
        const char* call;
        const char* error;
    };
    // Lua leaves self out of the count in a method call: x is argument 1 in gray:GetColor(3, 0),
    // while in M.GetColor(gray, 0, 5) the handle is argument 1 and y argument 3. 4294967296 is
    // 2^32, which would become a valid 0 if it were cut to 32 bits before the range check.
    const Case cases[] = {
        {"gray:GetColor(3, 0)", "bad argument #1 to 'GetColor' (outside the image)"},
        {"gray:GetColor(0, 3)", "bad argument #2 to 'GetColor' (outside the image)"},
        {"gray:GetColor(-1, 0)", "bad argument #1 to 'GetColor' (outside the image)"},
        {"gray:GetColor(0, -1)", "bad argument #2 to 'GetColor' (outside the image)"},
        {"gray:GetColor(4294967296, 0)", "bad argument #1 to 'GetColor' (outside the image)"},
        {"M.GetColor(gray, 0, 5)", "bad argument #3 to 'GetColor' (outside the image)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string error = engine_.Run(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(engine_.Messages().empty());
    }
}

TEST_F(MethodsTest, TostringShowsTheHandleAddressBeforeAndAfterDelete) {
    lua_getglobal(engine_.State(), "gray");
    char expected[64];
    // The address is that of the userdata block and not of the record, so it outlives Delete. The
    // global gray keeps the block alive, and Lua does not move blocks, so the text stays
    // comparable after the pop.
    std::snprintf(expected, sizeof expected, "LBitmapData: %p", lua_touserdata(engine_.State(), -1));
    lua_pop(engine_.State(), 1);
    ASSERT_EQ(engine_.Run("before = tostring(gray) gray:Delete() after = tostring(gray)"), "");
    for (const char* name : {"before", "after"}) {
        lua_getglobal(engine_.State(), name);
        EXPECT_STREQ(lua_tostring(engine_.State(), -1), expected) << name;
        lua_pop(engine_.State(), 1);
    }
}

TEST_F(MethodsTest, DeleteFreesOnceWhateverFollows) {
    const std::int64_t before = platform::testing::LiveBlocks();
    // The second Delete and the collection must find nothing left to free; a second release would
    // take the count below before - 2. In a comparison, Width's missing result becomes nil.
    ASSERT_EQ(engine_.Run("gray:Delete() gray:Delete() collectgarbage() assert(gray:Width() == nil)"), "");
    EXPECT_EQ(platform::testing::LiveBlocks(), before - 2);  // the record and its buffer
    // The forged block loses its metatable again before the script ends, so the collector never
    // runs __gc on it. pcall holds the error back until that is done, and error(message, 0) passes
    // the text on unchanged.
    const ScriptCase cases[] = {
        {"a foreign userdata is refused", "M.Delete(io.stdout)", "LBitmapData expected, got userdata", {}},
        {"a forged block smaller than a handle is refused",
         "local u = newproxy(false) debug.setmetatable(u, getmetatable(gray))\n"
         "local ok, message = pcall(M.Delete, u) debug.setmetatable(u, nil) assert(not ok) error(message, 0)",
         "LBitmapData expected, got userdata",
         {}},
        {"the top value is the one deleted", "rgb:Delete(gray)", "", {}},
        {"collecting a deleted handle", "deleted = nil collectgarbage()", "", {}},
    };
    RunCases(cases, std::size(cases));
    EXPECT_EQ(engine_.Run("assert(rgb:Width() == 10)"), "");  // not the one deleted
}

TEST_F(MethodsTest, CollectionDeletesUnreachableHandles) {
    // Counted before temporary exists: its record and buffer add two blocks and their collection
    // takes them away again, so the remaining difference of 2 is rgb's. The global must be cleared
    // before Delete, whose collection would otherwise still reach the handle.
    const std::int64_t before = platform::testing::LiveBlocks();
    engine_.SetHandle("temporary", MakeRecord(kFormatGray, 8, 8));
    ASSERT_EQ(engine_.Run("temporary = nil; rgb:Delete()"), "");  // Delete runs a full cycle
    EXPECT_EQ(platform::testing::LiveBlocks(), before - 2);       // rgb's record gone, temporary's too
}

TEST_F(MethodsTest, GcReachedByScriptsIsHarmless) {
    // After gc(gray) the handle has to behave like a deleted one, because a second explicit call
    // and the collector's own call can still follow.
    const ScriptCase cases[] = {
        {"on a live handle, then used",
         "local gc = getmetatable(gray).__gc\n"
         "gc(gray) assert(gray:Width() == nil) gc(gray) collectgarbage()",
         "",
         {}},
        {"on a foreign userdata", "getmetatable(gray).__gc(io.stdout)", "LBitmapData expected, got userdata", {}},
        {"on a forged block smaller than a handle",
         "local mt, u = getmetatable(gray), newproxy(false) debug.setmetatable(u, mt)\n"
         "local ok, message = pcall(mt.__gc, u) debug.setmetatable(u, nil) assert(not ok) error(message, 0)",
         "LBitmapData expected, got userdata",
         {}},
    };
    RunCases(cases, std::size(cases));
}
