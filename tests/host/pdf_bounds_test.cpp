// The PDF reader's bounds on hostile files made in the test (hostile_pdf.h):
// through the built blankpage under --max-memory 256M, in one process and
// in worker processes, a page tree 50,000 levels deep and streams that
// inflate to hundreds of MB are the file's (or page's) error, exit 1, in
// bounded memory, and the other inputs are judged; through the reader
// itself, every bound at its edge and every way around one that qpdf
// would take (a length or an encryption dictionary stored in an object
// stream); the tree walks of the qpdf adapter; ordinary compressed and
// encrypted files read as before; the fuzz seeds made from these files.
#include "fixtures/pdf_fixtures.h"
#include "host/codec/qpdf_adapter.h"
#include "host/codec/qpdf_structure.h"
#include "host/codec/qpdf_trees.h"
#include "host/decode/pdf_page_layout.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"
#include "hostile_pdf.h"

#include <gtest/gtest.h>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <functional>

using namespace blankpage;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// bytes as the file name in folder; its path.
std::string FileOf(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    WriteWholeFile(folder.Path(name), bytes);
    return folder.Path(name);
}

struct EndToEndCase {
    std::string name;
    std::function<std::string()> make;
    std::string error;  // the error line after "blankpage: PATH: "
};

}  // namespace

TEST(PdfBounds, HostileStructuresAreTheFilesErrorInBoundedMemoryAndTheOtherInputsAreJudged) {
    // Before these bounds: SIGSEGV in qpdf's recursion over the page tree;
    // 6.3 GB of memory for streams inflating to 2-3 GiB (3 times the
    // stream in qpdf's buffers), 0.86-0.97 GB for these of 300-400 MiB.
    const std::vector<EndToEndCase> cases = {
        {"deep-page-tree.pdf", [] { return DeepPageTree(50000); },
         "the PDF file's page tree is nested deeper than 256 levels"},
        {"content-bomb.pdf", [] { return ContentBomb(300 * kMiB); },
         "page 1: the page's content inflates to more than 256.0 MiB, more than --max-memory allows"},
        {"object-stream-bomb.pdf", [] { return ObjectStreamBomb(400 * kMiB); },
         "the PDF file has object streams that inflate to more than 16.0 MiB, the most a file's structure may take "
         "under --max-memory 256.0 MiB"},
        {"cross-reference-stream-bomb.pdf", [] { return CrossReferenceStreamBomb(400 * kMiB); },
         "the PDF file has cross-reference streams that inflate to more than 16.0 MiB"},
    };
    TempFolder folder;
    const std::string before = PdfFile(folder, "before.pdf", ScannedDocument(WhiteFaxImage(320, 400), 100));
    const std::string after = PdfFile(folder, "after.pdf", ScannedDocument(WhiteFaxImage(320, 400), 100));
    for (const EndToEndCase& c : cases) {
        const std::string path = FileOf(folder, c.name, c.make());
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(c.name + " --jobs " + jobs);
            const Measured run =
                RunMeasured({"--quiet", "--max-memory", "256M", "--jobs", jobs, before, path, after}, folder);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.signal, 0) << run.err;
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_TRUE(Contains(run.err, "blankpage: " + path + ": " + c.error)) << run.err;
            EXPECT_TRUE(Contains(run.out, before + ": page 1: blank")) << run.out;
            EXPECT_TRUE(Contains(run.out, after + ": page 1: blank")) << run.out;
            EXPECT_LT(run.peakKilobytes, 600 * 1024) << "peak resident size " << run.peakKilobytes << " KiB";
            std::printf("    %s --jobs %s: %zu bytes, peak resident size %.1f MiB\n", c.name.c_str(), jobs,
                        ReadWholeFile(path).size(), run.peakKilobytes / 1024.0);
        }
    }
}

namespace {

// What the reader makes of a file under a memory limit of 16 MiB: the
// structure may inflate to 1 MiB, a page's content to 16 MiB.
struct ReaderCase {
    std::string name;
    std::function<std::string()> make;
    std::string openError;  // part of the open's failure; "" when it opens
    std::string pageError;  // part of page 1's failure; "" when it is read
};

decode::OpenResult Open(const std::string& path, std::uint64_t memoryLimitBytes) {
    page::DecodeLimits limits;
    limits.maxMemoryBytes = memoryLimitBytes;
    return decode::OpenScanFile(path, limits);
}

}  // namespace

