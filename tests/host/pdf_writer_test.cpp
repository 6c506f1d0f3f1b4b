// The PDF writer: copied pages keep their objects and stream bytes, links,
// outline items and named destinations follow the pages written, record
// pages decode back to the same pixels, and every output passes qpdf --check;
// the writer's thread writes what the document writes driven alone; failures
// found on the writer's thread reach the caller naming their page,
// and a cancel stops the thread without starting the pages queued.
#include "fixtures/pdf_fixtures.h"
#include "fixtures/variant_catalog.h"
#include "host/decode/scan_file.h"
#include "host/encode/page_output.h"
#include "host/encode/pdf_output_document.h"
#include "host/encode/pdf_record_image.h"
#include "host/encode/pdf_writer.h"
#include "host_test_support.h"
#include "status_testing.h"
#include "pdf_readback.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::encode;

namespace {

constexpr std::uint32_t kWidth = 96, kHeight = 64, kDpi = 150;

std::string Raw(QPDFObjectHandle stream) { return RawStream(stream); }
QPDFObjectHandle ImageOf(QPDFObjectHandle page) { return PageImage(page); }

// Four scanned pages with every kind of reference to each other.
PdfSampleDocument LinkedDocument() {
    const std::vector<ImageCase> cases = ImageCases(kWidth, kHeight);
    PdfSampleDocument document;
    for (const char* name : {"ccitt-g4", "dct-gray", "flate-indexed-rgb2", "jbig2-generic-mmr"})
        for (const ImageCase& c : cases)
            if (c.name == name)
                document.pages.push_back(
                    ScannedDocument(c.image, kDpi, "BT 3 Tr /F1 9 Tf 5 5 Td (ocr) Tj ET\n").pages[0]);
    document.pages[0].linksTo = {1, 2};
    document.pages[2].linksTo = {0};
    document.title = "Scanned letters";
    document.namedDests = {{"first", 0}, {"second", 1}, {"third", 2}};
    document.outline = {{"One", 0, -1, ""},
                        {"Two", 1, -1, ""},
                        {"Part", 1, -1, ""},
                        {"Three", 2, 2, ""},
                        {"Named third", -1, -1, "third"},
                        {"Named second", -1, -1, "second"}};
    return document;
}

}  // namespace

TEST(PdfWriter, CopiedPagesKeepTheirStreamsAndOnlyReferencesToWrittenPages) {
    TempFolder folder;
    const std::string input = folder.Path("in.pdf");
    std::string error;
    ASSERT_TRUE(WriteSamplePdf(input, LinkedDocument(), &error)) << error;
    const std::string output = folder.Path("out.pdf");
    auto writer = ValueOf(PdfPageWriter::Open(output), &error);
    ASSERT_NE(writer, nullptr) << error;
    for (std::uint32_t page : {0u, 2u, 3u})
        ASSERT_TRUE(IsOk(writer->AddPdfPage(input, page), &error)) << error;  // page 2 removed
    ASSERT_TRUE(IsOk(writer->Finish(), &error)) << error;
    EXPECT_TRUE(QpdfCheckPasses(output));

    QPDF in, out;
    in.processFile(input.c_str());
    out.processFile(output.c_str());
    std::vector<QPDFObjectHandle> inPages = in.getAllPages(), outPages = out.getAllPages();
    ASSERT_EQ(outPages.size(), 3u);
    const std::uint32_t kept[] = {0, 2, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Raw(ImageOf(outPages[i])), Raw(ImageOf(inPages[kept[i]])));  // byte for byte
        EXPECT_EQ(Raw(outPages[i].getKey("/Contents")), Raw(inPages[kept[i]].getKey("/Contents")));
        EXPECT_EQ(ImageOf(outPages[i]).getDict().getKey("/Filter").unparse(),
                  ImageOf(inPages[kept[i]]).getDict().getKey("/Filter").unparse());
    }
    // The removed page's image is nowhere in the file.
    EXPECT_EQ(ReadWholeFile(output).find(Raw(ImageOf(inPages[1]))), std::string::npos);
    // Links: page 1's link to page 3 stays and leads to the copy; the one to page 2 is gone.
    QPDFObjectHandle annots = outPages[0].getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.getArrayNItems(), 1);
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Dest").getArrayItem(0).getObjGen(), outPages[1].getObjGen());
    EXPECT_EQ(outPages[1].getKey("/Annots").getArrayItem(0).getKey("/Dest").getArrayItem(0).getObjGen(),
              outPages[0].getObjGen());
    // Document information, outline and names.
    EXPECT_EQ(out.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Scanned letters");
    EXPECT_EQ(OutlineTitles(out), (std::set<std::string>{"One", "Part", "Part/Three", "Named third"}));
    for (QPDFOutlineObjectHelper& item : QPDFOutlineDocumentHelper(out).getTopLevelOutlines()) {
        const std::string title = item.getTitle();
        const QPDFObjGen page = item.getDestPage().isNull() ? QPDFObjGen() : item.getDestPage().getObjGen();
        // "Part" stays without a destination: its page is gone, its child is not.
        const QPDFObjGen expected = title == "One"           ? outPages[0].getObjGen()
                                    : title == "Named third" ? outPages[1].getObjGen()
                                                             : QPDFObjGen();
        EXPECT_EQ(page, expected) << title;
    }
    QPDFOutlineDocumentHelper outline(out);
    EXPECT_EQ(outline.resolveNamedDest(QPDFObjectHandle::newString("first")).getArrayItem(0).getObjGen(),
              outPages[0].getObjGen());
    EXPECT_EQ(outline.resolveNamedDest(QPDFObjectHandle::newString("third")).getArrayItem(0).getObjGen(),
              outPages[1].getObjGen());
    EXPECT_TRUE(outline.resolveNamedDest(QPDFObjectHandle::newString("second")).isNull());
}

