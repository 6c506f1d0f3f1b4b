// Which instruction set the pixel kernels of this folder may use, chosen at
// run time. SSE2 is the baseline of every x86-64 processor (and of the 32-bit
// Windows build, compiled with -msse2); SSSE3 and AVX2 are used only when the
// processor reports them. Other processors run the portable kernels.
//
//   InstructionSet         the kernel families, narrowest first
//   DetectedInstructionSet the widest family this build and processor allow
//   BestInstructionSet     the same, under the tests' cap
//   testing::LimitInstructionSet   make the kernels use a narrower family
#pragma once

#include <cstdint>

// The AVX2 kernels are compiled on x86 with GCC or Clang, except for Windows
// targets, whose compilers cannot align 32-byte stack slots reliably.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define KTO_IMAGEOPS_AVX2 1
#else
#define KTO_IMAGEOPS_AVX2 0
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KTO_IMAGEOPS_SSE2 1
#else
#define KTO_IMAGEOPS_SSE2 0
#endif

// SSSE3 kernels (16-byte registers only) are compiled wherever SSE2 ones are,
// with GCC or Clang.
#if KTO_IMAGEOPS_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define KTO_IMAGEOPS_SSSE3 1
#else
#define KTO_IMAGEOPS_SSSE3 0
#endif

namespace imageops {

enum class InstructionSet : std::uint8_t { Portable = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

// The widest family this processor runs that this build has kernels of (on
// Windows targets that can be AVX2 although the resize kernels stop at SSE2:
// their selection falls back), asked once.
InstructionSet DetectedInstructionSet() noexcept;

// DetectedInstructionSet lowered to the limit set by testing::LimitInstructionSet.
InstructionSet BestInstructionSet() noexcept;

namespace testing {
// Caps the kernels at family (Avx2: no cap, the default). Tests use it to check
// every family against the same reference on one machine.
void LimitInstructionSet(InstructionSet family) noexcept;
}  // namespace testing

}  // namespace imageops