TEST(PdfBounds, EveryBoundHoldsAtItsEdgeAndNoWayAroundOneIsOpen) {
    const std::vector<ReaderCase> cases = {
        {"deep-256", [] { return DeepPageTree(256); }, "", ""},
        {"deep-257", [] { return DeepPageTree(257); }, "the PDF file's page tree is nested deeper than 256 levels", ""},
        {"deep-compressed", [] { return DeepPageTree(300, true); }, "page tree is nested deeper than 256 levels", ""},
        // 2^24 pages from 25 objects: qpdf would copy every one.
        {"shared-kids", [] { return SharedPageTree(24); }, "nodes, more than a file of its size holds", ""},
        {"loop", LoopingPageTree, "Loop detected in /Pages structure", ""},
        {"object-stream-under", [] { return ObjectStreamBomb(kMiB / 2); }, "", ""},
        {"object-stream-over", [] { return ObjectStreamBomb(2 * kMiB); },
         "the PDF file has object streams that inflate to more than 1.0 MiB", ""},
        {"object-stream-over-twice-deflated", [] { return ObjectStreamBomb(2 * kMiB, 2); },
         "object streams that inflate to more than 1.0 MiB", ""},
        {"cross-reference-stream-over", [] { return CrossReferenceStreamBomb(2 * kMiB); },
         "the PDF file has cross-reference streams that inflate to more than 1.0 MiB", ""},
        // Ways qpdf would inflate an object stream before the check sees it.
        {"length-in-object-stream", [] { return LengthInObjectStream(4 * kMiB); },
         "takes the Length of its object stream 5 from an object stream", ""},
        {"encryption-in-object-stream", [] { return EncryptionInObjectStream(4 * kMiB); },
         "keeps its encryption dictionary in an object stream, which the format forbids", ""},
        {"reference-in-older-cross-reference-stream", [] { return ReferenceInOlderCrossReferenceStream(4 * kMiB); },
         "whose Length is a reference, which the format forbids", ""},
        {"content-under", [] { return ContentBomb(15 * kMiB); }, "", ""},
        {"content-over", [] { return ContentBomb(17 * kMiB); }, "",
         "the page's content inflates to more than 16.0 MiB, more than --max-memory allows"},
        {"content-over-twice-deflated", [] { return ContentBomb(17 * kMiB, 2); }, "",
         "the page's content inflates to more than 16.0 MiB"},
    };
    TempFolder folder;
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FileOf(folder, c.name + ".pdf", c.make());
        decode::OpenResult opened = Open(path, 16 * kMiB);
        if (!c.openError.empty()) {
            ASSERT_EQ(opened.file, nullptr);
            EXPECT_TRUE(opened.status.Is(page::Failure::Input));
            EXPECT_TRUE(Contains(opened.status.message(), c.openError)) << opened.status.message();
            continue;
        }
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        page::PageResult read = opened.file->ReadPage(0);
        if (c.pageError.empty()) {
            EXPECT_NE(read.record, nullptr) << read.status.message();
        } else {
            EXPECT_EQ(read.record, nullptr);
            EXPECT_TRUE(Contains(read.status.message(), c.pageError)) << read.status.message();
        }
    }
    // The newest section decides where an object is: an encryption
    // dictionary moved out of an object stream is not refused (qpdf then
    // finds this one unusable).
    const decode::OpenResult moved = Open(FileOf(folder, "moved.pdf", EncryptionMovedOutOfAnObjectStream()), 16 * kMiB);
    EXPECT_FALSE(moved.status.ok());
    EXPECT_FALSE(Contains(moved.status.message(), "object stream")) << moved.status.message();
    // A budget's limit is the one a file is read under.
    const std::string over = FileOf(folder, "budgeted.pdf", ObjectStreamBomb(2 * kMiB));
    page::MemoryBudget budget(16 * kMiB);
    page::BudgetTurn turn{&budget, 0};
    page::DecodeLimits limits;
    limits.memory = &turn;
    EXPECT_TRUE(Contains(decode::OpenScanFile(over, limits).status.message(), "more than 1.0 MiB"));
    EXPECT_NE(Open(over, 64 * kMiB).file, nullptr);  // 4 MiB of structure under 64 MiB
}

