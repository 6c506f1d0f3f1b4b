// What libjpeg takes to decode an image, for the memory budget: shared by
// the JPEG file reader and the PDF reader's DCTDecode images.
//
//   LibjpegDecodeBytes   libjpeg's memory for a decoder whose header is read
#pragma once

#include "host/page/memory_budget.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace blankpage::codec {

// What libjpeg allocates to decode the image of decoder (after
// jpeg_read_header): its tables and a few rows of samples, and for data of
// several scans (progressive JPEG) every coefficient of the image (a block
// of 64 two-byte values per 8 x 8 samples, as jdcoefct.c sizes it). Bytes,
// saturating.
inline std::uint64_t LibjpegDecodeBytes(const jpeg_decompress_struct& decoder) {
    std::uint64_t bytes = std::uint64_t{1} << 20;
    const std::uint64_t rowSamples =
        page::MultiplyBytes(decoder.image_width, static_cast<std::uint64_t>(decoder.num_components));
    bytes = page::AddBytes(bytes, page::MultiplyBytes(rowSamples, 64));
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&decoder))) return bytes;
    auto roundUp = [](std::uint64_t value, std::uint64_t step) {
        return step == 0 ? value : (value + step - 1) / step * step;
    };
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info& component = decoder.comp_info[c];
        const std::uint64_t blocks = page::MultiplyBytes(roundUp(component.width_in_blocks, component.h_samp_factor),
                                                         roundUp(component.height_in_blocks, component.v_samp_factor));
        bytes = page::AddBytes(bytes, page::MultiplyBytes(blocks, sizeof(JBLOCK)));
    }
    return bytes;
}

}  // namespace blankpage::codec
