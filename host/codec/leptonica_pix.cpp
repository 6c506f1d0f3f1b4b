// Leptonica's message handler and the mask constructor.
#include "host/codec/leptonica_pix.h"

#include <mutex>

namespace blankpage::codec {

namespace {

// Leptonica's handler runs on the thread that raised the message, so each thread keeps its own
// last message here, a newer one replacing it, until LeptonicaFailure appends it to an error and
// clears it.
thread_local std::string lastMessage;

void KeepMessage(const char* text) {
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    lastMessage = message;
}

}  // namespace

void KeepLeptonicaMessages() {
    static std::once_flag installed;
    std::call_once(installed, [] { leptSetStderrHandler(KeepMessage); });
}

PixHandle NewMask(std::int32_t width, std::int32_t height) {
    // Comes before pixCreate, so that the message of a refused size is kept for LeptonicaFailure.
    KeepLeptonicaMessages();
    return PixHandle(pixCreate(width, height, 1));
}

std::string LeptonicaFailure(const std::string& what) {
    std::string text = what;
    if (!lastMessage.empty()) text += ": " + lastMessage;
    lastMessage.clear();
    return text;
}

}  // namespace blankpage::codec
