// Which instruction sets the pixel kernels use, said in one place: the
// compile-time gate of every kernel file, the processor's level (asked once),
// and the tests' cap on it. Each operation keeps a table of kernels per set
// (the gray rows, the RGB rows, the resizes, the transforms, the detector's
// span check) and chooses it with KernelInstructionSet() when it is called.
//
//   KTO_SIMD_X86            1 where x86 kernels (SSE2, SSSE3, AVX2) are compiled, else 0
//   KTO_TARGET_SSSE3 / KTO_TARGET_AVX2   the attribute of a kernel of that set
//   InstructionSet          Portable, Sse2, Ssse3, Avx2, each including the ones before
//   DetectedInstructionSet  the widest set the processor runs that this build has kernels of
//   KernelInstructionSet    the same under the tests' cap: what the tables are chosen by
//   testing::LimitInstructionSet   the cap
//
// x86 kernels are compiled with GCC or Clang for x86 with SSE2 enabled:
// every x86-64 build, and the 32-bit Windows build (-msse2). SSE2 is their
// baseline; the SSSE3 and AVX2 kernels carry their own target attribute and
// run only when the processor reports the set.
//
// AVX2 on Windows, as elsewhere: the 32-bit DLL runs on stacks that engines
// built by other compilers keep only 4-byte aligned, while its 16- and 32-byte
// values need aligned slots. It is built with -mstackrealign (the toolchain
// file sets it; i686 mingw-w64 GCC also has it on by default), with which GCC
// realigns the frame of every function that keeps such a slot, to 32 bytes
// for the AVX2 kernels. tests/imageops/stack_alignment_test.cpp, run under
// Wine, calls every kernel family with the stack at each of the eight 4-byte
// offsets from a 32-byte boundary and gets the portable bytes; built with
// -mno-stackrealign the same test crashes.
#pragma once

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define KTO_SIMD_X86 1
#define KTO_TARGET_SSSE3 __attribute__((target("ssse3")))
#define KTO_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KTO_SIMD_X86 0
#endif

namespace platform {

enum class InstructionSet : std::uint8_t { Portable = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

// The widest set that the processor runs (AVX2 also needs the system to save
// the 32-byte registers) and that this build has kernels of; Portable
// without x86 kernels. Asked of the processor on the first call.
InstructionSet DetectedInstructionSet() noexcept;

// DetectedInstructionSet lowered to the cap of testing::LimitInstructionSet.
// Every kernel table is chosen with it; the value never exceeds what the
// processor runs. Safe to call from any thread.
InstructionSet KernelInstructionSet() noexcept;

namespace testing {
// Caps KernelInstructionSet at family (Avx2, the default: no cap), so that
// tests run every kernel of every operation on one machine. Set it while no
// kernel runs on another thread.
void LimitInstructionSet(InstructionSet family) noexcept;
}  // namespace testing

}  // namespace platform
