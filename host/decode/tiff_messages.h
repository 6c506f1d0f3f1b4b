// libtiff's error and warning reports, kept per file for the TIFF reader and
// the TIFF writer: the first error since the last Clear is the reason given
// for a failure. Warnings are dropped, except while a page's pixels are
// decoded (decodingPixels): then the first warning that means lost or
// invented pixels (decoder_warnings.h) is kept as firstDamage, and the
// reader makes the page an error.
#pragma once

#include "host/decode/decoder_warnings.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

struct TiffMessages {
    std::string firstError;
    std::string firstDamage;     // "module: text" of the first warning of lost pixels
    bool decodingPixels = false;  // set by the reader around its pixel reads

    void Clear() {
        firstError.clear();
        firstDamage.clear();
    }
    std::string Reason(const char* fallback) const {
        return !firstError.empty() ? firstError : !firstDamage.empty() ? firstDamage : fallback;
    }
    bool Damaged() const { return !firstError.empty() || !firstDamage.empty(); }

    static std::string Text(const char* module, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        return module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    static int OnError(TIFF*, void* self, const char* module, const char* format, va_list arguments) {
        auto* messages = static_cast<TiffMessages*>(self);
        if (messages->firstError.empty()) messages->firstError = Text(module, format, arguments);
        return 1;
    }
    static int OnWarning(TIFF*, void* self, const char* module, const char* format, va_list arguments) {
        auto* messages = static_cast<TiffMessages*>(self);
        if (messages == nullptr || !messages->decodingPixels || !messages->firstDamage.empty()) return 1;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        if (TiffWarningLosesPixels(module, text))
            messages->firstDamage = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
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