TEST(PdfWriter, RecordPagesDecodeBackToTheSamePixels) {
    TempFolder folder;
    std::string error;
    // One page of every record format, decoded from files the reader knows.
    std::vector<PageResult> pages;
    const std::vector<std::string> names = {"tiff-bw-g4-miniswhite", "png-gray8", "png-palette8", "png-rgb8"};
    for (const std::string& name : names) {
        const Variant& variant = FindVariant(name);
        const std::string path = folder.Path(name + variant.Extension());
        ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 37, 23, 7)}, path, &error)) << error;
        pages.push_back(OpenScanFile(path, DecodeLimits{}).file->ReadPage(0));
        ASSERT_NE(pages.back().record, nullptr) << pages.back().status.message();
    }
    const Variant& jpegVariant = FindVariant("jpeg-rgb");
    const std::string jpegPath = folder.Path("photo.jpg");
    ASSERT_TRUE(WriteVariant(jpegVariant, {PaperPage(jpegVariant, 40, 30, 200, true)}, jpegPath, &error)) << error;
    const std::string jpegBytes = ReadWholeFile(jpegPath);
    PageResult jpegPage = OpenScanFile(jpegPath, DecodeLimits{}).file->ReadPage(0);
    ASSERT_NE(jpegPage.record, nullptr);

    const std::string output = folder.Path("records.pdf");
    auto writer = ValueOf(PdfPageWriter::Open(output), &error);
    for (const PageResult& page : pages) ASSERT_TRUE(IsOk(writer->AddRecordPage(*page.record, ""), &error)) << error;
    ASSERT_TRUE(IsOk(writer->AddRecordPage(*jpegPage.record, jpegBytes), &error)) << error;
    ASSERT_TRUE(IsOk(writer->Finish(), &error)) << error;
    EXPECT_TRUE(QpdfCheckPasses(output));

    QPDF out;
    out.processFile(output.c_str());
    std::vector<QPDFObjectHandle> outPages = out.getAllPages();
    ASSERT_EQ(outPages.size(), 5u);
    const char* filters[] = {"/CCITTFaxDecode", "/FlateDecode", "/FlateDecode", "/FlateDecode", "/DCTDecode"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(ImageOf(outPages[i]).getDict().getKey("/Filter").unparse(), filters[i]);
    EXPECT_EQ(Raw(ImageOf(outPages[4])), jpegBytes);  // the same DCT data

    OpenResult reread = OpenScanFile(output, DecodeLimits{});
    ASSERT_NE(reread.file, nullptr) << reread.status.message();
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        PageResult back = reread.file->ReadPage(i);
        ASSERT_NE(back.record, nullptr) << back.status.message();
        const BitmapData& a = *pages[i].record;
        const BitmapData& b = *back.record;
        EXPECT_EQ(back.source, PixelSource::Image);
        ASSERT_EQ(b.format, a.format);
        ASSERT_EQ(b.width, a.width);
        ASSERT_EQ(b.height, a.height);
        EXPECT_EQ(b.resolution, a.resolution);
        for (std::uint32_t y = 0; y < a.height; ++y)
            for (std::uint32_t x = 0; x < a.width; ++x) ASSERT_EQ(b.GetGray(x, y), a.GetGray(x, y)) << x << "," << y;
        if (a.format == kFormatIndexed) {
            for (std::uint32_t e = 0; e < a.palette.count; ++e) EXPECT_EQ(*b.palette.Entry(e), *a.palette.Entry(e));
        }
    }
}

