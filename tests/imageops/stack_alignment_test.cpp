// The x86 kernels on a badly aligned stack: the 32-bit build (the Windows DLL,
// built with -mstackrealign) is called by engines that keep the stack only
// 4-byte aligned, while its 16- and 32-byte values need aligned slots. Each
// operation that reaches an SSE2, SSSE3 or AVX2 kernel runs with the stack
// pointer at each of the eight 4-byte offsets from a 32-byte boundary, and
// must give the bytes of its portable kernels. Built for 32-bit x86 only,
// where nothing promises the callee an aligned stack.
#include "bitmap/gray_conversion.h"
#include "imageops/image_transform.h"
#include "imageops/resampling.h"
#include "support/kernel_families.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if !defined(__i386__)
#error "stack_alignment_test is built for 32-bit x86 only"
#endif

// Calls run(context) with the stack pointer at the call instruction offset +
// 4 bytes below a 32-byte boundary (offset 0..28, a multiple of 4), so that
// the eight offsets give the eight alignments a 4-byte-aligned caller can
// leave. cdecl; restores the caller's stack.
extern "C" void CallWithStackOffset(void (*run)(void*), void* context,
                                    std::uint32_t offset) asm("kto_call_with_stack_offset");
asm(R"(
    .text
    .globl kto_call_with_stack_offset
kto_call_with_stack_offset:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
    andl $-32, %esp
    subl %edx, %esp
    pushl %ecx
    call *%eax
    movl %ebp, %esp
    popl %ebp
    ret
)");

using Bytes = std::vector<std::uint8_t>;

namespace {

void RunFunction(void* context) { (*static_cast<std::function<void()>*>(context))(); }

// Stores the stack pointer of its own frame in *context.
void RecordStackPointer(void* context) {
    std::uint32_t stackPointer = 0;
    asm volatile("movl %%esp, %0" : "=r"(stackPointer));
    *static_cast<std::uint32_t*>(context) = stackPointer;
}

// The record's pixels, or an empty list for no record.
Bytes Pixels(const RecordPtr& record) { return record == nullptr ? Bytes{} : BufferBytes(*record); }

// One operation on a fixed random source, giving the bytes of its output.
struct Operation {
    const char* name;
    std::function<Bytes()> run;
};

using Transform = unsigned long (*)(unsigned long, unsigned long, unsigned int, unsigned char*, unsigned char*);

// The transform's output, called as CImageTransform's callers call it.
Bytes Transformed(Transform transform, const BitmapData& source, std::uint32_t bitsPerPixel) {
    const unsigned long size = transform(source.width, source.height, bitsPerPixel, source.pixels, nullptr);
    Bytes destination(size, 0);
    transform(source.width, source.height, bitsPerPixel, source.pixels, destination.data());
    return destination;
}

}  // namespace

TEST(StackAlignment, TheTrampolineGivesEveryOffset) {
    // The trampoline's own check: the eight offsets reach eight distinct
    // alignments modulo 32 (the probe's frame shifts them all alike).
    std::vector<std::uint32_t> residues;
    for (std::uint32_t offset = 0; offset < 32; offset += 4) {
        std::uint32_t stackPointer = 0;
        CallWithStackOffset(RecordStackPointer, &stackPointer, offset);
        residues.push_back(stackPointer % 32);
    }
    for (std::size_t i = 0; i < residues.size(); ++i)
        for (std::size_t j = i + 1; j < residues.size(); ++j) EXPECT_NE(residues[i], residues[j]) << i << " " << j;
}

TEST(StackAlignment, EveryKernelFamilyGivesThePortableBytesAtEveryOffset) {
    std::mt19937 random(4242);
    // Unpadded rows whose widths leave tails after every vector width.
    RecordPtr rgb(MakeRecord(kFormatRgb, 301, 37));
    RecordPtr gray(MakeRecord(kFormatGray, 301, 37));
    RecordPtr bits(MakeRecord(kFormatBlackWhite, 301 * 8 + 5, 37));
    for (BitmapData* record : {rgb.get(), gray.get(), bits.get()}) FillRandom(*record, random);
    for (std::uint32_t y = 0; y < bits->height; ++y)  // zero fill bits, as the transforms keep them
        bits->pixels[std::size_t{y} * bits->stride + bits->stride - 1] &= 0xF8;

    const Operation operations[] = {
        {"ConvertToGray", [&] { return Pixels(RecordPtr(ConvertToGray(rgb.get()))); }},
        {"ResizeBilinear rgb larger", [&] { return Pixels(RecordPtr(ResizeBilinear(rgb.get(), 415, 53))); }},
        {"ResizeBilinear rgb halved", [&] { return Pixels(RecordPtr(ResizeBilinear(rgb.get(), 150, 11))); }},
        {"ResizeBilinear gray", [&] { return Pixels(RecordPtr(ResizeBilinear(gray.get(), 415, 53))); }},
        {"ResizeBilinearFixed larger", [&] { return Pixels(RecordPtr(ResizeBilinearFixed(rgb.get(), 415, 53))); }},
        {"ResizeBilinearFixed smaller", [&] { return Pixels(RecordPtr(ResizeBilinearFixed(rgb.get(), 157, 23))); }},
        {"VerticalFlip 1 bit", [&] { return Transformed(CImageTransform::VerticalFlip, *bits, 1); }},
        {"Rotate90 1 bit", [&] { return Transformed(CImageTransform::Rotate90, *bits, 1); }},
        {"VerticalFlip 8 bits", [&] { return Transformed(CImageTransform::VerticalFlip, *gray, 8); }},
        {"Rotate270 8 bits", [&] { return Transformed(CImageTransform::Rotate270, *gray, 8); }},
        {"VerticalFlip 24 bits", [&] { return Transformed(CImageTransform::VerticalFlip, *rgb, 24); }},
        {"Rotate90 24 bits", [&] { return Transformed(CImageTransform::Rotate90, *rgb, 24); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        Bytes expected;
        {
            FamilyLimit limit(platform::InstructionSet::Portable);
            expected = operation.run();
        }
        ASSERT_FALSE(expected.empty());
        for (platform::InstructionSet family : kEveryFamily) {
            if (family == platform::InstructionSet::Portable) continue;
            FamilyLimit limit(family);
            for (std::uint32_t offset = 0; offset < 32; offset += 4) {
                SCOPED_TRACE(std::string(FamilyName(family)) + " at stack offset " + std::to_string(offset));
                Bytes actual;
                std::function<void()> run = [&] { actual = operation.run(); };
                CallWithStackOffset(RunFunction, &run, offset);
                EXPECT_EQ(actual, expected);
            }
        }
    }
}
