// The engine's side of the module, made real: a Lua 5.1 state (the Engine)
// into which the loaded module is registered, the LBitmapData type set up
// with the module's own tables, an engine script run in it, and each page
// handed to the script's JudgePage as an LBitmapData handle.
//
//   ScriptHost::SetLimits    the time a page's script may take, the memory the state may hold
//   ScriptHost::LimitNextJudge  the page's own time (--page-timeout), for the next Judge
//   ScriptHost::RunScript    run the engine script (the built-in one or the user's)
//   ScriptHost::Judge        give one page to JudgePage, take the verdict
//   ScriptHost::JudgedRecord the judged page's record, for writing it out
//   ScriptHost::TakeJudgedRecord  take that record back, to keep it past the page
//   ScriptHost::ReleasePage  free the page's record
//
// The state has no debug library, newproxy, native loading (unless the
// limits allow C modules) or ffi, loads no binary chunk, its os.exit raises
// an error, and xpcall's handler does not run for the host's stop (see
// script_sandbox.h). Lua code is stopped, by an error it cannot catch, when
// the host asks to cancel or the page's time is up
// (Engine::SetInterruptCheck), at its next instruction (ScriptWatchdog) or
// inside the library functions that could run long; every Lua call the
// host makes once a script ran is protected, so no script error or memory
// error ends the process.
// What scripts see (see docs/guide.md, "Engine scripts"):
//   JudgePage(page) -> boolean   defined by the script; true means blank
//   page.bitmap                  the LBitmapData handle of the page
//   page.file, page.number, page.pages, page.width, page.height,
//   page.resolution, page.format the page's origin and record fields
//   page.prepared                true when page.bitmap is the cleaned copy of --prepare
//   page.count                   the file's page count (as page.pages)
//   page.side                    "front" for odd page numbers, "back" for even ones
//   page.analysis()              the module's evidence of the page (PageEvidence) as a
//                                table, computed on the first call only
//   CallBack(message)            defined by the script; the module's messages
//   blankpage.Message(text)      hands a module message to the host
//   blankpage.Log(text)          writes a line to standard error
//   blankpage.version, blankpage.module_version
//   print(...)                   writes to standard error
#pragma once

#include "host/judge/module_loader.h"
#include "host/judge/page_evidence.h"
#include "host/judge/script_watchdog.h"
#include "host/page/scan_page.h"
#include "lua_engine/engine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace blankpage::judge {

// The text of host/judge/builtin_script.lua.
extern const char* const kBuiltinScript;

// Where a page came from, as the script sees it.
struct PageFacts {
    std::string file;
    std::uint32_t number = 1;  // 1-based page number in the file
    std::uint32_t pages = 1;   // pages in the file
    bool prepared = false;     // the record judged is the page's prepared copy (--prepare), not the page
    // Its sheet, as a duplex scan delivers the pages (each sheet's front,
    // then its back): within the file, or with --duplex over all the inputs.
    bool back = false;
    std::uint64_t sheet = 1;
};

// The verdict on a page, or the failure of why there is none: Cancelled
// when the host asked to cancel, else Input (the page could not be judged).
struct Judgement {
    page::Status status;
    bool blank = false;  // with status ok
};

// What the host receives while scripts run, and what it is asked.
struct ScriptListener {
    std::function<void(const std::string&)> onModuleMessage;  // every message handed to blankpage.Message / CallBack
    std::function<void(const std::string&)> onLog;            // blankpage.Log and print lines
    // Asked every few thousand Lua instructions, and from the host's
    // watchdog thread while a script runs; true stops the script with the
    // error "cancelled". Must not throw.
    std::function<bool()> cancelRequested;
};

// Limits on the engine script; 0 means none.
struct ScriptLimits {
    double timeoutSeconds = 0;      // the most one page's JudgePage (or the script's load) may take
    std::uint64_t memoryBytes = 0;  // the most the Lua state may hold
    // --allow-c-modules: require and package.loadlib load native code, which
    // no limit holds (it can bring the debug library back).
    bool allowCModules = false;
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

    // Sets the limits for what runs from now on. The time limit counts from
    // the start of each RunScript and Judge; the memory limit holds at once
    // (it is not kept where the state runs on LuaJIT's own allocator).
    // allowCModules is for a state whose script has not run yet.
    void SetLimits(const ScriptLimits& limits);
    // For the next Judge only: it ends as by the time limit at end (what is
    // left of the page's time) when that comes sooner, failing with
    // message (the page's, naming --page-timeout) instead.
    void LimitNextJudge(std::chrono::steady_clock::time_point end, std::string message);

