// Owners of the memory that the engine and the module share, each giving it
// back when it goes: a bitmap record with its pixels, and a block from
// AllocBuffer. Use them wherever code holds one, so that every path out of a
// function (an early return, a failure) releases it; release() hands it on.
//
//   RecordPtr   owns a BitmapData: deleting it frees its pixels and the record
//               (BitmapData's own operator delete goes to FreeBuffer)
//   BufferPtr   owns an AllocBuffer block (FreeBuffer)
//   NewBuffer   AllocBuffer(bytes) as a BufferPtr (NewBufferForOverwrite: without the zero fill)
#pragma once

#include "bitmap/bitmap_data.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using RecordPtr = std::unique_ptr<BitmapData>;

struct BufferDeleter {
    void operator()(void* block) const noexcept { FreeBuffer(block); }
};
using BufferPtr = std::unique_ptr<std::uint8_t, BufferDeleter>;

// A zero-filled block of bytes from AllocBuffer; null when memory is short.
inline BufferPtr NewBuffer(std::size_t bytes) noexcept {
    return BufferPtr(static_cast<std::uint8_t*>(AllocBuffer(bytes)));
}

// A block of bytes the caller writes whole before reading any (AllocBufferForOverwrite).
inline BufferPtr NewBufferForOverwrite(std::size_t bytes) noexcept {
    return BufferPtr(static_cast<std::uint8_t*>(AllocBufferForOverwrite(bytes)));
}
