// The RGB-to-gray row kernels: one plain C++ loop, built for the baseline
// instruction set and, on x86, for SSSE3 and AVX2, where the compiler
// vectorises it. ConvertToGray takes the widest one the processor has; the
// tests run every one of them.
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
