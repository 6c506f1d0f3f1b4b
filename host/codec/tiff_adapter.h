// libtiff's adapter: TIFF handles whose errors and warnings go to a sink the caller owns.
//
//   TiffReport        one error or warning, as libtiff's handler received it
//   TiffMessageSink   where the reports of one handle go
//   TiffMessages      the TIFF reader's and writer's sink: the first error, the first warning of lost pixels
//   DecodingPixels    marks a page's pixel reads for TiffMessages while it lives
//   FirstTiffReport   a sink that keeps the first report of either kind, its text only
//   MemoryTiff        a TIFF file in memory, for libtiff's client interface
//   TiffHandle        an open TIFF, closed with its owner
//   OpenTiff          a file by path or descriptor, or a MemoryTiff, its reports bound to a sink
//   OpenMemoryTiff    the bare client open over a MemoryTiff, with the caller's own open options
//
// Every handle the host opens reports through libtiff's per-handle handlers
// (TIFFOpenOptionsSetErrorHandlerExtR / ...WarningHandlerExtR), set here and
// only here; the process-wide handlers are never set, so handles on several
// threads need no lock: libtiff keeps no other state between handles.
#pragma once

#include "host/codec/decoder_warnings.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace blankpage::codec {

struct TiffReport {
    bool isError = false;
    const char* module = nullptr;    // as libtiff gave it; may be null
    std::string text;                // formatted, at most 511 bytes
    const char* fileName = nullptr;  // the handle's name (TIFFFileName); may be null

    // The text without the file's name, which libtiff puts in many of its
    // texts and which the host's lines carry already.
    std::string Plain() const;
    // "module: text", without the file's name (nor the module when it is the name).
    std::string Qualified() const;
};

class TiffMessageSink {
public:
    virtual ~TiffMessageSink() = default;
    virtual void Report(const TiffReport& report) = 0;
};

// The first error since the last Clear is the reason given for a failure.
// Warnings are dropped, except while a page's pixels are decoded
// (decodingPixels): then the first warning that means lost or invented
// pixels (decoder_warnings.h) is kept as firstDamage, and the reader makes
// the page an error.
class TiffMessages final : public TiffMessageSink {
public:
    std::string firstError;       // "module: text" of the first error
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

    void Report(const TiffReport& report) override;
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

// The first error or warning, its text as libtiff formatted it (no module).
class FirstTiffReport final : public TiffMessageSink {
public:
    std::string first;
    void Report(const TiffReport& report) override {
        if (first.empty()) first = report.text;
    }
};

// A TIFF file's bytes and the position of libtiff's client interface.
struct MemoryTiff {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;

    static MemoryTiff* Of(thandle_t handle) { return static_cast<MemoryTiff*>(handle); }
    static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size) {
        MemoryTiff* m = Of(handle);
        if (size <= 0 || m->position >= m->bytes.size()) return 0;
        const std::uint64_t count =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(size), m->bytes.size() - m->position);
        std::memcpy(buffer, m->bytes.data() + m->position, static_cast<std::size_t>(count));
        m->position += count;
        return static_cast<tmsize_t>(count);
    }
    static tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size) {
        MemoryTiff* m = Of(handle);
        if (size <= 0) return 0;
        const std::uint64_t end = m->position + static_cast<std::uint64_t>(size);
        try {
            if (end > m->bytes.size()) m->bytes.resize(static_cast<std::size_t>(end));
        } catch (...) {
            return 0;  // libtiff reports the short write
        }
        std::memcpy(m->bytes.data() + m->position, buffer, static_cast<std::size_t>(size));
        m->position = end;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        MemoryTiff* m = Of(handle);
        std::uint64_t base = 0;
        if (whence == SEEK_CUR) base = m->position;
        if (whence == SEEK_END) base = m->bytes.size();
        m->position = base + offset;
        return m->position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return Of(handle)->bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

// An open TIFF (TIFFClose when its owner goes, which completes a file being
// written), or none: then OutOfMemory says whether the open options could
// not be allocated (nothing was reported), else the open failed with its
// reasons reported to the sink.
class TiffHandle {
public:
    TiffHandle() = default;
    // Owns tif (may be null); outOfMemory: see OutOfMemory.
    explicit TiffHandle(TIFF* tif, bool outOfMemory = false) : tif_(tif), outOfMemory_(outOfMemory) {}
    TiffHandle(TiffHandle&& other) noexcept { *this = std::move(other); }
    TiffHandle& operator=(TiffHandle&& other) noexcept;
    ~TiffHandle() { Close(); }

    TIFF* get() const { return tif_; }
    explicit operator bool() const { return tif_ != nullptr; }
    bool OutOfMemory() const { return outOfMemory_; }
    void Close();

private:
    TIFF* tif_ = nullptr;
    bool outOfMemory_ = false;
};

// The file at path in mode ("r", "rm", "w", ...), its reports to sink,
// which must outlive the handle. maxSingleAllocation: the largest one
// allocation libtiff may make for it, in bytes (0: libtiff's default).
TiffHandle OpenTiff(const std::string& path, const char* mode, TiffMessageSink& sink, tmsize_t maxSingleAllocation = 0);

// The same over fd, an open descriptor (name: for libtiff's messages),
// which the handle owns: closed with it, or at once when it cannot be opened.
TiffHandle OpenTiff(int fd, const std::string& name, const char* mode, TiffMessageSink& sink);

// A TIFF over memory (read from its start; both must outlive the handle).
TiffHandle OpenTiff(MemoryTiff& memory, const char* mode, TiffMessageSink& sink);

// A TIFF over memory (which must outlive it) with the open options given
// (may be null), for writers outside the host that bring their own; null on
// failure.
inline TIFF* OpenMemoryTiff(MemoryTiff* memory, const char* mode, TIFFOpenOptions* options) {
    memory->position = 0;
    return TIFFClientOpenExt("memory", mode, memory, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                             MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap, options);
}

}  // namespace blankpage::codec
