// RGB-to-gray row kernels and their selection at run time.
#include "bitmap/gray_row_kernels.h"

#include "bitmap/bitmap_data.h"

#include <cstddef>

namespace {

#define KTO_RGB_ROW_TO_GRAY_BODY                                                  \
    for (std::uint32_t x = 0; x < width; ++x)                                     \
        gray[x] = Luma(source[3 * std::size_t{x}], source[3 * std::size_t{x} + 1], \
                       source[3 * std::size_t{x} + 2]);

void RgbRowToGray(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width) {
    KTO_RGB_ROW_TO_GRAY_BODY
}

#if defined(__x86_64__) || defined(__i386__)
#define KTO_X86_KERNELS 1
__attribute__((target("ssse3"))) void RgbRowToGraySsse3(const std::uint8_t* source, std::uint8_t* gray,
                                                        std::uint32_t width) {
    KTO_RGB_ROW_TO_GRAY_BODY
}

__attribute__((target("avx2"))) void RgbRowToGrayAvx2(const std::uint8_t* source, std::uint8_t* gray,
                                                      std::uint32_t width) {
    KTO_RGB_ROW_TO_GRAY_BODY
}
#endif

}  // namespace

std::vector<RgbRowKernelVariant> AvailableRgbRowKernels() {
    std::vector<RgbRowKernelVariant> variants = {{"baseline", RgbRowToGray}};
#if KTO_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) variants.push_back({"ssse3", RgbRowToGraySsse3});
    if (__builtin_cpu_supports("avx2")) variants.push_back({"avx2", RgbRowToGrayAvx2});
#endif
    return variants;
}

RgbRowKernel BestRgbRowKernel() {
#if KTO_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return RgbRowToGrayAvx2;
    if (__builtin_cpu_supports("ssse3")) return RgbRowToGraySsse3;
#endif
    return RgbRowToGray;
}
