// DetectedInstructionSet: what this build and the processor allow, asked once.
#include "imageops/cpu_dispatch.h"

namespace imageops {
namespace {

InstructionSet limit = InstructionSet::Avx2;

InstructionSet Detect() noexcept {
#if KTO_IMAGEOPS_SSSE3
    __builtin_cpu_init();
#endif
#if KTO_IMAGEOPS_SSSE3
    if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;  // also checks that the OS saves ymm
    if (__builtin_cpu_supports("ssse3")) return InstructionSet::Ssse3;
#endif
#if KTO_IMAGEOPS_SSE2
    return InstructionSet::Sse2;
#else
    return InstructionSet::Portable;
#endif
}

}  // namespace

InstructionSet DetectedInstructionSet() noexcept {
    static const InstructionSet detected = Detect();
    return detected;
}

InstructionSet BestInstructionSet() noexcept {
    const InstructionSet detected = DetectedInstructionSet();
    return detected < limit ? detected : limit;
}

namespace testing {
void LimitInstructionSet(InstructionSet family) noexcept { limit = family; }
}  // namespace testing

}  // namespace imageops