TEST(PdfWriter, MixedInputsAndTheSamePageTwice) {
    TempFolder folder;
    std::string error;
    const std::string first = folder.Path("a.pdf"), second = folder.Path("b.pdf");
    ASSERT_TRUE(WriteSamplePdf(first, LinkedDocument(), &error)) << error;
    PdfSampleDocument other = ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi);
    other.title = "Second";
    other.ownerPassword = "owner";  // opens with the empty user password
    ASSERT_TRUE(WriteSamplePdf(second, other, &error)) << error;
    const std::string output = folder.Path("mixed.pdf");
    auto writer = ValueOf(PdfPageWriter::Open(output), &error);
    ASSERT_TRUE(IsOk(writer->AddPdfPage(second, 0), &error)) << error;
    ASSERT_TRUE(IsOk(writer->AddPdfPage(first, 3), &error)) << error;
    // A page given twice (its file named twice) is copied twice, each copy an object of its own.
    ASSERT_TRUE(IsOk(writer->AddPdfPage(first, 3), &error)) << error;
    EXPECT_EQ(writer->PagesAdded(), 3u);
    ASSERT_TRUE(IsOk(writer->Finish(), &error)) << error;
    EXPECT_TRUE(QpdfCheckPasses(output));
    QPDF out;
    out.processFile(output.c_str());
    const std::vector<QPDFObjectHandle> outPages = out.getAllPages();
    ASSERT_EQ(outPages.size(), 3u);
    EXPECT_NE(outPages[1].getObjGen(), outPages[2].getObjGen());
    EXPECT_NE(ImageOf(outPages[1]).getObjGen(), ImageOf(outPages[2]).getObjGen());
    EXPECT_EQ(Raw(ImageOf(outPages[1])), Raw(ImageOf(outPages[2])));
    EXPECT_EQ(out.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Second");  // the first PDF's
    EXPECT_FALSE(out.isEncrypted());
    EXPECT_TRUE(OutlineTitles(out).empty());  // every item of a.pdf leads to pages not written
    auto empty = ValueOf(PdfPageWriter::Open(folder.Path("empty.pdf")), &error);
    EXPECT_FALSE(IsOk(empty->Finish(), &error));
    EXPECT_EQ(error, "no page to write");
}

// The writer's thread against the document driven in the caller's thread
// (the plain reference): the same pages in the same order give the same
// bytes, whether the thread keeps up with every page or meets them all at
// Finish, input pages before and after record pages (the /ID, made from the
// time, aside).
TEST(PdfWriter, TheThreadWritesWhatTheDocumentWritesAloneWhateverItsPace) {
    TempFolder folder;
    std::string error;
    const std::string first = folder.Path("a.pdf"), second = folder.Path("b.pdf");
    ASSERT_TRUE(WriteSamplePdf(first, LinkedDocument(), &error)) << error;
    ASSERT_TRUE(WriteSamplePdf(second, ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi), &error)) << error;
    std::vector<PageResult> records;  // encoded as Flate and as G4
    for (const std::string name : {"png-gray8", "tiff-bw-g4-miniswhite"}) {
        const Variant& variant = FindVariant(name);
        const std::string path = folder.Path(name + variant.Extension());
        ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 37, 23, 7)}, path, &error)) << error;
        records.push_back(OpenScanFile(path, DecodeLimits{}).file->ReadPage(0));
        ASSERT_NE(records.back().record, nullptr) << records.back().status.message();
    }
    // A PDF page as (file, page); a record page as (empty, record).
    using Order = std::vector<std::pair<std::string, std::uint32_t>>;
    const std::vector<Order> orders = {
        {{first, 0}, {first, 2}, {"", 0}, {second, 0}, {first, 1}, {"", 1}},
        {{first, 3}, {second, 0}, {first, 0}, {first, 0}},
        {{"", 1}, {first, 1}, {"", 0}, {first, 0}},
    };
    const std::string output = folder.Path("out.pdf");
    auto readWithoutId = [&output](std::string* bytes) {
        *bytes = ReadWholeFile(output);
        const std::size_t id = bytes->find("/ID [<");
        ASSERT_NE(id, std::string::npos);
        const std::size_t end = bytes->find(']', id);
        ASSERT_NE(end, std::string::npos);
        bytes->erase(id, end - id);
    };
    for (std::size_t o = 0; o < orders.size(); ++o) {
        std::string reference;
        {
            PdfOutputDocument document;
            for (const auto& [path, index] : orders[o]) {
                if (!path.empty()) {
                    ASSERT_TRUE(IsOk(document.AddPdfPage(path, index), &error)) << error;
                    continue;
                }
                RecordImage image;
                ASSERT_TRUE(IsOk(EncodeRecordImage(*records[index].record, "", &image), &error)) << error;
                ASSERT_TRUE(IsOk(document.AddImagePage(image), &error)) << error;
            }
            ASSERT_TRUE(IsOk(document.Write(output), &error)) << error;
        }
        readWithoutId(&reference);
        for (const int pauseMs : {0, 30}) {
            auto writer = ValueOf(PdfPageWriter::Open(output), &error);
            ASSERT_NE(writer, nullptr) << error;
            for (const auto& [path, index] : orders[o]) {
                const bool added = path.empty() ? IsOk(writer->AddRecordPage(*records[index].record, ""), &error)
                                                : IsOk(writer->AddPdfPage(path, index), &error);
                ASSERT_TRUE(added) << error;
                // Time for the thread to take the page before the next one comes.
                if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
            ASSERT_TRUE(IsOk(writer->Finish(), &error)) << error;
            writer.reset();
            std::string written;
            readWithoutId(&written);
            EXPECT_TRUE(written == reference)
                << "order " << o << ", pause " << pauseMs << " ms: not the reference's bytes";
        }
    }
}

