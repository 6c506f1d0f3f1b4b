// This thread's lent gray page and the verdict remembered for it.
#include "Enhancements/kto_BlankPage/lent_gray_page.h"

namespace {

// The last three fields count only while record is set; a new lend replaces the whole struct, so
// no verdict outlives its lend.
struct Lend {
    const void* record = nullptr;  // null: nothing lent
    GrayPage page{};
    bool scanned = false;  // a scan of the lent pixels ran since the lend
    std::int32_t scannedResolution = 0;
    bool blank = false;
};

// A page lent on one thread is not found from another.
thread_local Lend lend;

// Compares the address and shape, not the bytes; resolution is left out because the lent page
// holds 0 there.
bool SamePixels(const GrayPage& a, const GrayPage& b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height && a.stride == b.stride;
}

}  // namespace

void LendGrayPage(const void* record, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                  std::int32_t stride) {
    // Clearing before the checks means a refused lend also withdraws the previous page.
    lend = Lend{};
    if (record == nullptr || pixels == nullptr || width <= 0 || height <= 0 || stride < width) return;
    lend.record = record;
    // Only the pointer is kept, so the pixels must stay readable while lent.
    lend.page = GrayPage{pixels, width, height, stride, 0};
}

const GrayPage* LentGrayPageOf(const void* record) {
    return lend.record != nullptr && record == lend.record ? &lend.page : nullptr;
}

void RememberLentScan(const GrayPage& page, bool blank) {
    if (lend.record == nullptr || !SamePixels(page, lend.page)) return;
    lend.scanned = true;
    // Resolution sets the tile size (300 gives 75, 200 gives 50), so a verdict holds for its own
    // resolution only.
    lend.scannedResolution = page.resolution;
    lend.blank = blank;
}

// Leaves *blank untouched when it returns false.
bool LentVerdict(const GrayPage& page, bool* blank) {
    if (lend.record == nullptr || !lend.scanned || !SamePixels(page, lend.page) ||
        page.resolution != lend.scannedResolution)
        return false;
    *blank = lend.blank;
    return true;
}
