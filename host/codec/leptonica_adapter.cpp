// The Leptonica adapter's forwarding message handler, the thread's current
// sink, and the mask constructor.
#include "host/codec/leptonica_adapter.h"

#include <mutex>

namespace blankpage::codec {

namespace {

// The innermost LeptonicaMessages of this thread, or null outside any.
thread_local LeptonicaMessages* currentSink = nullptr;

void Forward(const char* text) {
    if (currentSink != nullptr) currentSink->Keep(text);
}

}  // namespace

LeptonicaMessages::LeptonicaMessages() : outer_(currentSink) {
    static std::once_flag installed;
    std::call_once(installed, [] { leptSetStderrHandler(Forward); });
    currentSink = this;
}

LeptonicaMessages::~LeptonicaMessages() { currentSink = outer_; }

void LeptonicaMessages::Keep(const char* text) {
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    last_ = message;
}

std::string LeptonicaMessages::Failure(const std::string& what) {
    std::string text = what;
    if (!last_.empty()) text += ": " + last_;
    last_.clear();
    return text;
}

PixHandle NewMask(std::int32_t width, std::int32_t height) { return PixHandle(pixCreate(width, height, 1)); }

}  // namespace blankpage::codec