// An input page's file is opened on the writer's thread, after AddPdfPage
// has returned: what is wrong with it is reported by a later call (here
// Finish), which names the page, and then by every call; nothing is written.
TEST(PdfWriter, FailuresOnTheWritersThreadReachTheCaller) {
    TempFolder folder;
    std::string error;
    const std::string good = folder.Path("good.pdf");
    ASSERT_TRUE(WriteSamplePdf(good, LinkedDocument(), &error)) << error;
    const std::string junk = folder.Path("junk.pdf");
    WriteWholeFile(junk, "%PDF-1.4\nno objects, no cross-reference table\n");
    PdfSampleDocument lockedDocument = ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi);
    lockedDocument.ownerPassword = "owner";
    lockedDocument.userPassword = "user";
    const std::string locked = folder.Path("locked.pdf");
    ASSERT_TRUE(WriteSamplePdf(locked, lockedDocument, &error)) << error;
    struct Case {
        const char* name;
        std::string path;
        std::uint32_t page;
        std::string message;  // the whole error, or its start when it ends in ": "
    };
    const Case cases[] = {
        {"past the last page", good, 4, "the PDF file has no page 5"},
        {"a file that is not there", folder.Path("gone.pdf"), 0, "not a readable PDF file: "},
        {"not a PDF file", junk, 0, "not a readable PDF file: "},
        {"a password needed", locked, 0, "the PDF file is encrypted and needs a password"},
    };
    const std::string output = folder.Path("out.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = ValueOf(PdfPageWriter::Open(output), &error);
        ASSERT_NE(writer, nullptr) << error;
        ASSERT_TRUE(IsOk(writer->AddPdfPage(good, 0), &error)) << error;
        ASSERT_TRUE(IsOk(writer->AddPdfPage(c.path, c.page), &error)) << error;  // queued, not opened yet
        error.clear();
        EXPECT_FALSE(IsOk(writer->Finish(), &error));
        const bool prefix = c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0;
        if (prefix) {
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
            EXPECT_GT(error.size(), c.message.size()) << "qpdf's text follows";
        } else {
            EXPECT_EQ(error, c.message);
        }
        EXPECT_EQ(writer->FailedPage(), 1u);
        const std::string reported = error;
        EXPECT_FALSE(IsOk(writer->AddPdfPage(good, 1), &error));
        EXPECT_EQ(error, reported);
        EXPECT_EQ(writer->PagesAdded(), 2u);
        writer.reset();
        EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"good.pdf", "junk.pdf", "locked.pdf"}));
    }
    // A file that cannot be written: Finish says so, about no one page.
    auto full = ValueOf(PdfPageWriter::Open("/dev/full"), &error);
    ASSERT_TRUE(IsOk(full->AddPdfPage(good, 0), &error)) << error;
    EXPECT_FALSE(IsOk(full->Finish(), &error));
    EXPECT_EQ(error.rfind("cannot write the PDF file: ", 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(full->FailedPage(), PdfPageWriter::kNoPage);
    // A record that cannot be written is refused at once, and it is the page the error is about.
    auto writer = ValueOf(PdfPageWriter::Open(output), &error);
    ASSERT_TRUE(IsOk(writer->AddPdfPage(good, 0), &error)) << error;
    BitmapData noPixels;
    EXPECT_FALSE(IsOk(writer->AddRecordPage(noPixels, ""), &error));
    EXPECT_EQ(error, "the page has no pixels to write");
    EXPECT_EQ(writer->FailedPage(), 1u);
    EXPECT_FALSE(IsOk(writer->Finish(), &error));
    EXPECT_EQ(error, "the page has no pixels to write");
}

// The batch's view: the error of a page that failed on the writer's thread
// starts with that page's name, whichever later call reports it.
TEST(PdfWriter, APageOutputNamesThePageThatFailedOnTheWritersThread) {
    TempFolder folder;
    std::string error;
    const std::string good = folder.Path("good.pdf"), gone = folder.Path("gone.pdf");
    ASSERT_TRUE(WriteSamplePdf(good, LinkedDocument(), &error)) << error;
    auto output = ValueOf(PageOutput::Create(folder.Path("out.pdf"), false), &error);
    ASSERT_NE(output, nullptr) << error;
    OutputPageData copied;  // a PDF input's page: nothing to encode
    copied.made = true;
    OutputPage first{&good, 0, ScanFileKind::Pdf, &copied};
    OutputPage second{&gone, 0, ScanFileKind::Pdf, &copied};
    OutputPage third{&good, 1, ScanFileKind::Pdf, &copied};
    ASSERT_TRUE(IsOk(output->Add(first, "good.pdf page 1"), &error)) << error;
    ASSERT_TRUE(IsOk(output->Add(second, "gone.pdf page 1"), &error)) << error;
    // The third page, or the commit, hears of it.
    if (IsOk(output->Add(third, "good.pdf page 2"), &error)) {
        EXPECT_FALSE(IsOk(output->Commit(), &error));
    }
    EXPECT_EQ(error.rfind("gone.pdf page 1: not a readable PDF file: ", 0), 0u) << error;
    EXPECT_TRUE(output->Failed());
    output.reset();
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"good.pdf"}));  // no temporary file left
}

