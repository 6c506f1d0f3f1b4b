// PageOutput over the two page writers: the same books (temporary file,
// pages added, failure) whatever the format.
#include "host/encode/page_output.h"

#include "host/encode/pdf_writer.h"
#include "host/encode/tiff_writer.h"
#include "host/system/file_replacement.h"

#include <new>

namespace blankpage::encode {

class PageOutput::Writer {
public:
    static constexpr std::uint32_t kThisPage = UINT32_MAX;

    virtual ~Writer() = default;
    virtual page::Status Add(const OutputPage& page) = 0;
    virtual page::Status Finish() = 0;
    // After a failure: the page (0-based, in the order added) it is about,
    // when that is an earlier page than the one being added; else kThisPage.
    virtual std::uint32_t FailedPage() const { return kThisPage; }
    // After Finish: what of the inputs the file does not keep.
    virtual std::vector<std::string> LeftOut() const { return {}; }
};

namespace {

class TiffPages final : public PageOutput::Writer {
public:
    explicit TiffPages(std::unique_ptr<TiffPageWriter> writer) : writer_(std::move(writer)) {}
    page::Status Add(const OutputPage& page) override { return writer_->WriteEncoded(page.data->tiff); }
    page::Status Finish() override { return writer_->Finish(); }

private:
    std::unique_ptr<TiffPageWriter> writer_;
};

class PdfPages final : public PageOutput::Writer {
public:
    explicit PdfPages(std::unique_ptr<PdfPageWriter> writer) : writer_(std::move(writer)) {}
    page::Status Add(const OutputPage& page) override {
        if (page.kind == page::ScanFileKind::Pdf) return writer_->AddPdfPage(*page.file, page.index);
        return writer_->AddRecordImage(page.data->pdf);
    }
    page::Status Finish() override { return writer_->Finish(); }
    // The writer's thread reports a page's failure at a later call.
    std::uint32_t FailedPage() const override { return writer_->FailedPage(); }
    std::vector<std::string> LeftOut() const override { return writer_->LeftOut(); }

private:
    std::unique_ptr<PdfPageWriter> writer_;
};

}  // namespace

bool OutputNeedsRecord(OutputFormat format, page::ScanFileKind kind) {
    return format != OutputFormat::Pdf || kind != page::ScanFileKind::Pdf;
}

void EncodeOutputPage(OutputFormat format, page::ScanFileKind kind, const BitmapData* record,
                      const page::PageResult& decoded, OutputPageData* data) {
    if (data->made || !data->status.ok()) return;  // encoded already, for another output of the format
    if (!OutputNeedsRecord(format, kind)) {
        data->made = true;  // a PDF input's page, copied from the input by the writer
        return;
    }
    if (record == nullptr) {
        data->status = OutputError("the page's image is gone");
        return;
    }
    if (format == OutputFormat::Tiff && decoded.storedTiff != nullptr) {
        data->tiff = CopiedTiffPage(decoded.storedTiff);  // as it came, its Orientation with it
        data->made = true;
        return;
    }
    static const std::string kNone;
    // The encoders' buffers (std::string, std::vector) tell of a shortage
    // of memory by std::bad_alloc only.
    try {
        // The page as it is shown: its turned copy, while it is encoded.
        RecordPtr turned;
        if (!decoded.shown.IsIdentity()) {
            turned = page::TurnedRecord(*record, decoded.shown);
            if (turned == nullptr) {
                data->status = page::Status(page::Failure::OutOfMemory, "out of memory for the page turned as shown");
                return;
            }
        }
        const BitmapData& shown = turned != nullptr ? *turned : *record;
        const std::string& originalJpeg = decoded.originalJpeg != nullptr ? *decoded.originalJpeg : kNone;
        data->status = format == OutputFormat::Pdf ? EncodeRecordImage(shown, originalJpeg, &data->pdf)
                                                   : EncodeTiffPage(shown, &data->tiff);
    } catch (const std::bad_alloc&) {
        data->status = page::Status(page::Failure::OutOfMemory, "out of memory for the page's encoding");
    }
    data->made = data->status.ok();
}

PageOutput::PageOutput(std::string target, std::unique_ptr<OutputFile> file, OutputFormat format, PdfOutputSettings pdf)
    : target_(std::move(target)), file_(std::move(file)), format_(format), pdf_(std::move(pdf)) {}

PageOutput::~PageOutput() = default;

page::Result<std::unique_ptr<PageOutput>> PageOutput::Create(const std::string& target, bool replace,
                                                             const PdfOutputSettings& pdf, OutputFormat format) {
    const bool toStandardOutput = target == kStandardOutput;
    if (format == OutputFormat::Unknown && !toStandardOutput) format = OutputFormatFromName(target, OutputRole::Pages);
    if (format != OutputFormat::Pdf && format != OutputFormat::Tiff)
        return page::Status(page::Failure::Usage, "the name must end in " + AcceptedEndings(OutputRole::Pages));
    // Standard output: the file is made whole in a temporary file of the
    // temporary folder, never moved to the name it is given (no file is
    // made under it), and copied out once complete: a reader gets the
    // whole file or nothing.
    page::Result<std::unique_ptr<OutputFile>> file =
        toStandardOutput ? OutputFile::Create(system::TemporaryFolder() + "/blankpage-standard-output", true)
                         : OutputFile::Create(target, replace);
    if (!file.ok()) return std::move(file).status();
    std::unique_ptr<PageOutput> output(
        new PageOutput(toStandardOutput ? "standard output" : target, std::move(file).value(), format, pdf));
    output->toStandardOutput_ = toStandardOutput;
    return output;
}

page::Status PageOutput::Add(const OutputPage& page, const std::string& name) {
    if (abandoned_) return {};
    if (failed_) return OutputError("");  // told when it failed
    if (page.data == nullptr || !page.data->made) {
        failed_ = true;
        return page.data != nullptr && !page.data->status.ok() ? page.data->status
                                                               : OutputError("no image of " + name + " to write");
    }
    page::Status added;
    if (writer_ == nullptr) {
        // The writers write through a descriptor of the temporary file, never its name.
        page::Result<int> fd = file_->WriterDescriptor();
        if (!fd.ok()) {
            added = std::move(fd).status();
        } else if (format_ == OutputFormat::Pdf) {
            page::Result<std::unique_ptr<PdfPageWriter>> pdf =
                PdfPageWriter::Open(fd.value(), file_->TemporaryPath(), pdf_);
            if (pdf.ok())
                writer_ = std::make_unique<PdfPages>(std::move(pdf).value());
            else
                added = std::move(pdf).status();
        } else {
            page::Result<std::unique_ptr<TiffPageWriter>> tiff =
                TiffPageWriter::Open(fd.value(), file_->TemporaryPath());
            if (tiff.ok())
                writer_ = std::make_unique<TiffPages>(std::move(tiff).value());
            else
                added = std::move(tiff).status();
        }
    }
    if (writer_ != nullptr) {
        added = writer_->Add(page);
        if (!added.ok()) added = NameFailedPage(std::move(added));
    }
    if (!added.ok()) {
        failed_ = true;
        writer_.reset();
        return added;
    }
    pages_.push_back(name);
    return {};
}

void PageOutput::Abandon() {
    abandoned_ = true;
    writer_.reset();
}

page::Status PageOutput::Commit() {
    if (failed_ || abandoned_ || writer_ == nullptr || pages_.empty()) return OutputError("the file is incomplete");
    // Both writers close the file in Finish; the PDF writer's thread then
    // releases its documents while the file is synced and moved.
    page::Status finished = writer_->Finish();
    if (!finished.ok()) {
        finished = NameFailedPage(std::move(finished));
        failed_ = true;
        writer_.reset();
        return finished;
    }
    leftOut_ = writer_->LeftOut();
    if (!backup_.empty()) {
        page::Status linked = system::LinkBackup(target_, backup_, replaceBackup_);
        if (!linked.ok()) {
            writer_.reset();
            return linked;
        }
    }
    page::Status committed = toStandardOutput_ ? file_->CopyToStandardOutput() : file_->Commit();
    writer_.reset();
    return committed;
}

page::Status PageOutput::NameFailedPage(page::Status failure) const {
    const std::uint32_t failed = writer_->FailedPage();
    if (failed < pages_.size()) return std::move(failure).Prefixed(pages_[failed] + ": ");
    return failure;
}

}  // namespace blankpage::encode
