// RgbFrame, ScratchBuffer and ScratchArrays.
#include "imageops/record_frame.h"

#include <limits>

namespace imageops {

// Keeps a half-built image and a call's scratch memory in owning pointers, so an early return
// releases whatever was taken. An RgbFrame needs a successful Take before Finish, which gives up
// both the buffer and the record. ScratchArrays sums rounded array sizes through Add, and Total
// turns that sum into one allocation size or refuses it.
bool RgbFrame::Take(std::uint32_t width, std::uint32_t height, std::uint32_t bytes) noexcept {
    record_.reset(new BitmapData);
    if (record_ == nullptr) return false;
    pixels_ = NewBuffer(bytes);
    if (pixels_ == nullptr) {
        record_.reset();
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

BitmapData* RgbFrame::Finish(std::uint32_t resolution) noexcept {
    record_->Init(pixels_.release(), width_, height_, 3 * width_, resolution, kFormatRgb, 0, nullptr);
    return record_.release();
}

bool ScratchBuffer::Take(std::size_t bytes) noexcept {
    block_ = NewBuffer(bytes);
    return block_ != nullptr;
}

void ScratchArrays::Add(std::uint64_t count, std::size_t size) noexcept {
    // Below 2^62 each, so that the sum of the counted arrays cannot wrap.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
    if (overflow_) return;
    // Dividing first keeps count * size from wrapping; size comes from sizeof, so it is not 0.
    if (count > kLimit / size) {
        overflow_ = true;
        return;
    }
    total_ += Round(count * size);
    if (total_ > kLimit) overflow_ = true;
}

bool ScratchArrays::Total(std::size_t* bytes) const noexcept {
    if (overflow_ || total_ > std::numeric_limits<std::size_t>::max()) return false;
    *bytes = static_cast<std::size_t>(total_);
    return true;
}

}  // namespace imageops