// Cancel stops the writer's thread at once: the pages queued behind the one
// it is at are never started. The thread is held in the open of a named
// pipe until the test lets it out; the page queued after it is another pipe,
// which would show a reader if the thread went on.
TEST(PdfWriter, CancelledMidWayItStopsAtOnceAndWritesNothing) {
    TempFolder folder;
    std::string error;
    const std::string good = folder.Path("good.pdf"), held = folder.Path("held.pdf"), next = folder.Path("next.pdf");
    ASSERT_TRUE(WriteSamplePdf(good, LinkedDocument(), &error)) << error;
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
    const Variant& variant = FindVariant("png-gray8");
    const std::string png = folder.Path("page.png");
    ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 300, 200, 5)}, png, &error)) << error;
    PageResult record = OpenScanFile(png, DecodeLimits{}).file->ReadPage(0);
    ASSERT_NE(record.record, nullptr) << record.status.message();

    const std::string output = folder.Path("out.pdf");
    auto writer = ValueOf(PdfPageWriter::Open(output), &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(IsOk(writer->AddPdfPage(good, 0), &error)) << error;
    ASSERT_TRUE(IsOk(writer->AddPdfPage(held, 0), &error)) << error;
    ASSERT_TRUE(IsOk(writer->AddPdfPage(next, 0), &error)) << error;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(IsOk(writer->AddRecordPage(*record.record, ""), &error)) << error;
        ASSERT_TRUE(IsOk(writer->AddPdfPage(good, 2), &error)) << error;
    }
    writer->Cancel();
    EXPECT_FALSE(IsOk(writer->AddPdfPage(good, 3), &error));
    EXPECT_EQ(error, "the output was abandoned");

    std::atomic<bool> ended{false};
    std::thread closer([&] {
        writer.reset();  // waits for the thread
        ended = true;
    });
    // A pipe opened for writing without blocking succeeds only while a
    // reader has it open; opening and closing it lets that reader go on.
    auto letReaderGo = [](const std::string& pipe) {
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        close(fd);
        return true;
    };
    bool nextOpened = false;
    while (!ended) {
        letReaderGo(held);
        nextOpened = letReaderGo(next) || nextOpened;
        std::this_thread::yield();
    }
    closer.join();
    EXPECT_FALSE(nextOpened) << "a page queued behind the cancel was started";
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"good.pdf", "held.pdf", "next.pdf", "page.png"}));
}
