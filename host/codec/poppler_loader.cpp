// LoadPopplerPlugin: the plug-in found as blankpage finds the module (beside
// the program, in the installed library folder, then in the build tree),
// loaded once.
#include "host/codec/poppler_plugin.h"

#include "host/system/host_system.h"

#include <mutex>
#include <vector>

namespace blankpage::codec {

namespace {

// The order is the priority. In /opt/app/bin with the install folder ../lib64, the paths tried are
// that folder, ../lib64, ../lib and the build path.
std::vector<std::string> PluginCandidates() {
    std::vector<std::string> candidates;
    const std::string folder = system::ExecutableDirectory();
    // Without a known program folder the joined paths would start at the root, so only the build
    // path remains.
    if (!folder.empty()) {
        candidates.push_back(folder + "/" + KTO_POPPLER_PLUGIN_FILE_NAME);
        const std::string installed = KTO_POPPLER_PLUGIN_INSTALL_DIR;
        candidates.push_back(folder + "/" + installed + "/" + KTO_POPPLER_PLUGIN_FILE_NAME);
        if (installed != "../lib") candidates.push_back(folder + "/../lib/" + KTO_POPPLER_PLUGIN_FILE_NAME);
    }
    candidates.push_back(KTO_POPPLER_PLUGIN_BUILD_PATH);
    return candidates;
}

}  // namespace

// The outcome, failure included, is settled by the first call that completes, and later calls
// repeat it. The error string is written only when null is returned.
const PopplerPluginApi* LoadPopplerPlugin(std::string* error) {
    static std::once_flag once;
    static const PopplerPluginApi* api = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string tried;
        for (const std::string& candidate : PluginCandidates()) {
            // A missing file moves the search on, but the first file that exists decides: if it
            // cannot be loaded or does not match, no later candidate is tried.
            if (!system::IsRegularFile(candidate)) continue;
            std::string reason;
            system::LibraryHandle library = system::LoadSharedLibrary(candidate, &reason);
            if (library == nullptr) {
                failure = "cannot load the PDF renderer (" + candidate + "): " + reason;
                return;
            }
            using ApiFunction = const PopplerPluginApi* (*)();
            const auto entry = reinterpret_cast<ApiFunction>(system::FindSymbol(library, "kto_poppler_plugin_api"));
            const PopplerPluginApi* found = entry != nullptr ? entry() : nullptr;
            // The version is compared before any function pointer in the table is used, since
            // another version may lay the table out differently.
            if (found == nullptr || found->version != kPopplerPluginVersion) {
                failure = "cannot load the PDF renderer (" + candidate + "): it is not this blankpage's";
                system::CloseSharedLibrary(library);
                return;
            }
            // The table lies inside the library, so the handle is deliberately left open on this
            // path.
            api = found;  // loaded for the rest of the process
            return;
        }
        failure = std::string("cannot find the PDF renderer ") + KTO_POPPLER_PLUGIN_FILE_NAME +
                  " beside blankpage or in its library folder";
    });
    if (api == nullptr) *error = failure;
    return api;
}

}  // namespace blankpage::codec
