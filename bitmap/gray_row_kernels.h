// Gray row kernels. RGB to gray: a plain C++ loop for every processor and, on
// x86, SSSE3 and AVX2 kernels that weigh 16 or 32 pixels at a time, all giving
// the same bytes; ConvertToGray takes the one of KernelInstructionSet, and
// the tests run every one over every colour. Black-and-white to gray: one
// table lookup per byte of eight pixels, and on x86 SSSE3 and AVX2 kernels
// that spread 16 or 32 bits at a time, tested against the table.
//
//   RgbRowKernel                the form of an RGB-to-gray row kernel
//   SelectRgbRowToGray          the RGB-to-gray kernel of an instruction set
//   BlackWhiteRowToGray         a black-and-white row to gray levels (the plain kernel)
//   BlackWhiteRowKernel         the form of a black-and-white-to-gray row kernel
//   SelectBlackWhiteRowToGray   the black-and-white-to-gray kernel of an instruction set
#pragma once

#include "platform/instruction_set.h"

#include <cstdint>

// Writes the Luma of width 3-byte RGB pixels at source into gray.
using RgbRowKernel = void (*)(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width);

// The widest RGB-to-gray kernel compiled in that does not exceed family; the
// processor must run family (pass platform::KernelInstructionSet()).
RgbRowKernel SelectRgbRowToGray(platform::InstructionSet family) noexcept;

// Writes the gray levels of width black-and-white pixels at bits (most
// significant bit first; a set bit 255, a clear bit 0) into gray.
void BlackWhiteRowToGray(const std::uint8_t* bits, std::uint8_t* gray, std::uint32_t width) noexcept;

// Writes the same bytes as BlackWhiteRowToGray.
using BlackWhiteRowKernel = void (*)(const std::uint8_t* bits, std::uint8_t* gray, std::uint32_t width) noexcept;

// The widest black-and-white-to-gray kernel compiled in that does not exceed
// family, as SelectRgbRowToGray.
BlackWhiteRowKernel SelectBlackWhiteRowToGray(platform::InstructionSet family) noexcept;
