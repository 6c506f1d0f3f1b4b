// TurnedPicture: the page part lent to a record of the picture's pixels,
// turned into a new record, and the picture laid out again around it.
#include "host/render/turned_picture.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace blankpage::render {

namespace {

// A record over a picture's page part, without owning its pixels: its
// rows are the picture's, a whole picture row apart.
class LentRecord {
public:
    explicit LentRecord(const Picture& picture) {
        record_.width = picture.pageWidth;
        record_.height = picture.pageHeight;
        record_.stride = picture.width * picture.channels;
        record_.format = picture.channels == 3 ? kFormatRgb : kFormatGray;
        record_.resolution = picture.resolution;
        record_.pixels = const_cast<std::uint8_t*>(picture.pixels.data());
    }
    ~LentRecord() { record_.pixels = nullptr; }  // the picture's: not the record's to free
    LentRecord(const LentRecord&) = delete;
    LentRecord& operator=(const LentRecord&) = delete;
    const BitmapData& Get() const { return record_; }

private:
    BitmapData record_;
};

}  // namespace

Picture TurnedPicture(const Picture& picture, const page::PageTurn& turn) {
    if (turn.IsIdentity() || picture.pageWidth == 0 || picture.pageHeight == 0) return picture;
    RecordPtr page;
    {
        const LentRecord lent(picture);
        page = page::TurnedRecord(lent.Get(), turn);
    }
    if (page == nullptr) return Picture{};
    Picture turned;
    turned.channels = picture.channels;
    turned.palette = picture.palette;
    turned.resolution = picture.resolution;
    turned.pageWidth = page->width;
    turned.pageHeight = page->height;
    turned.legendWidth = picture.legendWidth;
    const std::uint32_t legendRows = picture.height - picture.pageHeight;
    turned.width = std::max(turned.pageWidth, std::min(picture.legendWidth, picture.width));
    turned.height = turned.pageHeight + legendRows;
    const std::size_t channels = picture.channels;
    try {
        // Filled as the legend's first pixel: its background.
        const std::uint8_t* background = picture.pixels.data() +
                                         std::size_t{picture.pageHeight} * picture.width * channels;
        turned.pixels.resize(std::size_t{turned.width} * turned.height * channels);
        for (std::size_t i = 0; i < turned.pixels.size(); i += channels)
            std::memcpy(&turned.pixels[i], legendRows != 0 ? background : picture.pixels.data(), channels);
    } catch (const std::bad_alloc&) {
        return Picture{};
    }
    const std::size_t pageRowBytes = std::size_t{turned.pageWidth} * channels;
    for (std::uint32_t y = 0; y < turned.pageHeight; ++y)
        std::memcpy(turned.pixels.data() + std::size_t{y} * turned.width * channels,
                    page->pixels + std::size_t{y} * page->stride, pageRowBytes);
    const std::size_t legendRowBytes = std::size_t{std::min(turned.width, picture.width)} * channels;
    for (std::uint32_t y = 0; y < legendRows; ++y)
        std::memcpy(turned.pixels.data() + std::size_t{turned.pageHeight + y} * turned.width * channels,
                    picture.pixels.data() + std::size_t{picture.pageHeight + y} * picture.width * channels,
                    legendRowBytes);
    return turned;
}

}  // namespace blankpage::render
