// The Poppler adapter: the plug-in found as blankpage finds the module
// (beside the program, in the installed library folder, then in the build
// tree) and loaded once; the lock, the one forwarding message callback and
// the thread's current sink.
#include "host/codec/poppler_adapter.h"

#include "host/codec/decoder_warnings.h"
#include "host/system/host_system.h"

namespace blankpage::codec {

namespace {

std::vector<std::string> PluginCandidates() {
    std::vector<std::string> candidates;
    const std::string folder = system::ExecutableDirectory();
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

page::Result<const PopplerPluginApi*> LoadPopplerPlugin() {
    static std::once_flag once;
    static const PopplerPluginApi* api = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string tried;
        for (const std::string& candidate : PluginCandidates()) {
            if (!system::IsRegularFile(candidate)) continue;
            const page::Result<system::LibraryHandle> loaded = system::LoadSharedLibrary(candidate);
            if (!loaded.ok()) {
                failure = "cannot load the PDF renderer (" + candidate + "): " + loaded.status().message();
                return;
            }
            system::LibraryHandle library = loaded.value();
            using ApiFunction = const PopplerPluginApi* (*)();
            const auto entry = reinterpret_cast<ApiFunction>(system::FindSymbol(library, "kto_poppler_plugin_api"));
            const PopplerPluginApi* found = entry != nullptr ? entry() : nullptr;
            if (found == nullptr || found->version != kPopplerPluginVersion) {
                failure = "cannot load the PDF renderer (" + candidate + "): it is not this blankpage's";
                system::CloseSharedLibrary(library);
                return;
            }
            api = found;  // loaded for the rest of the process
            return;
        }
        failure = std::string("cannot find the PDF renderer ") + KTO_POPPLER_PLUGIN_FILE_NAME +
                  " beside blankpage or in its library folder";
    });
    if (api == nullptr) return page::Status(page::Failure::Input, failure);
    return api;
}

namespace {

std::mutex& PopplerMutex() {
    static std::mutex mutex;
    return mutex;
}

// The sink of the PopplerCall of this thread, or null outside any.
thread_local PopplerMessages* currentSink = nullptr;

void Forward(const std::string& message, void*) {
    if (currentSink != nullptr) currentSink->Add(message);
}

}  // namespace

void PopplerMessages::Add(const std::string& message) {
    if (messages_.size() < kMostKept) messages_.push_back(message);
}

std::string PopplerMessages::First() const { return messages_.empty() ? std::string() : ": " + messages_.front(); }

std::string PopplerMessages::Damage() const {
    for (const std::string& message : messages_)
        if (PopplerMessageMeansDamage(message)) return message;
    return {};
}

PopplerCall::PopplerCall(const PopplerPluginApi& api, PopplerMessages& sink) : lock_(PopplerMutex()) {
    static bool installed = false;  // guarded by the mutex held
    if (!installed) {
        api.setMessageSink(Forward, nullptr);
        installed = true;
    }
    currentSink = &sink;
}

PopplerCall::~PopplerCall() { currentSink = nullptr; }

}  // namespace blankpage::codec

// Fontconfig, which Poppler asks for fonts, keeps process-wide caches it
// never frees; LeakSanitizer (in the sanitizer builds of the tests and fuzz
// targets) is told they are not leaks. Other builds never call this.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
