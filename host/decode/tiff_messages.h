// libtiff's error and warning reports, kept per file for the TIFF reader and
// the TIFF writer: the first error since the last Clear is the reason given
// for a failure; warnings are dropped.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

struct TiffMessages {
    std::string firstError;

    void Clear() { firstError.clear(); }
    std::string Reason(const char* fallback) const { return firstError.empty() ? fallback : firstError; }

    static int OnError(TIFF*, void* self, const char* module, const char* format, va_list arguments) {
        auto* messages = static_cast<TiffMessages*>(self);
        if (messages->firstError.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            messages->firstError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
        }
        return 1;
    }
    static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // Open options that report to messages, which must outlive the file;
    // null when memory is short.
    static TIFFOpenOptions* NewOptions(TiffMessages* messages) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return nullptr;
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
        return options;
    }
};
