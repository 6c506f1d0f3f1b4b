// The instruction-set choice and the quarter-turn set-up shared by the kernels.
#include "imageops/kernel_parts.h"
#include "imageops/transform_kernels.h"

#include <initializer_list>

namespace imageops {

bool SimdLevelAvailable(SimdLevel level) {
    switch (level) {
        case SimdLevel::Portable: return true;
#ifdef KTO_IMAGEOPS_X86
        case SimdLevel::Sse2: return true;  // enabled for the whole build
        case SimdLevel::Ssse3: return __builtin_cpu_supports("ssse3") != 0;
        case SimdLevel::Avx2: return __builtin_cpu_supports("avx2") != 0;  // also checks that the OS saves ymm
#else
        default: return false;
#endif
    }
    return false;
}

SimdLevel BestSimdLevel() {
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Ssse3, SimdLevel::Sse2})
        if (SimdLevelAvailable(level)) return level;
    return SimdLevel::Portable;
}

QuarterTurn MakeQuarterTurn(bool rotate90, std::uint32_t width, std::uint32_t height, std::uint32_t sourceRowBytes,
                            std::uint32_t dstRowBytes, const std::uint8_t* source, std::uint8_t* destination) {
    const auto sourceStep = static_cast<std::ptrdiff_t>(sourceRowBytes);
    const auto dstStep = static_cast<std::ptrdiff_t>(dstRowBytes);
    if (rotate90)
        return QuarterTurn{source, sourceStep, height, width, destination + static_cast<std::ptrdiff_t>(width - 1) * dstStep,
                           -dstStep};
    return QuarterTurn{source + static_cast<std::ptrdiff_t>(height - 1) * sourceStep, -sourceStep, height, width,
                       destination, dstStep};
}

}  // namespace imageops
