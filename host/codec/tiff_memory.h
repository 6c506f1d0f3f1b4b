// A TIFF file in memory, for libtiff's client interface: the PDF reader
// decodes CCITT fax data through libtiff by wrapping it in a one-strip TIFF,
// and the PDF writer takes the G4 strip libtiff encodes.
//
//   MemoryTiff         the bytes and the position
//   OpenMemoryTiff     a TIFF handle over it ("r" or "w")
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace blankpage::codec {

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

// A TIFF over memory (which must outlive it) with the open options given
// (may be null); null on failure.
inline TIFF* OpenMemoryTiff(MemoryTiff* memory, const char* mode, TIFFOpenOptions* options) {
    memory->position = 0;
    return TIFFClientOpenExt("memory", mode, memory, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                             MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap, options);
}

}  // namespace blankpage::codec
