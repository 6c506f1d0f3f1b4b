// The Poppler adapter's lock, its one forwarding message callback and the
// thread's current sink.
#include "host/codec/poppler_adapter.h"

#include "host/codec/decoder_warnings.h"

namespace blankpage::codec {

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
