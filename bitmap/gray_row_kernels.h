// Gray row kernels. RGB to gray: a plain C++ loop for every processor and, on
// x86, SSSE3 and AVX2 kernels that weigh 16 or 32 pixels at a time;
// ConvertToGray takes the widest one the processor has; the tests run every
// one of them over every colour. Black-and-white to gray: one table lookup
// per byte of eight pixels.
#pragma once

#include <cstdint>
#include <vector>

// Writes the Luma of width 3-byte RGB pixels at source into gray.
using RgbRowKernel = void (*)(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width);

struct RgbRowKernelVariant {
    const char* name;
    RgbRowKernel kernel;
};

// The variants this processor can run, the baseline first.
std::vector<RgbRowKernelVariant> AvailableRgbRowKernels();

// The widest variant this processor can run.
RgbRowKernel BestRgbRowKernel();

// Writes the gray levels of width black-and-white pixels at bits (most
// significant bit first; a set bit 255, a clear bit 0) into gray.
void BlackWhiteRowToGray(const std::uint8_t* bits, std::uint8_t* gray, std::uint32_t width) noexcept;
