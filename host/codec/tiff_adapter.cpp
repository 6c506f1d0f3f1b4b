// The libtiff adapter: the one place open options and their handlers are
// set up, the reports formatted, and the sinks of the reader and writer.
#include "host/codec/tiff_adapter.h"

#include <cstdarg>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace blankpage::codec {

namespace {

void CloseDescriptor(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
}

// What libtiff's per-handle handlers receive, to the sink given as their user data.
int Forward(bool isError, TIFF* tif, void* sink, const char* module, const char* format, va_list arguments) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    TiffReport report;
    report.isError = isError;
    report.module = module;
    report.text = buffer;
    report.fileName = tif != nullptr ? TIFFFileName(tif) : nullptr;
    static_cast<TiffMessageSink*>(sink)->Report(report);
    return 1;  // handled: libtiff calls no process-wide handler after it
}

int OnError(TIFF* tif, void* sink, const char* module, const char* format, va_list arguments) {
    return Forward(true, tif, sink, module, format, arguments);
}

int OnWarning(TIFF* tif, void* sink, const char* module, const char* format, va_list arguments) {
    return Forward(false, tif, sink, module, format, arguments);
}

// Open options reporting to sink, or null when memory is short. libtiff
// copies them into the handle: they are freed once the open returns.
TIFFOpenOptions* NewOptions(TiffMessageSink& sink, tmsize_t maxSingleAllocation) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &sink);
    if (maxSingleAllocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxSingleAllocation);
    return options;
}

}  // namespace

std::string TiffReport::Plain() const {
    std::string plain = text;
    if (fileName != nullptr && *fileName != '\0') {
        const std::string named = std::string(fileName) + ": ";
        for (std::size_t at; (at = plain.find(named)) != std::string::npos;) plain.erase(at, named.size());
    }
    return plain;
}

std::string TiffReport::Qualified() const {
    std::string prefix = module != nullptr ? module : "";
    if (fileName != nullptr && *fileName != '\0' && prefix == fileName) prefix.clear();
    const std::string plain = Plain();
    return prefix.empty() ? plain : prefix + ": " + plain;
}

void TiffMessages::Report(const TiffReport& report) {
    if (report.isError) {
        if (firstError.empty()) firstError = report.Qualified();
        return;
    }
    if (!decodingPixels || !firstDamage.empty()) return;
    if (TiffWarningLosesPixels(report.module, report.Plain())) firstDamage = report.Qualified();
}

TiffHandle& TiffHandle::operator=(TiffHandle&& other) noexcept {
    if (this != &other) {
        Close();
        tif_ = other.tif_;
        outOfMemory_ = other.outOfMemory_;
        other.tif_ = nullptr;
    }
    return *this;
}

void TiffHandle::Close() {
    if (tif_ != nullptr) TIFFClose(tif_);
    tif_ = nullptr;
}

TiffHandle OpenTiff(const std::string& path, const char* mode, TiffMessageSink& sink, tmsize_t maxSingleAllocation) {
    TIFFOpenOptions* options = NewOptions(sink, maxSingleAllocation);
    if (options == nullptr) return TiffHandle(nullptr, true);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

TiffHandle OpenTiff(int fd, const std::string& name, const char* mode, TiffMessageSink& sink) {
    TIFFOpenOptions* options = NewOptions(sink, 0);
    TIFF* tif = options != nullptr ? TIFFFdOpenExt(fd, name.c_str(), mode, options) : nullptr;
    if (options != nullptr) TIFFOpenOptionsFree(options);
    if (tif == nullptr) CloseDescriptor(fd);  // TIFFClose closes it otherwise
    return TiffHandle(tif, options == nullptr);
}

TiffHandle OpenTiff(MemoryTiff& memory, const char* mode, TiffMessageSink& sink) {
    TIFFOpenOptions* options = NewOptions(sink, 0);
    if (options == nullptr) return TiffHandle(nullptr, true);
    TIFF* tif = OpenMemoryTiff(&memory, mode, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

}  // namespace blankpage::codec
