// A C++ caller built against the installed bitmap library's static libraries
// and the module: records made with BitmapData, gray conversion, the raw
// transforms of CImageTransform and a record rotation held in RecordPtr, and
// the module's version. Exit status 0 when every check passed.
#include "Enhancements/kto_BlankPage/module_exports.h"
#include "bitmap/bitmap_data.h"
#include "bitmap/gray_conversion.h"
#include "bitmap/record_owner.h"
#include "imageops/bitmap_rotation.h"
#include "imageops/image_transform.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int failures = 0;

#define CHECK(condition) Check((condition), #condition, __LINE__)

void Check(bool condition, const char* text, int line) {
    if (condition) return;
    std::fprintf(stderr, "cpp_consumer:%d: check failed: %s\n", line, text);
    ++failures;
}

}  // namespace

int main() {
    // A 3 x 2 RGB record, rows padded to 10 bytes.
    const std::uint8_t rgb[20] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 99, 10, 20, 30, 0, 0, 0, 255, 255, 255, 99};
    RecordPtr source(new BitmapData);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(sizeof rgb));
    CHECK(source != nullptr && pixels != nullptr);
    if (source == nullptr || pixels == nullptr) return 1;
    std::memcpy(pixels, rgb, sizeof rgb);
    source->Init(pixels, 3, 2, 10, 200, kFormatRgb, 0, nullptr);

    RecordPtr gray(ConvertToGray(source.get()));
    CHECK(gray != nullptr);
    if (gray != nullptr) {
        CHECK(gray->Format() == kFormatGray && gray->Width() == 3 && gray->Height() == 2 && gray->Stride() == 3);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 3; ++x) CHECK(gray->Pixels()[y * 3 + x] == source->GetGray(x, y));
        CHECK(gray->Pixels()[0] == Luma(255, 0, 0) && gray->Pixels()[5] == 255);
    }

    // A quarter turn counter-clockwise of the 3 x 2 gray bytes: 2 x 3, and
    // destination (x', y') is source (w - 1 - y', x').
    const std::uint8_t grayBytes[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t turned[6] = {};
    CHECK(CImageTransform::Rotate90(3, 2, 8, const_cast<std::uint8_t*>(grayBytes), nullptr) == 6);
    CHECK(CImageTransform::Rotate90(3, 2, 8, const_cast<std::uint8_t*>(grayBytes), turned) == 6);
    const std::uint8_t expectedTurn[6] = {3, 6, 2, 5, 1, 4};
    CHECK(std::memcmp(turned, expectedTurn, 6) == 0);
    CHECK(CImageTransform::HorizontalFlip(3, 2, 7, nullptr, nullptr) == kTransformDepthRefused);

    RecordPtr rotated(RotateBitmap180(source.get()));
    CHECK(rotated != nullptr);
    if (rotated != nullptr) {
        CHECK(rotated->Width() == 3 && rotated->Height() == 2);
        CHECK(rotated->GetRed(0, 0) == 255 && rotated->GetGreen(0, 0) == 255 && rotated->GetBlue(2, 1) == 0);
        CHECK(rotated->GetRed(2, 1) == 255);
    }

    CHECK(std::strcmp(kto_module_version(), KTO_EXPECTED_VERSION) == 0);
    if (failures != 0) return 1;
    std::printf("cpp_consumer: module %s: every check passed\n", kto_module_version());
    return 0;
}
