// toGray and ConvertToGray. The format is chosen once per call; each format
// has its own row kernel (RGB rows: the table of gray_row_kernels.h),
// checked against GetGray in the tests.
#include "bitmap/gray_conversion.h"

#include "bitmap/gray_row_kernels.h"
#include "bitmap/record_owner.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <cstring>

namespace {

void IndexedRowToGray(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width,
                      const std::uint8_t (&levelOfIndex)[256]) {
    for (std::uint32_t x = 0; x < width; ++x) gray[x] = levelOfIndex[source[x]];
}

}  // namespace

BitmapData* ConvertToGray(const BitmapData* source) {
    if (!source->HasReadablePixels()) return nullptr;
    RecordPtr gray(new BitmapData);
    if (gray == nullptr) return nullptr;
    const std::uint32_t width = source->width;
    const std::uint32_t height = source->height;
    std::size_t byteCount = 0;
    BufferPtr buffer;
    // The formats converted below write every byte of every row; the others
    // stay 0, as GetGray reads them.
    const bool written = source->format == kFormatRgb || source->format == kFormatBlackWhite ||
                         source->format == kFormatIndexed || source->format == kFormatGray;
    if (MultiplySize(width, height, &byteCount))
        buffer = written ? NewBufferForOverwrite(byteCount) : NewBuffer(byteCount);
    if (buffer == nullptr) return nullptr;

    const RgbRowKernel rgbRowToGray = SelectRgbRowToGray(platform::KernelInstructionSet());
    const BlackWhiteRowKernel blackWhiteRowToGray = SelectBlackWhiteRowToGray(platform::KernelInstructionSet());
    std::uint8_t levelOfIndex[256];
    if (source->format == kFormatIndexed)
        for (unsigned i = 0; i < 256; ++i) {
            const RgbTriple& entry = source->palette.entries[i];
            levelOfIndex[i] = Luma(entry.red, entry.green, entry.blue);
        }
    // An image without pixels may have no buffer at all: no row to visit.
    for (std::uint32_t y = 0; y < height && width != 0; ++y) {
        const std::uint8_t* sourceRow = source->pixels + static_cast<std::size_t>(y) * source->stride;
        std::uint8_t* grayRow = buffer.get() + static_cast<std::size_t>(y) * width;
        switch (source->format) {
            case kFormatRgb: rgbRowToGray(sourceRow, grayRow, width); break;
            case kFormatBlackWhite: blackWhiteRowToGray(sourceRow, grayRow, width); break;
            case kFormatIndexed: IndexedRowToGray(sourceRow, grayRow, width, levelOfIndex); break;
            case kFormatGray: std::memcpy(grayRow, sourceRow, width); break;
            default: break;  // formats without readable pixels stay 0, as GetGray reads them
        }
    }
    gray->Init(buffer.release(), width, height, width, source->resolution, kFormatGray, 0, nullptr);
    return gray.release();
}

BitmapData* toGray(lua_State* L, const BitmapData* source) {
    switch (source->format) {
        case kFormatRgb:
        case kFormatBlackWhite:
        case kFormatIndexed: return ConvertToGray(source);
        case kFormatGray: return CopyOrReport(L, *source, "toGray");
        default: return nullptr;
    }
}

BitmapData* CopyOrReport(lua_State* L, const BitmapData& source, const char* function) {
    bool memoryFull = false;
    BitmapData* copy = nullptr;
    try {
        copy = new BitmapData(source);
    } catch (...) {
        memoryFull = true;  // the copy's own memory has already gone back
    }
    // Reported outside the handler: script code runs in the report.
    if (memoryFull) ReportFailWithDetail(L, function, "Memory full");
    return copy;
}
