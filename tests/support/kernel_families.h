// The instruction-set families of the kernel tables, for tests that check
// every table of an operation against the same reference. A family this
// build or processor lacks runs the next narrower one.
//
//   kEveryFamily   Portable, Sse2, Ssse3, Avx2
//   FamilyName     "portable", "sse2", "ssse3", "avx2"
//   FamilyLimit    caps platform::KernelInstructionSet for a scope
#pragma once

#include "platform/instruction_set.h"

constexpr platform::InstructionSet kEveryFamily[] = {platform::InstructionSet::Portable, platform::InstructionSet::Sse2,
                                                     platform::InstructionSet::Ssse3, platform::InstructionSet::Avx2};

inline const char* FamilyName(platform::InstructionSet family) {
    switch (family) {
        case platform::InstructionSet::Portable: return "portable";
        case platform::InstructionSet::Sse2: return "sse2";
        case platform::InstructionSet::Ssse3: return "ssse3";
        default: return "avx2";
    }
}

// Caps the kernels at one family for the scope, then lifts the cap.
struct FamilyLimit {
    explicit FamilyLimit(platform::InstructionSet family) { platform::testing::LimitInstructionSet(family); }
    ~FamilyLimit() { platform::testing::LimitInstructionSet(platform::InstructionSet::Avx2); }
    FamilyLimit(const FamilyLimit&) = delete;
    FamilyLimit& operator=(const FamilyLimit&) = delete;
};