TEST(PdfBounds, ThePageAnalysisStopsWhereAScannedPageWouldEnd) {
    // Forms painting each other 10 times 9 levels deep (10^9 paints), and
    // 100,000 nested q: not one scanned image, found out at once.
    struct Case {
        std::string name, bytes, why;
    };
    const Case cases[] = {
        {"fan-out", FormFanOut(10, 9), "more XObjects than a scanned page paints"},
        {"saves", NestedSaves(100000), "graphics states nested deeper than a scanned page's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = FileOf(folder, c.name + ".pdf", c.bytes);
        std::unique_ptr<QPDF> qpdf = codec::NewQpdf();
        qpdf->processFile(path.c_str());
        QPDFPageObjectHelper page(qpdf->getAllPages().at(0));
        const decode::ScannedImage scanned = decode::ScannedImageOf(page, 64 * kMiB);
        EXPECT_TRUE(scanned.failure.ok()) << scanned.failure.message();
        EXPECT_FALSE(scanned.found);
        EXPECT_EQ(scanned.why, c.why);
    }
}

TEST(PdfBounds, CompressedAndEncryptedFilesAreReadAsBefore) {
    // A scanned page in object streams and a cross-reference stream,
    // encrypted with AES-256 and only an owner's password: the object
    // streams are checked through qpdf's own (decrypting) streams.
    TempFolder folder;
    PdfSampleDocument document = ScannedDocument(WhiteFaxImage(320, 400), 100);
    document.ownerPassword = "owner";
    const std::string plain = PdfFile(folder, "plain.pdf", document);
    const std::string compressed = folder.Path("compressed.pdf");
    {
        std::unique_ptr<QPDF> qpdf = codec::NewQpdf();
        qpdf->processFile(plain.c_str());
        QPDFWriter writer(*qpdf, compressed.c_str());
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
    }
    {
        std::unique_ptr<QPDF> check = codec::NewQpdf();
        check->processFile(compressed.c_str());
        ASSERT_TRUE(check->isEncrypted());
        bool inObjectStream = false;
        for (const auto& [object, entry] : check->getXRefTable()) inObjectStream |= entry.getType() == 2;
        ASSERT_TRUE(inObjectStream);
    }
    decode::OpenResult opened = Open(compressed, 16 * kMiB);
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    EXPECT_TRUE(opened.file->FileNotice().empty()) << opened.file->FileNotice();
    page::PageResult read = opened.file->ReadPage(0);
    ASSERT_NE(read.record, nullptr) << read.status.message();
    EXPECT_EQ(read.source, page::PixelSource::Image);
    EXPECT_EQ(read.record->width, 320u);
}

TEST(PdfBounds, TheTreeWalksGiveEveryItemInOrderWithinTheirBounds) {
    TempFolder folder;
    PdfSampleDocument document;
    for (int i = 0; i < 3; ++i) document.pages.push_back(PdfSamplePage{});
    document.outline = {{"one", 0, -1, ""}, {"one.a", 1, 0, ""}, {"one.a.i", 2, 1, ""}, {"two", 2, -1, ""}};
    document.namedDests = {{"alpha", 0}, {"beta", 1}, {"gamma", 2}};
    const std::string path = PdfFile(folder, "trees.pdf", document);
    const codec::PdfLimits limits = codec::PdfLimitsFor(ReadWholeFile(path).size(), 256 * kMiB);
    std::unique_ptr<QPDF> qpdf = codec::NewQpdf();
    ASSERT_TRUE(codec::ReadBoundedPdf(*qpdf, path, limits).ok());
    page::Result<std::vector<QPDFPageObjectHelper>> pages = codec::BoundedPages(*qpdf, limits);
    ASSERT_TRUE(pages.ok()) << pages.status().message();
    EXPECT_EQ(pages.value().size(), 3u);

    page::Result<std::vector<codec::OutlineItem>> items = codec::OutlineItems(*qpdf, limits);
    ASSERT_TRUE(items.ok()) << items.status().message();
    ASSERT_EQ(items.value().size(), 4u);
    const char* titles[] = {"one", "one.a", "one.a.i", "two"};
    const std::size_t parents[] = {codec::OutlineItem::kNoParent, 0, 1, codec::OutlineItem::kNoParent};
    const std::uint32_t depths[] = {1, 2, 3, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items.value()[i].item.getKey("/Title").getUTF8Value(), titles[i]);
        EXPECT_EQ(items.value()[i].parent, parents[i]);
        EXPECT_EQ(items.value()[i].depth, depths[i]);
    }
    QPDFObjectHandle dests = qpdf->getRoot().getKey("/Names").getKey("/Dests");
    auto names = codec::NameTreeLeaves(dests, limits, "the PDF file's name tree of destinations");
    ASSERT_TRUE(names.ok()) << names.status().message();
    ASSERT_EQ(names.value().size(), 3u);
    EXPECT_EQ(names.value()[0].first, "alpha");
    EXPECT_EQ(names.value()[2].first, "gamma");

    // A number tree (page labels) built here: keys and values in order.
    QPDFObjectHandle labels = QPDFObjectHandle::parse(
        qpdf.get(), "<< /Kids [<< /Nums [0 << /S /r >> 2 << /S /D >>] >> << /Nums [5 << /S /A >>] >>] >>");
    auto numbers = codec::NumberTreeLeaves(labels, limits, "the PDF file's page labels");
    ASSERT_TRUE(numbers.ok()) << numbers.status().message();
    ASSERT_EQ(numbers.value().size(), 3u);
    EXPECT_EQ(numbers.value()[1].first, 2);
    EXPECT_EQ(numbers.value()[2].first, 5);

    // Beyond their bounds: a deep outline, a name tree of shared kids.
    const std::string deep = FileOf(folder, "deep-outline.pdf", DeepOutline(300));
    std::unique_ptr<QPDF> deepQpdf = codec::NewQpdf();
    deepQpdf->processFile(deep.c_str());
    page::Result<std::vector<codec::OutlineItem>> deepItems = codec::OutlineItems(*deepQpdf, limits);
    ASSERT_FALSE(deepItems.ok());
    EXPECT_EQ(deepItems.status().message(), "the PDF file's outline is nested deeper than 256 levels");
    const std::string shared = FileOf(folder, "shared-names.pdf", SharedNameTree(24));
    std::unique_ptr<QPDF> sharedQpdf = codec::NewQpdf();
    sharedQpdf->processFile(shared.c_str());
    auto sharedNames = codec::NameTreeLeaves(sharedQpdf->getRoot().getKey("/Names").getKey("/Dests"), limits,
                                             "the PDF file's name tree of destinations");
    ASSERT_FALSE(sharedNames.ok());
    EXPECT_TRUE(Contains(sharedNames.status().message(), "the PDF file's name tree of destinations has more than"))
        << sharedNames.status().message();
}

