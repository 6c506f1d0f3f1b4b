// Finding and loading the plug-in module at run time, the way an engine
// does: the shared library is opened and its exported entries looked up by
// name; none of its code is linked into the host.
//
//   ModuleCandidates     where blankpage looks for the module, in order
//   LoadedModule::Load   open the library and look up its entries
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "host/system/host_system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
struct luaL_Reg;

namespace blankpage::judge {

// The module's file name on this system, e.g. libkto_BlankPageDetection.so.
extern const char* const kModuleFileName;

// Where to look when no --module is given: beside the executable, in the
// installed library folder relative to it (the build's install layout, e.g.
// ../lib or ../lib/x86_64-linux-gnu) and ../lib, and where the build tree put it.
std::vector<std::string> ModuleCandidates();

class LoadedModule {
public:
    // Opens the library at path and looks up register_in_engine,
    // kto_bitmap_methods and kto_bitmap_meta (all required) and
    // kto_module_version, kto_analyze_page, kto_analyze_page_tiles and
    // kto_lend_gray_page (optional). A Setup failure when the library cannot be loaded or lacks
    // a required entry.
    static page::Result<std::unique_ptr<LoadedModule>> Load(const std::string& path);
    // Loads from overridePath, or else from the first candidate that exists;
    // a Setup failure when none does.
    static page::Result<std::unique_ptr<LoadedModule>> Find(const std::string& overridePath);
    // Unloads the library: every Lua state that used it must be closed first.
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& Path() const { return path_; }
    std::int32_t RegisterInEngine(lua_State* L) const { return registerInEngine_(L); }
    const luaL_Reg* Methods() const { return methods_(); }
    const luaL_Reg* Meta() const { return meta_(); }
    // The module's version, or "unknown" when it does not export one.
    const char* Version() const { return version_ != nullptr ? version_() : "unknown"; }
    // Null when the module has no analysis entry.
    KtoAnalyzePageFunction AnalyzePage() const { return analyzePage_; }
    // Null when the module has no full analysis entry (a module older than
    // the evidence of every verdict).
    KtoAnalyzePageTilesFunction AnalyzePageTiles() const { return analyzePageTiles_; }
    // Null when the module takes no lent gray page (it converts and scans
    // each page IsBlankPage is given itself).
    KtoLendGrayPageFunction LendGrayPage() const { return lendGrayPage_; }

private:
    LoadedModule(std::string path, system::LibraryHandle library) : path_(std::move(path)), library_(library) {}

    std::string path_;
    system::LibraryHandle library_;
    std::int32_t (*registerInEngine_)(lua_State*) = nullptr;
    const luaL_Reg* (*methods_)() = nullptr;
    const luaL_Reg* (*meta_)() = nullptr;
    const char* (*version_)() = nullptr;
    KtoAnalyzePageFunction analyzePage_ = nullptr;
    KtoAnalyzePageTilesFunction analyzePageTiles_ = nullptr;
    KtoLendGrayPageFunction lendGrayPage_ = nullptr;
};

}  // namespace blankpage::judge
