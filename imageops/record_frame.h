// The frame that the conversions and resizes share: a new record and its
// 24-bit RGB buffer, held (and released on any failure) until the image is
// complete, then joined by Init. Also the source checks they share.
//
//   HasImage         a source with a size and a pixel buffer
//   RgbFrame         Take (record, then buffer), Pixels, Finish (Init + hand over)
//   ScratchBuffer    working memory of one call, from the shared allocator
//   ScratchArrays    a call's working arrays, described once, in one ScratchBuffer
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"

#include <cstddef>
#include <cstdint>

namespace imageops {

// True for a record with a width, a height and a pixel buffer.
inline bool HasImage(const BitmapData* source) noexcept {
    return source != nullptr && source->width != 0 && source->height != 0 && source->pixels != nullptr;
}

// A new RGB record under construction: stride 3 * width, format 3, no palette.
class RgbFrame {
public:
    // Takes the record, then a zero-filled buffer of bytes (width * height * 3,
    // checked by the caller) for a width x height image. False when either allocation fails; whatever
    // was taken has been released then.
    bool Take(std::uint32_t width, std::uint32_t height, std::uint32_t bytes) noexcept;

    std::uint8_t* Pixels() const noexcept { return pixels_.get(); }
    std::size_t Stride() const noexcept { return 3 * static_cast<std::size_t>(width_); }

    // Joins the buffer to the record with Init and hands the record over.
    BitmapData* Finish(std::uint32_t resolution) noexcept;

private:
    RecordPtr record_;
    BufferPtr pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Working memory of one call: a zero-filled block from AllocBuffer, released
// when the scope ends.
class ScratchBuffer {
public:
    // False when bytes cannot be allocated.
    bool Take(std::size_t bytes) noexcept;
    std::uint8_t* Data() const noexcept { return block_.get(); }

private:
    BufferPtr block_;
};

// A call's working arrays in one scratch block, each starting a multiple of
// 32 bytes after the block's start. The arrays are described once, by a
// function describe(arrays) that calls arrays.Place(pointer, count) for each
// in turn; Take runs it to count the bytes, allocates the block, then runs it
// again to point every array into the block, so the count and the places
// cannot disagree. describe must list the same arrays both times.
class ScratchArrays {
public:
    // True when the block was had and every pointer set; false, no pointer
    // set, when the arrays do not fit in memory or memory is short.
    template <typename Describe>
    bool Take(Describe&& describe) noexcept {
        describe(*this);
        std::size_t bytes = 0;
        if (!Total(&bytes) || !block_.Take(bytes)) return false;
        placing_ = true;
        describe(*this);
        return true;
    }

    // One array of count elements of T: counted on the first pass, placed
    // (array set) on the second.
    template <typename T>
    void Place(T*& array, std::uint64_t count) noexcept {
        if (!placing_) {
            Add(count, sizeof(T));
            return;
        }
        array = reinterpret_cast<T*>(block_.Data() + next_);
        next_ += Round(count * sizeof(T));
    }

private:
    static std::uint64_t Round(std::uint64_t bytes) noexcept { return (bytes + 31) & ~std::uint64_t{31}; }
    void Add(std::uint64_t count, std::size_t size) noexcept;
    // The counted bytes; false when they do not fit in memory.
    bool Total(std::size_t* bytes) const noexcept;

    ScratchBuffer block_;
    std::uint64_t total_ = 0;
    bool overflow_ = false;
    bool placing_ = false;
    std::uint64_t next_ = 0;
};

}  // namespace imageops
