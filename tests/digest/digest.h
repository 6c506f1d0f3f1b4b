// Digests of operation results, for comparing the outputs of two builds (the
// Linux and the Windows one) without shipping the outputs themselves.
//
//   Digest             FNV-1a, 64 bits, over bytes and little-endian integers
//   RecordDigest       every field of a record and its whole pixel buffer
//   TakeRecordDigest   the same, then deletes the record
//   RawTransformDigest a raw-buffer transform run the way its callers run it
//                      (CImageTransform's functions)
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The bytes of source's rows without their padding: the raw buffer of the
// exported transforms.
std::vector<unsigned char> PackedRows(const BitmapData& source);

// Digest of size twice (the size query's and the transform's result) and of
// the destination's bytes.
std::string TransformResultDigest(unsigned long querySize, unsigned long writtenSize,
                                  const std::vector<unsigned char>& destination);

// Runs a raw-buffer transform, called as transform(width, height,
// bitsPerPixel, source, destination) and returning a byte count or
// 0xFFFFFFFF, the way its callers run it: a size query with a null
// destination, then the transform into a zero-filled buffer of that size.
// The source is source's pixels as a raw buffer at its Bpp(). Returns
// "refused" for 0xFFFFFFFF, else TransformResultDigest.
template <typename Transform>
std::string RawTransformDigest(Transform transform, const BitmapData& source) {
    std::vector<unsigned char> raw = PackedRows(source);
    const unsigned long size = transform(source.width, source.height, source.Bpp(), raw.data(), nullptr);
    if (size == 0xFFFFFFFFul) return "refused";
    std::vector<unsigned char> destination(size);
    const unsigned long written = transform(source.width, source.height, source.Bpp(), raw.data(), destination.data());
    return TransformResultDigest(size, written, destination);
}
