// LoadedModule and the module search.
#include "host/judge/module_loader.h"

namespace blankpage::judge {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The entry name's address converted to the function type.
template <typename Function>
Function Lookup(system::LibraryHandle library, const char* name) {
    return reinterpret_cast<Function>(system::FindSymbol(library, name));
}

}  // namespace

const char* const kModuleFileName = KTO_MODULE_FILE_NAME;

std::vector<std::string> ModuleCandidates() {
    std::vector<std::string> candidates;
    const std::string folder = system::ExecutableDirectory();
    if (!folder.empty()) {
        candidates.push_back(folder + kSeparator + kModuleFileName);
        // The installed layout: the library folder as seen from the program's
        // (e.g. ../lib/x86_64-linux-gnu), then plain ../lib.
        const std::string installed = KTO_MODULE_INSTALL_DIR;
        candidates.push_back(folder + kSeparator + installed + kSeparator + kModuleFileName);
        if (installed != "../lib")
            candidates.push_back(folder + kSeparator + ".." + kSeparator + "lib" + kSeparator + kModuleFileName);
    }
    candidates.push_back(KTO_MODULE_BUILD_PATH);
    return candidates;
}

page::Result<std::unique_ptr<LoadedModule>> LoadedModule::Load(const std::string& path) {
    // A bare file name would make the loader search its library path (and on
    // Windows the system folders) for a library of that name; the module is
    // the file the user named, so it is taken from the current folder.
    const bool bareName = path.find('/') == std::string::npos && path.find(kSeparator) == std::string::npos;
    const std::string file = bareName ? std::string(".") + kSeparator + path : path;
    const page::Result<system::LibraryHandle> loaded = system::LoadSharedLibrary(file);
    if (!loaded.ok()) return std::move(loaded).status().Prefixed("cannot load the module " + path + ": ");
    system::LibraryHandle library = loaded.value();
    std::unique_ptr<LoadedModule> module(new LoadedModule(path, library));
    module->registerInEngine_ = Lookup<std::int32_t (*)(lua_State*)>(library, "register_in_engine");
    module->methods_ = Lookup<const luaL_Reg* (*)()>(library, "kto_bitmap_methods");
    module->meta_ = Lookup<const luaL_Reg* (*)()>(library, "kto_bitmap_meta");
    module->version_ = Lookup<const char* (*)()>(library, "kto_module_version");
    module->analyzePage_ = Lookup<KtoAnalyzePageFunction>(library, "kto_analyze_page");
    module->analyzePageTiles_ = Lookup<KtoAnalyzePageTilesFunction>(library, "kto_analyze_page_tiles");
    module->lendGrayPage_ = Lookup<KtoLendGrayPageFunction>(library, "kto_lend_gray_page");
    const char* missing = module->registerInEngine_ == nullptr ? "register_in_engine"
                          : module->methods_ == nullptr        ? "kto_bitmap_methods"
                          : module->meta_ == nullptr           ? "kto_bitmap_meta"
                                                               : nullptr;
    if (missing != nullptr)
        return page::Status(page::Failure::Setup,
                            "the library " + path + " is not the blank-page module: it exports no " + missing);
    return module;
}

page::Result<std::unique_ptr<LoadedModule>> LoadedModule::Find(const std::string& overridePath) {
    if (!overridePath.empty()) return Load(overridePath);
    for (const std::string& candidate : ModuleCandidates())
        if (system::IsRegularFile(candidate)) return Load(candidate);
    return page::Status(page::Failure::Setup,
                        std::string("cannot find the module ") + kModuleFileName +
                            " beside blankpage or in the build tree (give it with --module PATH)");
}

LoadedModule::~LoadedModule() { system::CloseSharedLibrary(library_); }

}  // namespace blankpage::judge
