// PopplerPages over the Poppler plug-in, loaded with the first page
// measured; every call into it inside a codec::PopplerCall.
#include "host/decode/poppler_pages.h"

#include "host/codec/poppler_adapter.h"
#include "host/decode/page_record.h"

#include <optional>

namespace blankpage::decode {

// Measures and draws pages one at a time from a single document, which the first measurement opens
// and later calls reuse. The plug-in's function table is kept beside the open file, so that
// teardown and the drop calls can take the lock without loading the plug-in again. Draw checks
// loadedIndex and goes through Measure first when its page is not the current one, then takes the
// lock a second time to draw. Image only points into pixels the document owns, so they must be
// used before the next call that draws or drops.
struct PopplerPages::Document {
    const codec::PopplerPluginApi* api = nullptr;
    std::unique_ptr<codec::PopplerDocument> document;
    std::int64_t loadedIndex = -1;  // the page LoadPage made current; -1: none
};

namespace {

// A PopplerCall entered after the wait for the lock, which moves deadline on.
class TimedCall {
public:
    TimedCall(const codec::PopplerPluginApi& api, codec::PopplerMessages& messages, page::PageDeadline* deadline) {
        // Lives to the end of the constructor, so it covers the wait for the lock but not the
        // Poppler work that follows.
        const page::PageWait wait(deadline);
        call_.emplace(api, messages);
    }

private:
    // Optional because a plain member would be constructed before the constructor's body, and so
    // before the wait is being timed.
    std::optional<codec::PopplerCall> call_;
};

}  // namespace

PopplerPages::PopplerPages(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)) {}

PopplerPages::~PopplerPages() {
    if (document_ == nullptr) return;
    codec::PopplerMessages dropped;
    codec::PopplerCall call(*document_->api, dropped);
    // Reset by hand while call still holds the lock; the member's own destruction would come after
    // call has ended.
    document_.reset();
}

page::Result<PagePoints> PopplerPages::Measure(std::uint32_t index, page::PageDeadline* deadline) {
    // What Poppler says while the file opens and the page loads.
    codec::PopplerMessages messages;
    const page::Result<const codec::PopplerPluginApi*> loaded = codec::LoadPopplerPlugin();
    if (!loaded.ok()) return loaded.status();
    const codec::PopplerPluginApi* api = loaded.value();
    const TimedCall call(*api, messages, deadline);
    if (document_ == nullptr) {
        // Built in a local and stored only once the file is open, so a failed open leaves
        // document_ null and the next Measure tries again.
        auto document = std::make_unique<Document>();
        document->api = api;
        document->document.reset(api->open(path_, password_));
        if (document->document == nullptr) return PageError("the renderer cannot open the file" + messages.First());
        document_ = std::move(document);
    }
    codec::PopplerDocument& document = *document_->document;
    // Cleared before the checks, so that after a bad index or a failed load no page counts as
    // loaded and Draw measures again.
    document_->loadedIndex = -1;
    if (index >= static_cast<std::uint32_t>(document.Pages()))
        return PageError("the renderer finds no page " + std::to_string(index + 1));
    PagePoints points;
    if (!document.LoadPage(static_cast<int>(index), &points.width, &points.height))
        return PageError("the renderer cannot read the page" + messages.First());
    document_->loadedIndex = index;
    return points;
}

page::Status PopplerPages::Draw(std::uint32_t index, std::uint32_t dpi, page::PageDeadline* deadline) {
    if (document_ == nullptr || document_->loadedIndex != static_cast<std::int64_t>(index)) {
        // Measure releases its lock on return, before the one below is taken, and its success
        // guarantees that document_ is set.
        page::Result<PagePoints> measured = Measure(index, deadline);
        if (!measured.ok()) return std::move(measured).status();
    }
    codec::PopplerMessages messages;
    const TimedCall call(*document_->api, messages, deadline);
    codec::PopplerDocument& document = *document_->document;
    document_->loadedIndex = -1;  // Draw drops the page
    if (!document.Draw(dpi)) {
        document.DropImage();
        return PageError("the page cannot be rendered" + messages.First());
    }
    // Drawing can succeed and still have reported damage, so the messages are checked as well as
    // the result.
    const std::string damage = messages.Damage();
    if (!damage.empty()) {
        document.DropImage();
        return PageError("the page cannot be rendered whole: " + damage);
    }
    return {};
}

DrawnImage PopplerPages::Image() const {
    DrawnImage image;
    if (document_ == nullptr) return image;
    const codec::PopplerDocument& document = *document_->document;
    // Gray needs a byte per pixel, so a row shorter than the width is refused like an empty size;
    // this also keeps negative values from the unsigned casts below.
    if (document.Width() <= 0 || document.Height() <= 0 || document.BytesPerRow() < document.Width()) return image;
    image.width = static_cast<std::uint32_t>(document.Width());
    image.height = static_cast<std::uint32_t>(document.Height());
    image.bytesPerRow = static_cast<std::size_t>(document.BytesPerRow());
    image.pixels = document.Pixels();
    return image;
}

void PopplerPages::DropImage() {
    if (document_ == nullptr) return;
    codec::PopplerMessages dropped;
    codec::PopplerCall call(*document_->api, dropped);
    document_->document->DropImage();
}

void PopplerPages::DropPage() {
    // After a Draw the index is already -1, so a call then returns without taking the lock.
    if (document_ == nullptr || document_->loadedIndex < 0) return;
    codec::PopplerMessages dropped;
    codec::PopplerCall call(*document_->api, dropped);
    document_->document->DropPage();
    document_->loadedIndex = -1;
}

}  // namespace blankpage::decode
