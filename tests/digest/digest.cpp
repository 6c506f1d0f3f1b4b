// Digests of records and raw buffers.
#include "digest.h"

#include "bitmap/record_owner.h"

#include <cstdio>
#include <cstring>

// The state carries over between calls, so splitting the same bytes across several calls gives the
// same digest, and a count of 0 changes nothing.
void Digest::AddBytes(const void* bytes, std::size_t count) {
    const auto* byte = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        state_ ^= byte[i];
        // Unsigned overflow wraps modulo 2^64, which the hash relies on.
        state_ *= 0x100000001b3ull;
    }
}

// Shifts fix the byte order whatever the host's: 0x01020304 is hashed as 04 03 02 01.
void Digest::AddU32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    AddBytes(bytes, sizeof bytes);
}

std::string Digest::Hex() const {
    char text[17];
    // Printed in two halves because unsigned long has 32 bits on Windows; the zero padding keeps
    // the length at 16.
    std::snprintf(text, sizeof text, "%08lx%08lx", static_cast<unsigned long>(state_ >> 32),
                  static_cast<unsigned long>(state_ & 0xFFFFFFFFu));
    return text;
}

std::string RecordDigest(const BitmapData* record) {
    if (record == nullptr) return "null";
    Digest digest;
    digest.AddU32(record->width);
    digest.AddU32(record->height);
    digest.AddU32(record->stride);
    digest.AddU32(static_cast<std::uint32_t>(record->format));
    digest.AddU32(record->resolution);
    digest.AddU32(record->palette.count);
    // The whole table is hashed, so entries beyond palette.count also affect the digest.
    digest.AddBytes(record->palette.entries, sizeof record->palette.entries);
    digest.AddU32(record->paletteWord);
    if (record->pixels != nullptr) digest.AddBytes(record->pixels, std::size_t{record->height} * record->stride);
    return digest.Hex();
}

std::string TakeRecordDigest(BitmapData* record) {
    // Ownership ends after the digest string is built, so the record outlives its reading.
    const RecordPtr owned(record);
    return RecordDigest(owned.get());
}

std::vector<unsigned char> PackedRows(const BitmapData& source) {
    const std::size_t rowBytes = static_cast<std::size_t>(source.RowBytes());
    // The buffer starts zeroed, so a record with null pixels yields zero rows of the full size.
    std::vector<unsigned char> raw(rowBytes * source.height);
    if (source.pixels != nullptr)
        for (std::uint32_t y = 0; y < source.height; ++y)
            std::memcpy(raw.data() + y * rowBytes, source.pixels + std::size_t{y} * source.stride, rowBytes);
    return raw;
}

std::string TransformResultDigest(unsigned long querySize, unsigned long writtenSize,
                                  const std::vector<unsigned char>& destination) {
    Digest digest;
    // Narrowing to 32 bits hashes the same four bytes whether unsigned long has 32 or 64.
    digest.AddU32(static_cast<std::uint32_t>(querySize));
    digest.AddU32(static_cast<std::uint32_t>(writtenSize));
    digest.AddBytes(destination.data(), destination.size());
    return digest.Hex();
}
