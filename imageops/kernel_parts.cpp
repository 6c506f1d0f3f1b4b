// The quarter-turn set-up shared by the kernels.
#include "imageops/kernel_parts.h"

namespace imageops {

// Expresses either quarter turn as one transpose by choosing the image edge to start from and
// negating one step, so a kernel needs a single loop for both directions.
QuarterTurn MakeQuarterTurn(bool rotate90, std::uint32_t width, std::uint32_t height, std::uint32_t sourceRowBytes,
                            std::uint32_t dstRowBytes, const std::uint8_t* source, std::uint8_t* destination) {
    const auto sourceStep = static_cast<std::ptrdiff_t>(sourceRowBytes);
    const auto dstStep = static_cast<std::ptrdiff_t>(dstRowBytes);
    if (rotate90)
        return QuarterTurn{
            // With width 4 and dstStep 12, source column 0 lands at byte 36 and column 3 at byte
            // 0; a width of 0 would wrap width - 1.
            source,  sourceStep, height, width, destination + static_cast<std::ptrdiff_t>(width - 1) * dstStep,
            -dstStep};
    return QuarterTurn{source + static_cast<std::ptrdiff_t>(height - 1) * sourceStep,
                       -sourceStep,
                       height,
                       width,
                       destination,
                       dstStep};
}

}  // namespace imageops
