// libtiff's error and warning reports, kept per file for the TIFF reader and
// the TIFF writer: the first error since the last Clear is the reason given
// for a failure. Warnings are dropped, except while a page's pixels are
// decoded (decodingPixels): then the first warning that means lost or
// invented pixels (decoder_warnings.h) is kept as firstDamage, and the
// reader makes the page an error.
#pragma once

#include "host/codec/decoder_warnings.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace blankpage::codec {

struct TiffMessages {
    std::string firstError;
    std::string firstDamage;      // "module: text" of the first warning of lost pixels
    bool decodingPixels = false;  // set by the reader around its pixel reads

    void Clear() {
        firstError.clear();
        firstDamage.clear();
    }
    std::string Reason(const char* fallback) const {
        return !firstError.empty() ? firstError : !firstDamage.empty() ? firstDamage : fallback;
    }
    bool Damaged() const { return !firstError.empty() || !firstDamage.empty(); }

    // The message as "module: text", without the file's name, which libtiff
    // puts in many of its texts (or gives as the module) and which the
    // host's lines carry already.
    static std::string Text(TIFF* tif, const char* module, const char* format, va_list arguments) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        std::string text = buffer;
        std::string prefix = module != nullptr ? module : "";
        const char* name = tif != nullptr ? TIFFFileName(tif) : nullptr;
        if (name != nullptr && *name != '\0') {
            const std::string named = std::string(name) + ": ";
            for (std::size_t at; (at = text.find(named)) != std::string::npos;) text.erase(at, named.size());
            if (prefix == name) prefix.clear();
        }
        return prefix.empty() ? text : prefix + ": " + text;
    }
    static int OnError(TIFF* tif, void* self, const char* module, const char* format, va_list arguments) {
        auto* messages = static_cast<TiffMessages*>(self);
        if (messages->firstError.empty()) messages->firstError = Text(tif, module, format, arguments);
        return 1;
    }
    static int OnWarning(TIFF* tif, void* self, const char* module, const char* format, va_list arguments) {
        auto* messages = static_cast<TiffMessages*>(self);
        if (messages == nullptr || !messages->decodingPixels || !messages->firstDamage.empty()) return 1;
        va_list copy;
        va_copy(copy, arguments);
        const std::string text = Text(tif, nullptr, format, arguments);
        if (TiffWarningLosesPixels(module, text)) messages->firstDamage = Text(tif, module, format, copy);
        va_end(copy);
        return 1;
    }

    // Open options that report to messages, which must outlive the file;
    // null when memory is short.
    static TIFFOpenOptions* NewOptions(TiffMessages* messages) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return nullptr;
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, messages);
        return options;
    }
};

// Marks the pixel reads of a page for the warning handler while it lives.
class DecodingPixels {
public:
    explicit DecodingPixels(TiffMessages& messages) : messages_(messages) { messages_.decodingPixels = true; }
    ~DecodingPixels() { messages_.decodingPixels = false; }
    DecodingPixels(const DecodingPixels&) = delete;
    DecodingPixels& operator=(const DecodingPixels&) = delete;

private:
    TiffMessages& messages_;
};

}  // namespace blankpage::codec