    // Runs the engine script: ok, or a Setup failure with the error message
    // (Cancelled when it was cancelled). chunkName names the script in
    // messages. A script that runs past the time limit, calls os.exit or is
    // cancelled fails.
    page::Status RunScript(const std::string& text, const std::string& chunkName);
    // Whether the last RunScript or Judge was stopped by a request to cancel.
    bool Cancelled() const { return stop_ == Stop::Cancelled; }

    // Gives record (which passes to the page's handle) to the script's
    // JudgePage. The page stays alive until ReleasePage. A script error, a
    // result that is not a boolean, the module's "IsBlankPage:FAIL", a
    // call of os.exit, running past the time limit or needing more memory
    // than the limit make the judgement fail with a reason. known, when
    // not null and complete, is the module's analysis of record, which
    // page.analysis() then reports instead of scanning again; it must live
    // through the call.
    Judgement Judge(const PageFacts& facts, page::PageRecord record, const PageAnalysis* known = nullptr);
    // The complete analysis page.analysis() made during the last Judge, or
    // null (the script did not ask, or it was given as known).
    const PageAnalysis* ScriptAnalysis() const { return scriptAnalysisMade_ ? &scriptAnalysis_ : nullptr; }
    // The record of the page last judged, or null when the script deleted
    // its image (or there is no page).
    const BitmapData* JudgedRecord() const;
    // Takes the record of the page last judged back from the script's
    // handle, which shows no image afterwards, and releases the page. Null
    // when the script deleted the image (or there is no page).
    page::PageRecord TakeJudgedRecord();
    // Frees the page's record, which the host made, whatever the script did
    // with the type's metatable; the script's handle, if it kept one, shows
    // no image afterwards.
    void ReleasePage();

    lua_State* State() const { return engine_.State(); }

    struct JudgeCall;

private:
    using Clock = std::chrono::steady_clock;
    enum class Stop { None, Cancelled, TimedOut };

    static int Log(lua_State* L);
    static int Print(lua_State* L);
    static int RefuseExit(lua_State* L);
    static int GuardedXpcall(lua_State* L);
    static int HandleError(lua_State* L);
    static int JudgeInLua(lua_State* L);
    static int AnalysisInLua(lua_State* L);
    // The evidence of the current page for page.analysis(), made on the
    // first request; null when the image is gone, the module has no
    // analysis entry, or it failed.
    const PageEvidence* EvidenceForScript();
    void OnMessage(const std::string& message);
    const char* CheckInterrupt();
    // Starts the time limit of one run and clears what the last one left.
    void StartRun();
    // Ends it: false when the run went past its time (also when the
    // interrupt came too late to stop it, in C code).
    bool FinishRun();
    // Why a failed run failed, when the host knows better than the error
    // text: cancelled (Cancelled), timed out or out of its memory (of
    // kind). Ok otherwise.
    page::Status StopReason(page::Failure kind) const;

    Engine engine_;
    ScriptListener listener_;
    KtoAnalyzePageTilesFunction analyze_ = nullptr;  // the module's, or null
    const PageAnalysis* knownAnalysis_ = nullptr;    // given to the current Judge
    PageAnalysis scriptAnalysis_;                    // made for page.analysis()
    bool scriptAnalysisMade_ = false;
    PageEvidence scriptEvidence_;
    bool scriptEvidenceMade_ = false;
    ScriptLimits limits_;
    std::string timeoutMessage_;
    std::string pageTimeoutMessage_;                           // LimitNextJudge's
    const std::string* runTimeoutMessage_ = &timeoutMessage_;  // what the current run's time-out says
    Clock::time_point pageEnd_ = Clock::time_point::max();     // LimitNextJudge's, until the next run starts
    BitmapHandle* pageHandle_ = nullptr;                       // the page's handle, kept alive in the registry
    page::PageRecordDeleter pageDeleter_{};                    // frees the page's record
    bool moduleFailed_ = false;                                // "IsBlankPage:FAIL" during the current judgement
    bool exitRefused_ = false;                                 // os.exit called during the current run
    bool timing_ = false;                                      // deadline_ holds for the current run
    Clock::time_point deadline_{};
    Clock::time_point runStart_{};
    Stop stop_ = Stop::None;
    ScriptWatchdog watchdog_;  // after engine_, which it interrupts
};

}  // namespace blankpage::judge
