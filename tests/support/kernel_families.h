// The kernel families of imageops, for tests that check each one against the
// same reference. A family this build or processor lacks runs the next
// narrower one.
#pragma once

#include "imageops/cpu_dispatch.h"

constexpr imageops::InstructionSet kEveryFamily[] = {imageops::InstructionSet::Portable, imageops::InstructionSet::Sse2,
                                                     imageops::InstructionSet::Ssse3, imageops::InstructionSet::Avx2};

inline const char* FamilyName(imageops::InstructionSet family) {
    switch (family) {
        case imageops::InstructionSet::Portable: return "portable";
        case imageops::InstructionSet::Sse2: return "sse2";
        case imageops::InstructionSet::Ssse3: return "ssse3";
        default: return "avx2";
    }
}

// Caps the kernels at one family for the scope, then lifts the cap.
struct FamilyLimit {
    explicit FamilyLimit(imageops::InstructionSet family) { imageops::testing::LimitInstructionSet(family); }
    ~FamilyLimit() { imageops::testing::LimitInstructionSet(imageops::InstructionSet::Avx2); }
    FamilyLimit(const FamilyLimit&) = delete;
    FamilyLimit& operator=(const FamilyLimit&) = delete;
};
