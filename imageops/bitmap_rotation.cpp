// The record rotations and flips: one shared sequence (size query, checks,
// packing of padded rows, new buffer, transform, new record) over the five
// transforms of CImageTransform, and Rotate's choice by angle.
#include "imageops/bitmap_rotation.h"

#include "bitmap/record_owner.h"
#include "imageops/image_transform.h"
#include "platform/platform.h"

#include <cstring>

namespace {

using RawTransform = unsigned long (*)(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                       unsigned char* source, unsigned char* destination);

// The source's rows without padding: a copy with rows rowBytes long.
BufferPtr PackRows(const BitmapData& source, std::uint32_t rowBytes) {
    const std::size_t size = static_cast<std::size_t>(rowBytes) * source.Height();
    BufferPtr packed = NewBuffer(size);
    if (packed == nullptr) return nullptr;
    for (std::uint32_t y = 0; y < source.Height(); ++y)
        std::memcpy(packed.get() + static_cast<std::size_t>(y) * rowBytes,
                    source.Pixels() + static_cast<std::size_t>(y) * source.Stride(), rowBytes);
    return packed;
}

BitmapData* TransformRecord(const BitmapData* source, RawTransform transform, bool quarterTurn) {
    if (source == nullptr) return nullptr;
    // 1. The source's size and depth; the size query refuses unhandled depths.
    const std::uint32_t width = source->Width();
    const std::uint32_t height = source->Height();
    const std::uint32_t bitsPerPixel = source->Bpp();
    const unsigned long size = transform(width, height, bitsPerPixel, nullptr, nullptr);
    if (size == kTransformDepthRefused) return nullptr;

    // 2. The new image, its row length computed without wrapping; the
    // transforms count in 32 bits, so a larger image is refused here.
    const std::uint32_t newWidth = quarterTurn ? height : width;
    const std::uint32_t newHeight = quarterTurn ? width : height;
    const std::uint64_t newStride = PackedRowBytes(bitsPerPixel, newWidth);
    std::uint32_t newBytes = 0;
    if (!MultiplyWithin32(newStride, newHeight, &newBytes)) return nullptr;
    // (The size query then returned newBytes.)

    // 3. The source rows as the transforms read them: unpadded.
    if (!source->HasReadablePixels()) return nullptr;
    const std::uint64_t rowBytes = source->RowBytes();  // at most stride unless the image is empty
    BufferPtr packed;
    unsigned char* pixels = source->Pixels();
    if (width != 0 && height != 0 && source->Stride() != rowBytes) {
        packed = PackRows(*source, static_cast<std::uint32_t>(rowBytes));
        if (packed == nullptr) return nullptr;
        pixels = packed.get();
    }

    // 4. The new buffer, zero-filled, and the pixels moved into it.
    BufferPtr buffer = NewBuffer(size);
    if (buffer == nullptr) return nullptr;
    transform(width, height, bitsPerPixel, pixels, buffer.get());  // the depth was accepted in step 1

    // 5. The new record; Init keeps the palette of indexed records only.
    RecordPtr result(new BitmapData);
    if (result == nullptr) return nullptr;
    result->Init(buffer.release(), newWidth, newHeight, static_cast<std::uint32_t>(newStride), source->Resolution(),
                 source->Format(), source->PaletteWord(), source->GetPalette());
    return result.release();
}

}  // namespace

BitmapData* RotateBitmap90(const BitmapData* source) {
    return TransformRecord(source, CImageTransform::Rotate90, true);
}

BitmapData* RotateBitmap180(const BitmapData* source) {
    return TransformRecord(source, CImageTransform::Rotate180, false);
}

BitmapData* RotateBitmap270(const BitmapData* source) {
    return TransformRecord(source, CImageTransform::Rotate270, true);
}

BitmapData* VerticalFlipBitmap(const BitmapData* source) {
    return TransformRecord(source, CImageTransform::VerticalFlip, false);
}

BitmapData* HorizontalFlipBitmap(const BitmapData* source) {
    return TransformRecord(source, CImageTransform::HorizontalFlip, false);
}

BitmapData* Rotate(const BitmapData* source, float angle) {
    const double degrees = angle;
    if (degrees == 90.0) return RotateBitmap90(source);
    if (degrees == 180.0) return RotateBitmap180(source);
    if (degrees == 270.0) return RotateBitmap270(source);
    platform::WriteConsoleLine(platform::Stream::Error, kRotateAngleError);
    return nullptr;
}
