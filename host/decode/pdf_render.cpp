// PdfRenderer over the Poppler plug-in (poppler_plugin.h), loaded with the
// first page drawn; every call into it inside a codec::PopplerCall (see the header).
#include "host/decode/pdf_render.h"

#include "host/codec/poppler_adapter.h"
#include "host/decode/page_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace blankpage::decode {

struct PdfRenderer::Document {
    const codec::PopplerPluginApi* api = nullptr;
    std::unique_ptr<codec::PopplerDocument> document;
};

PdfRenderer::PdfRenderer(std::string path) : path_(std::move(path)) {}

PdfRenderer::~PdfRenderer() {
    if (document_ == nullptr) return;
    codec::PopplerMessages dropped;
    codec::PopplerCall call(*document_->api, dropped);
    document_.reset();
}

// What a rendering of width x height pixels takes besides the record:
// Splash's bitmap (rows padded to 4 bytes), poppler-cpp's copy of it, an
// image scaled to the page's size while it is drawn, and the document's own
// state (fonts, streams, the rows of images being decoded).
std::uint64_t RenderingBytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t bitmapBytes = page::MultiplyBytes((width + 3) / 4 * 4, height);
    return page::AddBytes(page::MultiplyBytes(bitmapBytes, 3), std::uint64_t{8} << 20);
}

page::PageResult PdfRenderer::Render(std::uint32_t index, const page::DecodeLimits& limits,
                                     page::MemoryReservation held) {
    page::PageResult result;
    result.source = page::PixelSource::Rendered;
    const std::uint32_t dpi = limits.resolution != 0 ? limits.resolution : page::kDefaultResolution;
    // What Poppler says while the page is loaded and drawn.
    codec::PopplerMessages messages;
    double width = 0, height = 0;
    const page::Result<const codec::PopplerPluginApi*> loaded = codec::LoadPopplerPlugin();
    if (!loaded.ok()) {
        result.status = loaded.status();
        return result;
    }
    const codec::PopplerPluginApi* api = loaded.value();
    {
        // The page and its size, under the lock; the memory is reserved
        // outside it, so that a page waiting for memory never holds up the
        // renderings of the pages before it.
        codec::PopplerCall call(*api, messages);
        if (document_ == nullptr) {
            auto document = std::make_unique<Document>();
            document->api = api;
            document->document.reset(api->open(path_, limits.password));
            if (document->document == nullptr) {
                result.status = PageError("the renderer cannot open the file" + messages.First());
                return result;
            }
            document_ = std::move(document);
        }
        if (index >= static_cast<std::uint32_t>(document_->document->Pages())) {
            result.status = PageError("the renderer finds no page " + std::to_string(index + 1));
            return result;
        }
        double widthPoints = 0, heightPoints = 0;
        if (!document_->document->LoadPage(static_cast<int>(index), &widthPoints, &heightPoints)) {
            result.status = PageError("the renderer cannot read the page" + messages.First());
            return result;
        }
        // Poppler rounds the sides up; the size is checked before anything is drawn.
        width = std::ceil(widthPoints * dpi / 72.0);
        height = std::ceil(heightPoints * dpi / 72.0);
        if (!(width >= 1 && height >= 1) || width * height > static_cast<double>(limits.maxPixels)) {
            // A damaged page box can give sides beyond any integer type.
            char size[96];
            std::snprintf(size, sizeof size, "%.0f x %.0f", width, height);
            result.status = PageError("the page rendered at " + std::to_string(dpi) + " dpi would be " + size +
                                      " pixels, over the limit of " + std::to_string(limits.maxPixels) +
                                      " pixels (--max-pixels)");
            document_->document->DropPage();
            return result;
        }
    }
    const auto pixelsWide = static_cast<std::uint64_t>(width), pixelsHigh = static_cast<std::uint64_t>(height);
    codec::PopplerDocument& document = *document_->document;
    const page::Result<std::uint64_t> bytes = PageBytes(kFormatGray, pixelsWide, pixelsHigh, limits);
    if (!bytes.ok()) {
        result.status = bytes.status();
        codec::PopplerCall call(*api, messages);
        document.DropPage();
        return result;
    }
    const std::uint64_t recordBytes = bytes.value();
    const std::uint64_t needed = page::AddBytes(recordBytes, RenderingBytes(pixelsWide, pixelsHigh));
    if (held.Bytes() >= needed) {
        held.ShrinkTo(needed);
    } else if (page::Status reserved = ReservePageMemory(limits, needed, &held); !reserved.ok()) {
        result.status = std::move(reserved);
        codec::PopplerCall call(*api, messages);
        document.DropPage();
        return result;
    }
    codec::PopplerCall call(*api, messages);
    if (!document.Draw(dpi)) {
        document.DropImage();
        result.status = PageError("the page cannot be rendered" + messages.First());
        return result;
    }
    const std::string damage = messages.Damage();
    if (!damage.empty()) {
        document.DropImage();
        result.status = PageError("the page cannot be rendered whole: " + damage);
        return result;
    }
    page::Result<page::PageRecord> made = NewPageRecord(kFormatGray, static_cast<std::uint64_t>(document.Width()),
                                                        static_cast<std::uint64_t>(document.Height()), dpi, limits);
    if (!made.ok()) {
        result.status = std::move(made).status();
        document.DropImage();
        return result;
    }
    page::PageRecord record = std::move(made).value();
    const char* pixels = document.Pixels();
    for (std::uint32_t y = 0; y < record->height; ++y)
        std::memcpy(record->pixels + std::size_t{record->stride} * y,
                    pixels + static_cast<std::size_t>(document.BytesPerRow()) * y, record->width);
    // The record carries the resolution drawn at, even without --dpi.
    record->resolution = dpi;
    document.DropImage();  // Poppler's copy goes under the lock
    held.ShrinkTo(recordBytes);
    result.record = std::move(record);
    result.reservation = std::move(held);
    return result;
}

}  // namespace blankpage::decode