namespace {

// The fuzz target's seeds made from these files, in their small forms (a
// structure over the target's budget of 32 MiB, twice deflated where it
// helps). KTO_WRITE_FUZZ_SEEDS=1 writes them into the corpus folder.
struct Seed {
    std::string name;
    std::string bytes;
    std::string error;  // part of the open's failure, or of page 1's
};

std::vector<Seed> Seeds() {
    return {
        {"pdf-bound-deep-page-tree.pdf", DeepPageTree(300, true), "nested deeper than 256 levels"},
        {"pdf-bound-content-bomb.pdf", ContentBomb(33 * kMiB, 2), "the page's content inflates to more than"},
        {"pdf-bound-object-stream-bomb.pdf", ObjectStreamBomb(3 * kMiB, 2), "object streams that inflate"},
        {"pdf-bound-cross-reference-stream-bomb.pdf", CrossReferenceStreamBomb(3 * kMiB, 2),
         "cross-reference streams that inflate"},
        {"pdf-bound-length-in-object-stream.pdf", LengthInObjectStream(64 << 10), "from an object stream"},
        {"pdf-bound-encryption-in-object-stream.pdf", EncryptionInObjectStream(64 << 10), "encryption dictionary"},
    };
}

}  // namespace

TEST(PdfBounds, TheFuzzSeedsShowEachBound) {
    const std::string corpus = KTO_FUZZ_DECODERS_CORPUS;
    const bool write = std::getenv("KTO_WRITE_FUZZ_SEEDS") != nullptr;
    for (const Seed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        const std::string path = corpus + "/" + seed.name;
        if (write) WriteWholeFile(path, seed.bytes);
        const std::string committed = ReadWholeFile(path);
        EXPECT_LT(committed.size(), 4096u);  // a seed stays small
        page::MemoryBudget budget(32 * kMiB);
        page::BudgetTurn turn{&budget, 0};
        page::DecodeLimits limits;
        limits.memory = &turn;
        decode::OpenResult opened = decode::OpenScanFile(path, limits);
        std::string error = opened.status.message();
        if (opened.file != nullptr) error = opened.file->ReadPage(0).status.message();
        EXPECT_TRUE(Contains(error, seed.error)) << error;
    }
}
