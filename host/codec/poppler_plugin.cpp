// The Poppler plug-in: PopplerDocument over poppler-cpp. Built as its own
// shared library (kto_host_poppler), linking Poppler and nothing of the host.
#include "host/codec/poppler_plugin.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <memory>
#include <utility>

namespace blankpage::codec {

namespace {

class Document : public PopplerDocument {
public:
    explicit Document(poppler::document* document) : document_(document) {}
    ~Document() override {
        // The page goes before the document it came from, which is destroyed with the members
        // after this body.
        page_.reset();
        image_ = poppler::image();
    }

    int Pages() override { return document_->pages(); }

    bool LoadPage(int index, double* widthPoints, double* heightPoints) override {
        // The previous page is gone even when the new one cannot be made; in that case the two
        // outputs are left untouched.
        page_.reset(document_->create_page(index));
        if (page_ == nullptr) return false;
        const poppler::rectf box = page_->page_rect(poppler::crop_box);
        // A box with its corners given in reverse order has negative sides, hence the absolute
        // values.
        double width = std::fabs(box.width()), height = std::fabs(box.height());
        const poppler::page::orientation_enum turn = page_->orientation();
        // A 595 by 842 point page turned a quarter is reported as 842 by 595.
        if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
        *widthPoints = width;
        *heightPoints = height;
        return true;
    }

    void DropPage() override { page_.reset(); }

    // Each Draw needs its own LoadPage, because the page is dropped below. Without one it returns
    // false and the earlier image stays.
    bool Draw(std::uint32_t dpi) override {
        if (page_ == nullptr) return false;
        poppler::page_renderer renderer;
        renderer.set_image_format(poppler::image::format_gray8);
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_paper_color(0xFFFFFFFF);
        // A point is 1/72 inch, so 612 points at 300 dpi come to 2550 pixels.
        image_ = renderer.render_page(page_.get(), dpi, dpi);
        page_.reset();
        // A failed rendering shows up as an invalid image. The format is checked too, as readers
        // of Pixels count on one byte per pixel.
        return image_.is_valid() && image_.format() == poppler::image::format_gray8 && image_.width() > 0 &&
               image_.height() > 0;
    }

    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    // Step from row to row by this value, not by Width, since rows may be padded.
    int BytesPerRow() const override { return image_.bytes_per_row(); }
    // The pointer belongs to image_ and holds only until DropImage, the next completed rendering
    // or the deletion of the document.
    const char* Pixels() const override { return image_.const_data(); }
    void DropImage() override { image_ = poppler::image(); }

private:
    std::unique_ptr<poppler::document> document_;
    std::unique_ptr<poppler::page> page_;
    poppler::image image_;
};

PopplerDocument* Open(const std::string& path, const std::string& password) {
    // Poppler tries the one password as the owner's, then as the user's.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path, password, password));
    // A document that opens but stays locked is freed here by its unique_ptr.
    if (document == nullptr || document->is_locked()) return nullptr;
    // Ownership moves to the new Document, which the caller must delete.
    return new Document(document.release());
}

void SetMessageSink(PopplerMessageSink sink, void* context) { poppler::set_debug_error_function(sink, context); }

// The values are matched by position, so their order must follow the fields of PopplerPluginApi.
const PopplerPluginApi kApi = {kPopplerPluginVersion, Open, SetMessageSink};

}  // namespace

// C linkage keeps the symbol name unmangled, so the host can look it up by this exact text.
extern "C" __attribute__((visibility("default"))) const PopplerPluginApi* kto_poppler_plugin_api() { return &kApi; }

}  // namespace blankpage::codec
