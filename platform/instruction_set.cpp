// DetectedInstructionSet, asked of the processor once, and the tests' cap.
#include "platform/instruction_set.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<InstructionSet> limit{InstructionSet::Avx2};

InstructionSet Detect() noexcept {
#if KTO_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;  // also checks that the system saves ymm
    if (__builtin_cpu_supports("ssse3")) return InstructionSet::Ssse3;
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

InstructionSet KernelInstructionSet() noexcept {
    const InstructionSet detected = DetectedInstructionSet();
    const InstructionSet cap = limit.load(std::memory_order_relaxed);
    return detected < cap ? detected : cap;
}

namespace testing {
void LimitInstructionSet(InstructionSet family) noexcept { limit.store(family, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace platform
