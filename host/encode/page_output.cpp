// PageOutput over the two page writers: the same books (temporary file,
// pages added, failure) whatever the format.
#include "host/encode/page_output.h"

#include "host/encode/pdf_writer.h"
#include "host/encode/tiff_writer.h"

#include <new>

namespace blankpage::encode {

class PageOutput::Writer {
public:
    static constexpr std::uint32_t kThisPage = UINT32_MAX;

    virtual ~Writer() = default;
    virtual bool Add(const OutputPage& page, std::string* error) = 0;
    virtual bool Finish(std::string* error) = 0;
    // After a failure: the page (0-based, in the order added) it is about,
    // when that is an earlier page than the one being added; else kThisPage.
    virtual std::uint32_t FailedPage() const { return kThisPage; }
};

namespace {

class TiffPages final : public PageOutput::Writer {
public:
    explicit TiffPages(std::unique_ptr<TiffPageWriter> writer) : writer_(std::move(writer)) {}
    bool Add(const OutputPage& page, std::string* error) override {
        return writer_->WriteEncoded(page.data->tiff, error);
    }
    bool Finish(std::string* error) override { return writer_->Finish(error); }

private:
    std::unique_ptr<TiffPageWriter> writer_;
};

class PdfPages final : public PageOutput::Writer {
public:
    explicit PdfPages(std::unique_ptr<PdfPageWriter> writer) : writer_(std::move(writer)) {}
    bool Add(const OutputPage& page, std::string* error) override {
        if (page.kind == page::ScanFileKind::Pdf) return writer_->AddPdfPage(*page.file, page.index, error);
        return writer_->AddRecordImage(page.data->pdf, error);
    }
    bool Finish(std::string* error) override { return writer_->Finish(error); }
    // The writer's thread reports a page's failure at a later call.
    std::uint32_t FailedPage() const override { return writer_->FailedPage(); }

private:
    std::unique_ptr<PdfPageWriter> writer_;
};

}  // namespace

bool OutputNeedsRecord(OutputFormat format, page::ScanFileKind kind) {
    return format != OutputFormat::Pdf || kind != page::ScanFileKind::Pdf;
}

void EncodeOutputPage(OutputFormat format, page::ScanFileKind kind, const BitmapData* record,
                      const std::string* originalJpeg, OutputPageData* data) {
    if (data->made || !data->error.empty()) return;  // encoded already, for another output of the format
    if (!OutputNeedsRecord(format, kind)) {
        data->made = true;  // a PDF input's page, copied from the input by the writer
        return;
    }
    if (record == nullptr) {
        data->error = "the page's image is gone";
        return;
    }
    static const std::string kNone;
    try {
        data->made =
            format == OutputFormat::Pdf
                ? EncodeRecordImage(*record, originalJpeg != nullptr ? *originalJpeg : kNone, &data->pdf, &data->error)
                : EncodeTiffPage(*record, &data->tiff, &data->error);
    } catch (const std::bad_alloc&) {
        data->made = false;
        data->error = "out of memory for the page's encoding";
    }
}

PageOutput::PageOutput(std::unique_ptr<OutputFile> file, OutputFormat format)
    : file_(std::move(file)), format_(format) {}

PageOutput::~PageOutput() = default;

std::unique_ptr<PageOutput> PageOutput::Create(const std::string& target, bool replace, std::string* error) {
    const OutputFormat format = OutputFormatFromName(target, OutputRole::Pages);
    if (format == OutputFormat::Unknown) {
        *error = "the name must end in " + AcceptedEndings(OutputRole::Pages);
        return nullptr;
    }
    std::unique_ptr<OutputFile> file = OutputFile::Create(target, replace, error);
    if (file == nullptr) return nullptr;
    return std::unique_ptr<PageOutput>(new PageOutput(std::move(file), format));
}

bool PageOutput::Add(const OutputPage& page, const std::string& name, std::string* error) {
    error->clear();
    if (failed_ || abandoned_) return false;
    if (page.data == nullptr || !page.data->made) {
        *error = page.data != nullptr && !page.data->error.empty() ? page.data->error
                                                                   : "no image of " + name + " to write";
        failed_ = true;
        return false;
    }
    if (writer_ == nullptr) {
        if (format_ == OutputFormat::Pdf) {
            std::unique_ptr<PdfPageWriter> pdf = PdfPageWriter::Open(file_->TemporaryPath(), error);
            if (pdf != nullptr) writer_ = std::make_unique<PdfPages>(std::move(pdf));
        } else {
            std::unique_ptr<TiffPageWriter> tiff = TiffPageWriter::Open(file_->TemporaryPath(), error);
            if (tiff != nullptr) writer_ = std::make_unique<TiffPages>(std::move(tiff));
        }
    }
    if (writer_ == nullptr || !writer_->Add(page, error)) {
        if (writer_ != nullptr) NameFailedPage(error);
        failed_ = true;
        writer_.reset();
        return false;
    }
    pages_.push_back(name);
    return true;
}

void PageOutput::Abandon() {
    abandoned_ = true;
    writer_.reset();
}

bool PageOutput::Commit(std::string* error) {
    if (failed_ || abandoned_ || writer_ == nullptr || pages_.empty()) {
        *error = "the file is incomplete";
        return false;
    }
    // Both writers close the file in Finish; the PDF writer's thread then
    // releases its documents while the file is synced and moved.
    if (!writer_->Finish(error)) {
        NameFailedPage(error);
        failed_ = true;
        writer_.reset();
        return false;
    }
    const bool committed = file_->Commit(error);
    writer_.reset();
    return committed;
}

void PageOutput::NameFailedPage(std::string* error) const {
    const std::uint32_t failed = writer_->FailedPage();
    if (failed < pages_.size()) *error = pages_[failed] + ": " + *error;
}

}  // namespace blankpage::encode
