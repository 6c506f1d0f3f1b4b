/* A C engine built against the installed module: it registers the module in
 * a Lua state, registers the LBitmapData type with the module's tables, hands
 * it a blank page and a written page as records laid out by bitmap_record.h,
 * and checks the verdicts, the messages, a method, the collector's release,
 * kto_analyze_page, kto_analyze_page_tiles and the version. Exit status 0 when every check passed.
 * Compiled as C99, linking only the module's target (or kto-blankpage.pc). */
#include "Enhancements/kto_BlankPage/module_exports.h"
#include "bitmap/bitmap_record.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

static int failures = 0;

#define CHECK(condition) Check((condition), #condition, __LINE__)

static void Check(int condition, const char* text, int line) {
    if (condition) return;
    fprintf(stderr, "c_consumer:%d: check failed: %s\n", line, text);
    ++failures;
}

/* Zero-filled memory from the module's allocator, which frees it. */
static void* ModuleAlloc(size_t bytes) {
#ifdef _WIN32
    return GlobalAlloc(0x40, bytes);
#else
    return calloc(1, bytes);
#endif
}

enum { kWidth = 400, kHeight = 400, kDpi = 100 };

/* A gray page, white, with a black square in the middle when written. */
static KtoBitmapRecord* NewGrayPage(int written) {
    KtoBitmapRecord* record = (KtoBitmapRecord*)ModuleAlloc(sizeof(KtoBitmapRecord));
    uint8_t* pixels = (uint8_t*)ModuleAlloc((size_t)kWidth * kHeight);
    int x, y;
    if (record == NULL || pixels == NULL) {
        fputs("c_consumer: out of memory\n", stderr);
        exit(2);
    }
    memset(pixels, 255, (size_t)kWidth * kHeight);
    if (written)
        for (y = 100; y < 300; ++y)
            for (x = 100; x < 300; ++x) pixels[y * kWidth + x] = 0;
    record->width = kWidth;
    record->height = kHeight;
    record->stride = kWidth;
    record->format = KTO_FORMAT_GRAY;
    record->pixels = pixels;
    record->resolution = kDpi;
    return record;
}

/* The global `name` becomes an LBitmapData handle of record. */
static void SetHandle(lua_State* L, const char* name, KtoBitmapRecord* record) {
    KtoBitmapHandle* handle = (KtoBitmapHandle*)lua_newuserdata(L, sizeof(KtoBitmapHandle));
    handle->record = record;
    luaL_getmetatable(L, KTO_BITMAP_TYPE_NAME);
    lua_setmetatable(L, -2);
    lua_setglobal(L, name);
}

/* Runs chunk, which returns one value; its string form, or the error. */
static const char* Evaluate(lua_State* L, const char* chunk, char* text, size_t size) {
    if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        snprintf(text, size, "error: %s", lua_tostring(L, -1));
    } else if (lua_isboolean(L, -1)) {
        snprintf(text, size, "%s", lua_toboolean(L, -1) ? "true" : "false");
    } else {
        const char* value = lua_tostring(L, -1);
        snprintf(text, size, "%s", value != NULL ? value : "nil");
    }
    lua_pop(L, 1);
    return text;
}

static int tilesSeen = 0;
static void CountTile(const struct KtoTileReport* tile, void* context) {
    (void)tile;
    ++*(int*)context;
}

/* Counts the tiles it is given, and asks for no more after the third. */
static int visited = 0;
static int32_t VisitThree(const struct KtoTileReport* tile, void* context) {
    (void)tile;
    (void)context;
    return ++visited >= 3;
}

int main(void) {
    char text[256];
    lua_State* L = luaL_newstate();
    KtoTileGrid grid;
    KtoBitmapRecord* blank;
    KtoBitmapRecord* written;
    int top;

    luaL_openlibs(L);
    CHECK(register_in_engine(L) == 0);
    CHECK(lua_gettop(L) == 0);

    /* The type, as the module's documentation registers it. */
    luaL_newmetatable(L, KTO_BITMAP_TYPE_NAME); /* mt */
    luaL_register(L, NULL, kto_bitmap_meta());  /* mt.__gc, mt.__tostring */
    lua_newtable(L);                            /* mt, methods */
    luaL_register(L, NULL, kto_bitmap_methods());
    lua_setfield(L, -2, "__index"); /* mt.__index = methods */
    lua_pop(L, 1);
    CHECK(luaL_dostring(L, "messages = {} function CallBack(m) messages[#messages + 1] = m end") == 0);

    blank = NewGrayPage(0);
    written = NewGrayPage(1);
    SetHandle(L, "blank", blank);
    SetHandle(L, "written", written);
    top = lua_gettop(L);
    CHECK(strcmp(Evaluate(L, "return IsBlankPage(blank)", text, sizeof text), "true") == 0);
    CHECK(strcmp(Evaluate(L, "return messages[#messages]", text, sizeof text), "IsBlankPage:OK") == 0);
    CHECK(strcmp(Evaluate(L, "return IsBlankPage(written)", text, sizeof text), "false") == 0);
    CHECK(strcmp(Evaluate(L, "return messages[#messages]", text, sizeof text), "IsBlankPage:OK") == 0);
    CHECK(strcmp(Evaluate(L, "return written:Width() .. 'x' .. written:Height() .. ' ' .. written:Bpp()", text,
                          sizeof text),
                 "400x400 8") == 0);
    CHECK(strcmp(Evaluate(L, "return tostring(IsBlankPage(42))", text, sizeof text), "true") != 0);
    CHECK(lua_gettop(L) == top);

    /* The judging entry gives the same verdicts on the same pixels. */
    CHECK(kto_analyze_page(blank->pixels, kWidth, kHeight, kWidth, kDpi, &grid, CountTile, &tilesSeen) == 1);
    CHECK(grid.margin == kDpi / 4 && grid.columns > 0 && grid.rows > 0);
    CHECK(tilesSeen == grid.columns * grid.rows);
    CHECK(kto_analyze_page(written->pixels, kWidth, kHeight, kWidth, kDpi, NULL, NULL, NULL) == 0);
    CHECK(kto_analyze_page(blank->pixels, -1, kHeight, kWidth, kDpi, NULL, NULL, NULL) == -1);
    /* Every tile of a written page, or as many as the visitor wants; the verdict either way. */
    CHECK(kto_analyze_page_tiles(written->pixels, kWidth, kHeight, kWidth, kDpi, KTO_SCAN_ALL_TILES, NULL, VisitThree,
                                 NULL) == 0);
    CHECK(visited == 3);
    CHECK(kto_analyze_page_tiles(blank->pixels, kWidth, kHeight, kWidth, kDpi, 2, NULL, NULL, NULL) == -1);

    /* The version the package was installed with. */
    CHECK(strcmp(kto_module_version(), KTO_EXPECTED_VERSION) == 0);

    /* The module frees both records when the collector finds them. */
    CHECK(luaL_dostring(L, "blank = nil written = nil collectgarbage('collect')") == 0);
    lua_close(L);

    if (failures != 0) return 1;
    printf("c_consumer: module %s: every check passed\n", kto_module_version());
    return 0;
}
