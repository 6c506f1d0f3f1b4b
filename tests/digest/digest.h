// Digests of operation results, for comparing the outputs of two builds (the
// Linux and the Windows one) without shipping the outputs themselves.
//
//   Digest             FNV-1a, 64 bits, over bytes and little-endian integers
//   RecordDigest       every field of a record and its whole pixel buffer
//   TakeRecordDigest   the same, then deletes the record
//   RawTransformDigest a raw-buffer transform run the way its callers run it
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Digest {
public:
    void AddBytes(const void* bytes, std::size_t count);
    void AddU32(std::uint32_t value);  // as 4 little-endian bytes
    // 16 lower-case hex digits.
    std::string Hex() const;

private:
    std::uint64_t state_ = 0xcbf29ce484222325ull;
};

// "null" for a null record; otherwise the hex digest of width, height,
// stride, format, resolution, palette count and entries, palette word and the
// height * stride bytes of the buffer (padding included; a missing buffer
// counts as none).
std::string RecordDigest(const BitmapData* record);

// RecordDigest, then deletes the record (null is accepted).
std::string TakeRecordDigest(BitmapData* record);

// A raw-buffer transform: width and height in pixels, bits per pixel, source,
// destination or null for a size query; returns the destination's size in
// bytes, or 0xFFFFFFFF for a depth it does not handle.
using RawTransform = unsigned long (*)(unsigned long width, unsigned long height,
                                       unsigned int bitsPerPixel, const unsigned char* source,
                                       unsigned char* destination);

// Runs transform on source's pixels packed as a raw buffer (rows without
// padding) at source's Bpp(): a size query, then the transform into a
// zero-filled buffer of that size. Returns "refused" for 0xFFFFFFFF, else
// the size and the digest of the destination's bytes.
std::string RawTransformDigest(RawTransform transform, const BitmapData& source);
