// PdfRenderer: the page measured, checked against the pixel limit and
// given its memory, then drawn in the drawer process (pdf_drawer.h) or, if
// there is none, in this process (poppler_pages.h).
#include "host/decode/pdf_render.h"

#include "host/decode/page_record.h"
#include "host/decode/pdf_drawer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace blankpage::decode {

PdfRenderer::PdfRenderer(std::string path) : path_(std::move(path)) {}

PdfRenderer::~PdfRenderer() = default;

namespace {

// What a rendering of width x height pixels takes besides the record:
// Splash's bitmap (rows padded to 4 bytes), poppler-cpp's copy of it, an
// image scaled to the page's size while it is drawn, and the document's own
// state (fonts, streams, the rows of images being decoded).
std::uint64_t RenderingBytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t bitmapBytes = page::MultiplyBytes((width + 3) / 4 * 4, height);
    return page::AddBytes(page::MultiplyBytes(bitmapBytes, 3), std::uint64_t{8} << 20);
}

// The page's sides in pixels at dpi as Poppler rounds them (up), or the
// failure of a page over limits.maxPixels (a damaged page box can give
// sides beyond any integer type).
page::Result<std::pair<std::uint64_t, std::uint64_t>> PixelSize(const PagePoints& points, std::uint32_t dpi,
                                                                const page::DecodeLimits& limits) {
    const double width = std::ceil(points.width * dpi / 72.0);
    const double height = std::ceil(points.height * dpi / 72.0);
    if (!(width >= 1 && height >= 1) || width * height > static_cast<double>(limits.maxPixels)) {
        char size[96];
        std::snprintf(size, sizeof size, "%.0f x %.0f", width, height);
        return PageError("the page rendered at " + std::to_string(dpi) + " dpi would be " + size +
                         " pixels, over the limit of " + std::to_string(limits.maxPixels) + " pixels (--max-pixels)");
    }
    return std::make_pair(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
}

}  // namespace

page::PageResult PdfRenderer::Render(std::uint32_t index, const page::DecodeLimits& limits,
                                     page::MemoryReservation held) {
    page::PageResult result;
    result.source = page::PixelSource::Rendered;
    const std::uint32_t dpi = limits.resolution != 0 ? limits.resolution : page::kDefaultResolution;
    page::PageDeadline* deadline = limits.deadline;
    PdfDrawer& drawer = PdfDrawer::Shared();
    const DrawerSetup setup = DrawerSetupOf(limits);
    // Without a drawer (none asked for, none can be started) the page is drawn here.
    const bool inDrawer = drawer.Ready(setup, deadline);
    if (!inDrawer && inProcess_ == nullptr) inProcess_ = std::make_unique<PopplerPages>(path_, limits.password);

    // The page and its size; the memory is reserved after, so that a page
    // waiting for memory never holds up the renderings of the pages before it.
    page::Result<PagePoints> measured = inDrawer ? drawer.Measure(setup, path_, limits.password, index, deadline)
                                                 : inProcess_->Measure(index, deadline);
    if (!measured.ok()) {
        result.status = std::move(measured).status();
        return result;
    }
    const auto dropPage = [&] {
        if (!inDrawer) inProcess_->DropPage();
    };
    page::Result<std::pair<std::uint64_t, std::uint64_t>> size = PixelSize(measured.value(), dpi, limits);
    if (!size.ok()) {
        result.status = std::move(size).status();
        dropPage();
        return result;
    }
    const std::uint64_t pixelsWide = size.value().first, pixelsHigh = size.value().second;
    const page::Result<std::uint64_t> bytes = PageBytes(kFormatGray, pixelsWide, pixelsHigh, limits);
    if (!bytes.ok()) {
        result.status = bytes.status();
        dropPage();
        return result;
    }
    const std::uint64_t recordBytes = bytes.value();
    const std::uint64_t needed = page::AddBytes(recordBytes, RenderingBytes(pixelsWide, pixelsHigh));
    if (held.Bytes() >= needed) {
        held.ShrinkTo(needed);
    } else if (page::Status reserved = ReservePageMemory(limits, needed, &held); !reserved.ok()) {
        result.status = std::move(reserved);
        dropPage();
        return result;
    }
    if (deadline != nullptr && deadline->Passed()) {
        result.status = deadline->Exceeded("drawn");
        dropPage();
        return result;
    }
    const auto newRecord = [&](std::uint32_t width, std::uint32_t height) {
        return NewPageRecord(kFormatGray, width, height, dpi, limits);
    };
    page::Result<page::PageRecord> drawn = page::Status(page::Failure::Input, "the page cannot be rendered");
    if (inDrawer) {
        drawn = drawer.Draw(setup, path_, limits.password, index, dpi, deadline, newRecord);
    } else if (page::Status status = inProcess_->Draw(index, dpi, deadline); !status.ok()) {
        drawn = std::move(status);
    } else {
        const DrawnImage image = inProcess_->Image();
        drawn = image.pixels != nullptr ? newRecord(image.width, image.height)
                                        : page::Result<page::PageRecord>(PageError("the page cannot be rendered"));
        if (drawn.ok()) {
            page::PageRecord& record = drawn.value();
            for (std::uint32_t y = 0; y < record->height; ++y)
                std::memcpy(record->pixels + std::size_t{record->stride} * y, image.pixels + image.bytesPerRow * y,
                            record->width);
        }
        inProcess_->DropImage();  // Poppler's copy goes under the lock
        // Nothing ends a drawing in this process: a page over its time is
        // told once it is drawn.
        if (drawn.ok() && deadline != nullptr && deadline->Passed()) drawn = deadline->Exceeded("drawn");
    }
    if (!drawn.ok()) {
        result.status = std::move(drawn).status();
        return result;
    }
    page::PageRecord record = std::move(drawn).value();
    // The record carries the resolution drawn at, even without --dpi.
    record->resolution = dpi;
    held.ShrinkTo(recordBytes);
    result.record = std::move(record);
    result.reservation = std::move(held);
    return result;
}

}  // namespace blankpage::decode
