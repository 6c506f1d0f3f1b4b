// A random bitmap record from fuzz input: any format code, sizes from 0,
// strides with padding and strides too short for a row, sometimes no buffer,
// random palette and count. The buffer is exactly height * stride bytes.
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "platform/platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

inline BitmapData* ConsumeRecord(FuzzedDataProvider& input, std::uint32_t largestSide = 96) {
    static const std::int32_t kFormats[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 5, 6, 8};
    std::int32_t format = input.PickValueInArray(kFormats);
    if (input.ConsumeIntegralInRange(0, 31) == 0) format = input.ConsumeIntegral<std::int32_t>();
    BitmapData probe;
    probe.format = format;
    probe.width = input.ConsumeIntegralInRange<std::uint32_t>(0, largestSide);
    const auto height = input.ConsumeIntegralInRange<std::uint32_t>(0, largestSide);
    const auto rowBytes = static_cast<std::uint32_t>(probe.RowBytes());
    std::uint32_t stride = rowBytes + input.ConsumeIntegralInRange<std::uint32_t>(0, 7);
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: stride = rowBytes > 3 ? rowBytes - 3 : 0; break;  // too short for a row
        case 1: stride = input.ConsumeIntegralInRange<std::uint32_t>(0, 400); break;
        default: break;
    }
    const bool withBuffer = input.ConsumeIntegralInRange(0, 15) != 0;
    std::uint8_t* pixels = nullptr;
    if (withBuffer) {
        const std::size_t size = std::size_t{height} * stride;
        pixels = static_cast<std::uint8_t*>(AllocBuffer(size));
        const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(size);
        if (!bytes.empty()) std::memcpy(pixels, bytes.data(), bytes.size());
    }
    BitmapData* record = new BitmapData;
    record->Init(pixels, probe.width, height, stride, input.ConsumeIntegral<std::uint32_t>(), format, 0, nullptr);
    // Any palette, whatever the format: only indexed records should use it.
    record->palette.count = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 300)
                                                : input.ConsumeIntegral<std::uint32_t>();
    const std::vector<std::uint8_t> entries = input.ConsumeBytes<std::uint8_t>(sizeof record->palette.entries);
    if (!entries.empty()) std::memcpy(record->palette.entries, entries.data(), entries.size());
    record->paletteWord = input.ConsumeIntegral<std::uint32_t>();
    return record;
}
