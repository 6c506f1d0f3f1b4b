// The engine's side of the module, made real: a Lua 5.1 state (the Engine)
// into which the loaded module is registered, the LBitmapData type set up
// with the module's own tables, an engine script run in it, and each page
// handed to the script's JudgePage as an LBitmapData handle.
//
//   ScriptHost::RunScript    run the engine script (the built-in one or the user's)
//   ScriptHost::Judge        give one page to JudgePage, take the verdict
//   ScriptHost::JudgedRecord the judged page's record, for writing it out
//   ScriptHost::ReleasePage  free the page through the type's __gc
//
// What scripts see (see README.md, "Engine scripts"):
//   JudgePage(page) -> boolean   defined by the script; true means blank
//   page.bitmap                  the LBitmapData handle of the page
//   page.file, page.number, page.pages, page.width, page.height,
//   page.resolution, page.format the page's origin and record fields
//   CallBack(message)            defined by the script; the module's messages
//   blankpage.Message(text)      hands a module message to the host
//   blankpage.Log(text)          writes a line to standard error
//   blankpage.version, blankpage.module_version
//   print(...)                   writes to standard error
#pragma once

#include "engine/engine.h"
#include "host/decode/scan_file.h"
#include "host/engine/module_loader.h"

#include <functional>
#include <memory>
#include <string>

// The text of host/engine/builtin_script.lua.
extern const char* const kBuiltinScript;

// Where a page came from, as the script sees it.
struct PageFacts {
    std::string file;
    std::uint32_t number = 1;  // 1-based page number in the file
    std::uint32_t pages = 1;   // pages in the file
};

struct Judgement {
    bool judged = false;     // false: error tells why
    bool blank = false;
    std::string error;
};

// What the host receives while scripts run.
struct ScriptListener {
    std::function<void(const std::string&)> onModuleMessage;  // every message handed to blankpage.Message / CallBack
    std::function<void(const std::string&)> onLog;            // blankpage.Log and print lines
};

class ScriptHost {
public:
    // Builds the state: the LBitmapData type with module's tables, the host
    // API, and the module registered (its announcement goes to standard
    // error, or nowhere when quiet). module must outlive the host.
    ScriptHost(const LoadedModule& module, ScriptListener listener, const std::string& hostVersion, bool quiet);
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Runs the engine script; "" or the error message. chunkName names the
    // script in messages.
    std::string RunScript(const std::string& text, const std::string& chunkName);

    // Gives record (which passes to the page's handle, and so to the module,
    // which frees it) to the script's JudgePage. The page stays alive until
    // ReleasePage. A script error, a result that is not a boolean, or the
    // module's "IsBlankPage:FAIL" make the judgement fail with a reason.
    Judgement Judge(const PageFacts& facts, PageRecord record);
    // The record of the page last judged, or null when the script deleted
    // its image (or there is no page).
    const BitmapData* JudgedRecord() const;
    // Frees the page's record through the type's __gc, as the collector
    // would; the script's handle, if it kept one, shows no image afterwards.
    void ReleasePage();

    lua_State* State() const { return engine_.State(); }

    struct JudgeCall;

private:
    static int Log(lua_State* L);
    static int Print(lua_State* L);
    static int JudgeInLua(lua_State* L);
    void OnMessage(const std::string& message);

    Engine engine_;
    ScriptListener listener_;
    int pageHandleRef_;
    BitmapHandle* pageHandle_ = nullptr;
    bool moduleFailed_ = false;  // "IsBlankPage:FAIL" during the current judgement
};
