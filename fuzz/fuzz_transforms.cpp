// Fuzzes the raw-buffer transforms at every instruction-set level and the
// record rotations and flips: random depth, sizes (0, 1, widths that are not
// multiples of 8), destination prefill and source fill bits. The size query
// must match the reference's size, no byte outside the exact-size buffers is
// touched, and the result equals the per-pixel reference byte for byte.
#include "fuzz_record.h"
#include "imageops/bitmap_rotation.h"
#include "imageops/image_transform.h"
#include "imageops/transform_kernels.h"
#include "platform/allocation_faults.h"
#include "support/kernel_families.h"
#include "support/transform_reference.h"

#include <cstdlib>
#include <vector>

namespace {

using imageops::Mapping;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckRaw(FuzzedDataProvider& input) {
    // The supported depths are listed twice, so six picks in nine reach the transforms and three
    // test the refusal.
    static const unsigned kDepths[] = {1, 8, 24, 1, 8, 24, 0, 32, 16};
    const unsigned depth = input.PickValueInArray(kDepths);
    const auto width = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    const auto height = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    const std::uint8_t prefill = input.ConsumeIntegral<std::uint8_t>();
    const NamedTransform& entry = input.PickValueInArray(kNamedTransforms);
    // A refused depth has no meaningful row size, so 16 bytes merely give the call a valid source
    // pointer.
    const std::size_t sourceSize = depth == 1 || depth == 8 || depth == 24 ? RawRowBytes(width, depth) * height : 16;
    std::vector<std::uint8_t> source = input.ConsumeBytes<std::uint8_t>(sourceSize);
    // ConsumeBytes returns fewer bytes when the input runs out. The fill brings the source up to
    // its exact size, so short inputs still exercise large images.
    source.resize(sourceSize, 0x5A);

    // A null destination asks for the size alone.
    const unsigned long size = entry.transform(width, height, depth, source.data(), nullptr);
    if (depth != 1 && depth != 8 && depth != 24) {
        std::vector<std::uint8_t> untouched(16, prefill);
        Require(size == kTransformDepthRefused);
        // With a real destination the refusal must be the same, and the prefilled bytes must come
        // back unchanged.
        Require(entry.transform(width, height, depth, source.data(), untouched.data()) == kTransformDepthRefused);
        Require(untouched == std::vector<std::uint8_t>(16, prefill));
        return;
    }
    Require(size == RawSize(entry.mapping, width, height, depth));
    // The reference starts from the same prefill as each destination below, so anything a
    // transform leaves alone must be left alone by both, down to single bits at depth 1.
    std::vector<std::uint8_t> expected(size, prefill);
    ReferenceTransform(entry.mapping, width, height, depth, source.data(), expected.data());
    // The kernels are called directly under each family limit. The limit lasts for one pass of the
    // loop, so the public call further down runs without it.
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        std::vector<std::uint8_t> destination(size, prefill);
        if (depth == 1)
            imageops::MoveBits(entry.mapping, width, height, source.data(), destination.data());
        else
            imageops::MoveBytes(entry.mapping, width, height, depth / 8, source.data(), destination.data());
        Require(destination == expected);
    }
    std::vector<std::uint8_t> destination(size, prefill);
    // For an empty image data() may be null, which turns this into another size query. The
    // expected answer of 0 is the same either way.
    Require(entry.transform(width, height, depth, source.data(), destination.data()) == size);
    Require(destination == expected);
}

// The record operations on a random record: null, or a record whose buffer
// is the reference transform of the source's packed rows.
void CheckRecord(FuzzedDataProvider& input) {
    const NamedTransform& entry = input.PickValueInArray(kNamedTransforms);
    const RecordPtr source(ConsumeRecord(input, 80));
    const RecordPtr result(entry.record(source.get()));
    const std::uint32_t depth = source->Bpp();
    const bool handled = depth == 1 || depth == 8 || depth == 24;
    // The decision rests on the depth from Bpp, not on the format code, and a record that cannot
    // be read must give null like an unsupported depth.
    if (!handled || !source->HasReadablePixels()) {
        Require(result == nullptr);
    } else {
        Require(result != nullptr);
        // The reference takes rows without padding, so the source is packed first: with 10 bytes
        // per row and a stride of 12, row 2 moves from offset 24 to offset 20.
        const std::size_t rowBytes = RawRowBytes(source->width, depth);
        std::vector<std::uint8_t> packed(rowBytes * source->height);
        // The test of rowBytes skips the copy for zero-width images, where the pointers may be
        // null.
        for (std::uint32_t y = 0; y < source->height && rowBytes != 0; ++y)
            std::memcpy(packed.data() + y * rowBytes, source->pixels + std::size_t{y} * source->stride, rowBytes);
        // Starting from zero means that bits the mapping does not set must be zero in the new
        // record, unlike the raw transforms, which are compared over a prefill.
        std::vector<std::uint8_t> expected(RawSize(entry.mapping, source->width, source->height, depth), 0);
        ReferenceTransform(entry.mapping, source->width, source->height, depth, packed.data(), expected.data());
        Require(result->width == OutputWidth(entry.mapping, source->width, source->height));
        Require(result->height == OutputHeight(entry.mapping, source->width, source->height));
        Require(result->format == source->format && result->resolution == source->resolution);
        // Checked before memcmp, so the comparison stays within the result's buffer.
        Require(std::size_t{result->stride} * result->height == expected.size());
        Require(expected.empty() || std::memcmp(result->pixels, expected.data(), expected.size()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::int64_t liveBefore = platform::testing::LiveBlocks();
    if (input.ConsumeBool())
        CheckRaw(input);
    else
        CheckRecord(input);
    // Both checks have returned and released their records by now, so a higher count is a block
    // left behind.
    Require(platform::testing::LiveBlocks() == liveBefore);
    return 0;
}
