// The PDF reader on PDFs made in the test: every image codec and colour
// space decodes to the pattern's gray levels (exactly where lossless) and
// agrees with Poppler's rendering of the same page; other pages take the
// rendered path; damaged, encrypted and oversized files give their errors.
#include "fixtures/pdf_fixtures.h"
#include "host/batch/page_source.h"
#include "host/decode/pdf_render.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::batch;

namespace {

// Builds small PDFs from a known gray pattern, reads them back and compares the pixels with the
// pattern or with a second decoder. A page takes one of two paths, which the tests tell apart by
// the result's source: the samples of its single scanned image, or a drawing of the whole page.
// Most tests go through one chain: a document is written to a temporary folder, opened, and its
// first page read. The later tests read many pages, from several threads or under a memory budget,
// and check that results, order and reserved bytes hold.
constexpr std::uint32_t kWidth = 96, kHeight = 64, kDpi = 150;

// Reads the first page alone. A failed open comes back as a PageResult with a null record, so
// callers check one result for both kinds of failure. The opened file is closed on return, so the
// page must stay usable without it.
PageResult ReadOnly(const std::string& path, const DecodeLimits& limits = DecodeLimits{},
                    std::string* notice = nullptr) {
    OpenResult opened = OpenScanFile(path, limits);
    if (opened.file == nullptr) return PageResult{nullptr, opened.status.Prefixed("open: ")};
    // Taken before the page is read, so it holds what opening the file had to say.
    if (notice != nullptr) *notice = opened.file->FileNotice();
    return opened.file->ReadPage(0);
}

// A name used twice in one folder stands for one path: the resolution test writes "dpi.pdf" again
// and again and expects to read the newest document.
std::string Write(const TempFolder& folder, const std::string& name, const PdfSampleDocument& document) {
    return PdfFile(folder, name + ".pdf", document);
}

// Largest difference between the record's gray levels and the pattern.
int LargestDifference(const BitmapData& record, bool twoLevels) {
    // The pattern is computed for the record's own width and height, so a record of the wrong size
    // can still match and an empty one gives 0. Callers that care about the size check it
    // separately.
    int largest = 0;
    for (std::uint32_t y = 0; y < record.height; ++y)
        for (std::uint32_t x = 0; x < record.width; ++x)
            largest = std::max(largest, std::abs(int{record.GetGray(x, y)} -
                                                 Pattern(x, y, record.width, record.height, twoLevels)));
    return largest;
}

// Walks a's width and height and reads b at the same places, so b must be at least as large as a.
double MeanDifference(const BitmapData& a, const BitmapData& b) {
    double sum = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) sum += std::abs(int{a.GetGray(x, y)} - int{b.GetGray(x, y)});
    // The cast comes before the multiplication, so the pixel count is formed in double and cannot
    // wrap at 32 bits.
    return sum / (static_cast<double>(a.width) * a.height);
}

}  // namespace

TEST(PdfReader, EveryCodecAndColourSpaceGivesTheImagesOwnSamples) {
    TempFolder folder;
    for (const ImageCase& c : ImageCases(kWidth, kHeight)) {
        SCOPED_TRACE(c.name);
        // A fixture that could not be encoded stops the test here, before its empty data can pass
        // for a fault of the reader.
        ASSERT_FALSE(c.image.data.empty()) << "the fixture encoder failed";
        const std::string path = Write(folder, c.name, ScannedDocument(c.image, kDpi));
        PageResult page = ReadOnly(path);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(page.source, PixelSource::Image);
        EXPECT_EQ(page.record->format, c.format);
        EXPECT_EQ(page.record->width, kWidth);
        EXPECT_EQ(page.record->height, kHeight);
        EXPECT_EQ(page.record->resolution, kDpi);  // from the placement, not a constant
        // The tolerance belongs to the case: 0 demands the exact samples, and a larger value
        // leaves room for a lossy codec.
        EXPECT_LE(LargestDifference(*page.record, c.twoLevels), c.tolerance);
        // Poppler, a decoder of its own, draws the same page the same way
        // (polarity, Decode arrays, BlackIs1, palettes).
        DecodeLimits at;
        // At the scan's own 150 dpi the drawing has one pixel for each image sample: 96 pixels
        // cover 46.08 points, and 46.08 * 150 / 72 is 96 again. The two records can then be
        // compared pixel by pixel without scaling.
        at.resolution = kDpi;
        // The renderer is called directly, because reading the page through the file would choose
        // the image path, as checked above.
        PdfRenderer renderer(path);
        PageResult rendered = renderer.Render(0, at);
        ASSERT_NE(rendered.record, nullptr) << rendered.status.message();
        // These are assertions and not expectations because MeanDifference reads the rendering at
        // the record's coordinates.
        ASSERT_EQ(rendered.record->width, kWidth);
        ASSERT_EQ(rendered.record->height, kHeight);
        // Calibrated spaces: white and black still agree; Poppler's mid-gray differs.
        EXPECT_LT(MeanDifference(*page.record, *rendered.record), c.calibrated ? 12.0 : 6.0);
    }
}

TEST(PdfReader, ResolutionFollowsThePlacementOrTheOverride) {
    TempFolder folder;
    const ImageCase c = ImageCases(kWidth, kHeight)[0];
    // The same samples are placed at different sizes. At 200 dpi the 96 pixels cover 34.56 points,
    // and 96 * 72 / 34.56 gives the 200 back.
    for (std::uint32_t dpi : {72u, 200u, 300u, 600u}) {
        SCOPED_TRACE(dpi);
        EXPECT_EQ(ReadOnly(Write(folder, "dpi", ScannedDocument(c.image, dpi))).record->resolution, dpi);
    }
    DecodeLimits limits;
    // The override must win over the placement, which would give 150 here.
    limits.resolution = 240;
    EXPECT_EQ(ReadOnly(Write(folder, "dpi", ScannedDocument(c.image, 150)), limits).record->resolution, 240u);
}

TEST(PdfReader, PagesThatAreNotOneScannedImageAreRendered) {
    TempFolder folder;
    const PdfSampleImage image = ImageCases(kWidth, kHeight)[0].image;
    // The page size in points at which the image fills it at 150 dpi: 46.08 by 30.72.
    const double w = kWidth * 72.0 / kDpi, h = kHeight * 72.0 / kDpi;
    const std::string text = "BT /F1 12 Tf 5 10 Td (Hello) Tj ET\n";
    // One page to judge: its content stream, how many copies of the image it carries, and the path
    // it must take.
    struct Case {
        const char* name;
        std::string content;
        int images;
        PixelSource source;
    };
    // The first two cases stay on the image path: text in rendering mode 3 is invisible, and a
    // clip as large as the page cuts nothing off. The others need drawing. In "two-images" the
    // halves cover the page together, but neither image is the page by itself.
    const Case cases[] = {
        {"ocr-layer", ScannedPageContent(w, h) + "BT 3 Tr /F1 12 Tf 5 10 Td (Hello) Tj ET\n", 1, PixelSource::Image},
        {"image-under-a-clip",
         "q 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re W n " + ScannedPageContent(w, h) + "Q\n", 1,
         PixelSource::Image},
        {"text-only", text, 0, PixelSource::Rendered},
        {"visible-text-over-image", ScannedPageContent(w, h) + text, 1, PixelSource::Rendered},
        {"half-page-image", "q " + std::to_string(w) + " 0 0 " + std::to_string(h / 2) + " 0 0 cm /Im0 Do Q\n", 1,
         PixelSource::Rendered},
        {"two-images",
         "q " + std::to_string(w) + " 0 0 " + std::to_string(h / 2) + " 0 0 cm /Im0 Do Q q " + std::to_string(w) +
             " 0 0 " + std::to_string(h / 2) + " 0 " + std::to_string(h / 2) + " cm /Im1 Do Q\n",
         2, PixelSource::Rendered},
        {"vector-drawing", "0 0 1 RG 2 w 5 5 m 40 30 l S\n", 0, PixelSource::Rendered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSampleDocument document;
        PdfSamplePage page;
        page.widthPoints = w;
        page.heightPoints = h;
        for (int i = 0; i < c.images; ++i) page.images.push_back(image);
        page.content = c.content;
        document.pages.push_back(page);
        DecodeLimits limits;
        PageResult result = ReadOnly(Write(folder, c.name, document), limits);
        ASSERT_NE(result.record, nullptr) << result.status.message();
        EXPECT_EQ(result.source, c.source);
        if (c.source == PixelSource::Rendered) {
            EXPECT_EQ(result.record->format, kFormatGray);
            EXPECT_EQ(result.record->resolution, kDefaultResolution);
            // The page is 46.08 points wide, so 300 dpi gives 192 pixels. The small subtraction
            // keeps a rounding error just above 192 from being raised to 193 by ceil.
            EXPECT_EQ(result.record->width, static_cast<std::uint32_t>(std::ceil(w * 300 / 72 - 1e-9)));
            // Something dark was drawn: the text, the image's block or the line.
            std::uint8_t darkest = 255;
            for (std::uint32_t y = 0; y < result.record->height; ++y)
                for (std::uint32_t x = 0; x < result.record->width; ++x)
                    darkest = std::min(darkest, result.record->GetGray(x, y));
            // A blank drawing would be 255 throughout. The vector case strokes in pure blue, which
            // must also come out darker than middle gray.
            EXPECT_LT(darkest, 128);
        }
    }
    // --dpi sets the rendering's resolution.
    PdfSampleDocument textPage;
    textPage.pages.push_back(PdfSamplePage{});
    textPage.pages[0].content = text;
    DecodeLimits at100;
    at100.resolution = 100;
    PageResult rendered = ReadOnly(Write(folder, "text100", textPage), at100);
    ASSERT_NE(rendered.record, nullptr) << rendered.status.message();
    EXPECT_EQ(rendered.record->resolution, 100u);
    EXPECT_EQ(rendered.record->width, 827u);  // A4: 595.276 pt at 100 dpi
}

TEST(PdfReader, DamagedImageDataIsAPageErrorNeverAPage) {
    TempFolder folder;
    for (const ImageCase& c : ImageCases(kWidth, kHeight)) {
        // Samples stored without a filter have no encoded stream to damage, so those cases are
        // left out.
        if (c.image.filter.empty()) continue;
        SCOPED_TRACE(c.name);
        PdfSampleImage cut = c.image;
        // The image data is halved before the PDF is built around it, so the damage lies in the
        // image stream and not in the file's structure.
        cut.data.resize(cut.data.size() / 2);
        PageResult page = ReadOnly(Write(folder, "cut", ScannedDocument(cut, kDpi)));
        EXPECT_EQ(page.record, nullptr) << "a truncated image stream gave a page";
        EXPECT_FALSE(page.status.ok());
    }
}

TEST(PdfReader, DamagedCrossReferenceTableIsRepairedAndSaid) {
    TempFolder folder;
    const std::string path = Write(folder, "good", ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi));
    std::string bytes = ReadWholeFile(path);
    // Searched from the end, since the last startxref is the one a PDF reader follows.
    const std::size_t xref = bytes.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");  // points nowhere
    WriteWholeFile(path, bytes);
    std::string notice;
    PageResult page = ReadOnly(path, DecodeLimits{}, &notice);
    ASSERT_NE(page.record, nullptr) << page.status.message();
    // The repaired file must still give the exact samples, not merely some page.
    EXPECT_EQ(LargestDifference(*page.record, false), 0);
    EXPECT_NE(notice.find("repaired"), std::string::npos) << notice;
    // An intact file has nothing to say.
    std::string none;
    ReadOnly(Write(folder, "intact", ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi)), DecodeLimits{},
             &none);
    EXPECT_EQ(none, "");
}

TEST(PdfReader, EncryptedFilesOpenOnlyWithAnEmptyUserPassword) {
    TempFolder folder;
    PdfSampleDocument document = ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi);
    // With an owner password alone the user password stays empty, so the file is encrypted but
    // opens without asking for one.
    document.ownerPassword = "owner";
    PageResult page = ReadOnly(Write(folder, "owner-only", document));
    ASSERT_NE(page.record, nullptr) << page.status.message();
    EXPECT_EQ(LargestDifference(*page.record, false), 0);
    document.userPassword = "user";
    // Opened directly and not through ReadOnly, which would put "open: " before the message
    // compared below.
    OpenResult locked = OpenScanFile(Write(folder, "user", document), DecodeLimits{});
    EXPECT_EQ(locked.file, nullptr);
    EXPECT_EQ(locked.status.message(), "the PDF file is encrypted and needs a password");
}

TEST(PdfReader, JunkBeforeTheHeaderAndBrokenFiles) {
    TempFolder folder;
    const std::string good =
        ReadWholeFile(Write(folder, "good", ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi)));
    // The junk moves the header to byte 700 and shifts the whole file, so the offsets stored in
    // its cross-reference table are 700 too small. PDF readers commonly look for the header in the
    // first 1024 bytes: 700 lies within that, the 1100 used below does not.
    WriteWholeFile(folder.Path("junk.pdf"), std::string(700, 'x') + good);
    PageResult page = ReadOnly(folder.Path("junk.pdf"));
    ASSERT_NE(page.record, nullptr) << page.status.message();
    EXPECT_EQ(LargestDifference(*page.record, false), 0);
    WriteWholeFile(folder.Path("toofar.pdf"), std::string(1100, 'x') + good);
    EXPECT_EQ(OpenScanFile(folder.Path("toofar.pdf"), DecodeLimits{}).status.message(),
              "not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file");
    // The header is enough to be taken for a PDF, but there is no object or trailer behind it, so
    // opening must fail with a status and no file.
    WriteWholeFile(folder.Path("header-only.pdf"), "%PDF-1.7\n");
    OpenResult broken = OpenScanFile(folder.Path("header-only.pdf"), DecodeLimits{});
    EXPECT_EQ(broken.file, nullptr);
    EXPECT_FALSE(broken.status.ok());
}

TEST(PdfReader, PixelLimitRefusesBothPathsBeforeDecoding) {
    TempFolder folder;
    DecodeLimits limits;
    // One less than the image's 96 * 64 = 6144 pixels, so the limit is missed by the smallest
    // possible amount.
    limits.maxPixels = kWidth * kHeight - 1;
    PageResult image =
        ReadOnly(Write(folder, "image", ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi)), limits);
    EXPECT_EQ(image.record, nullptr);
    EXPECT_NE(image.status.message().find("--max-pixels"), std::string::npos) << image.status.message();
    PdfSampleDocument text;
    text.pages.push_back(PdfSamplePage{});
    text.pages[0].content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n";
    limits.maxPixels = 1000000;  // an A4 page at 300 dpi is 8.7 million
    PageResult rendered = ReadOnly(Write(folder, "text", text), limits);
    EXPECT_EQ(rendered.record, nullptr);
    EXPECT_NE(rendered.status.message().find("--max-pixels"), std::string::npos) << rendered.status.message();
}

TEST(PdfReader, ManyPagesAndWorkersReadingTheSameFileAgree) {
    TempFolder folder;
    const std::vector<ImageCase> cases = ImageCases(kWidth, kHeight);
    PdfSampleDocument document;
    for (int i = 0; i < 40; ++i) {
        PdfSampleDocument one = ScannedDocument(cases[static_cast<std::size_t>(i) % cases.size()].image, kDpi);
        // Pages 5, 10 and so on up to 40 lose the drawing of their image and show text, so 8 of
        // the 40 are rendered and the two paths alternate within one file.
        if (i % 5 == 4) one.pages[0].content = "BT /F1 10 Tf 5 10 Td (Page) Tj ET\n";  // some rendered pages
        document.pages.push_back(one.pages[0]);
    }
    const std::string path = Write(folder, "many", document);
    // Turns a page into one comparable string: its bytes, row padding included, then its format
    // and source. A failed page becomes its message, so a failure in only one of the two passes
    // shows up as a difference.
    auto digest = [](const PageResult& page) {
        if (page.record == nullptr) return "error: " + page.status.message();
        const BitmapData& r = *page.record;
        return std::string(reinterpret_cast<const char*>(r.pixels), std::size_t{r.stride} * r.height) +
               std::to_string(r.format) + PixelSourceName(page.source);
    };
    std::vector<std::string> serial;
    {
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        ASSERT_EQ(opened.file->PageCount(), 40u);
        for (std::uint32_t i = 0; i < 40; ++i) serial.push_back(digest(opened.file->ReadPage(i)));
    }
    // Four workers, each with its own open file, take every fourth page.
    std::vector<std::string> parallel(40);
    // The result vector already has its 40 elements and each worker writes only its own (worker 1
    // takes 1, 5, 9 up to 37), so no lock is needed and nothing is moved. The worker's number is
    // captured by value because the loop changes it while threads run.
    std::vector<std::thread> workers;
    for (std::uint32_t w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            OpenResult opened = OpenScanFile(path, DecodeLimits{});
            for (std::uint32_t i = w; i < 40; i += 4)
                parallel[i] = opened.file ? digest(opened.file->ReadPage(i)) : "no file";
        });
    // The results may be read only after every worker has been joined.
    for (std::thread& t : workers) t.join();
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(parallel[i], serial[i]) << "page " << i + 1;
}

TEST(PdfReader, TheExampleScannedPdfIsJudgedPageByPage) {
    const RunResult run = RunBlankpage({"--quiet", std::string(kExamplesFolder) + "/scan-letter.pdf"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string file = std::string(kExamplesFolder) + "/scan-letter.pdf";
    EXPECT_EQ(run.out, file + ": page 1: content\n" + file + ": page 2: blank\n" + file + ": page 3: content\n");
}

TEST(PdfReader, BothPathsReserveTheirPagesMemoryBeforeDecoding) {
    TempFolder folder;
    std::vector<std::pair<std::string, PdfSampleDocument>> documents;
    for (const ImageCase& c : ImageCases(kWidth, kHeight))
        documents.emplace_back(c.name, ScannedDocument(c.image, kDpi));
    PdfSampleDocument drawn = ScannedDocument(ImageCases(kWidth, kHeight)[0].image, kDpi);
    drawn.pages[0].images.clear();
    drawn.pages[0].content = "BT /F1 10 Tf 5 10 Td (Drawn) Tj ET\n";
    documents.emplace_back("rendered", drawn);
    for (const auto& [name, document] : documents) {
        SCOPED_TRACE(name);
        const std::string path = Write(folder, name, document);
        // Declared outside the block because the record's size, measured with plenty of memory,
        // becomes the whole budget of the second read.
        std::uint64_t recordBytes = 0;
        {
            // Plenty: the page keeps its record's share and nothing more.
            MemoryBudget budget(std::uint64_t{1} << 30);
            BudgetTurn turn{&budget, 0};
            DecodeLimits limits;
            // The limits hold only a pointer, so the turn and its budget must outlive the read.
            limits.memory = &turn;
            PageResult page = ReadOnly(path, limits);
            ASSERT_NE(page.record, nullptr) << page.status.message();
            recordBytes = std::uint64_t{page.record->stride} * page.record->height;
            EXPECT_EQ(page.reservation.Bytes(), recordBytes);
            EXPECT_EQ(budget.HeldBytes(), recordBytes);
            // Replacing the result drops its reservation, which must give the bytes back to the
            // budget at once.
            page = PageResult{};
            EXPECT_EQ(budget.HeldBytes(), 0u);
        }
        // Room for the record alone: decoding needs scratch besides, so the
        // page is refused before anything is decoded.
        MemoryBudget budget(recordBytes);
        BudgetTurn turn{&budget, 0};
        DecodeLimits limits;
        limits.memory = &turn;
        PageResult page = ReadOnly(path, limits);
        EXPECT_EQ(page.record, nullptr);
        EXPECT_NE(page.status.message().find("more than --max-memory allows"), std::string::npos)
            << page.status.message();
        // A refused page must leave nothing reserved, or later pages would find less room.
        EXPECT_EQ(budget.HeldBytes(), 0u);
    }
}

TEST(PdfReader, PagesOfBothPathsComeThroughABudgetOfLessThanTwoPagesInTurn) {
    // JBIG2 pages reserve jbig2dec's ceiling (over 16 MiB) and rendered ones
    // Poppler's bitmaps (over 8 MiB): under 20 MiB no two of them fit at
    // once, and three workers still deliver every page in order.
    TempFolder folder;
    const std::vector<ImageCase> cases = ImageCases(kWidth, kHeight);
    PdfSampleDocument document;
    for (int i = 0; i < 24; ++i) {
        // Three codecs take turns, and every fourth page is drawn text instead. As 3 and 4 share
        // no factor, the drawn pages 4, 8 and 12 replace one image of each codec.
        const char* name = i % 3 == 0 ? "jbig2-generic-mmr" : i % 3 == 1 ? "flate-then-dct-gray" : "jpx-rgb-jp2";
        for (const ImageCase& c : cases)
            if (c.name == name) document.pages.push_back(ScannedDocument(c.image, kDpi).pages[0]);
        if (i % 4 == 3) document.pages.back().content = "BT /F1 10 Tf 5 10 Td (Drawn) Tj ET\n";
    }
    const std::string path = Write(folder, "budget", document);
    PageSource source({path}, DecodeLimits{}, 3, std::uint64_t{20} << 20);
    PageSource::Item item;
    std::uint32_t expected = 1;
    while (source.Next(&item)) {
        SCOPED_TRACE(item.id.number);
        // Page numbers start at 1 and must rise by one, whichever worker finishes first.
        EXPECT_EQ(item.id.number, expected++);
        ASSERT_NE(item.page.record, nullptr) << item.page.status.message();
        EXPECT_EQ(item.page.source, item.id.number % 4 == 0 ? PixelSource::Rendered : PixelSource::Image);
        EXPECT_GE(item.page.reservation.Bytes(), std::uint64_t{item.page.record->stride} * item.page.record->height);
    }
    // 24 pages leave the counter at 25; a smaller value means that the source ended early.
    EXPECT_EQ(expected, 25u);
}

TEST(PdfReader, TheListedPixelBytesAreThePagesLargestImagesAtTheirDepths) {
    TempFolder folder;
    const std::vector<ImageCase> cases = ImageCases(kWidth, kHeight);
    auto image = [&](const std::string& name) {
        for (const ImageCase& c : cases)
            if (c.name == name) return c.image;
        // A lambda that returns a value cannot use the fatal assertions, which return nothing, so
        // the failure is recorded and an empty image returned.
        ADD_FAILURE() << "no image case " << name;
        return PdfSampleImage{};
    };
    auto listed = [&](const std::string& name, const PdfSampleDocument& document) {
        OpenResult opened = OpenScanFile(Write(folder, name, document), DecodeLimits{});
        EXPECT_NE(opened.file, nullptr) << opened.status.message();
        // The largest 64-bit value stands for a failed open, so it cannot be mistaken for a listed
        // size, 0 included.
        return opened.file == nullptr ? ~std::uint64_t{0} : opened.file->ListedPixelBytes();
    };
    const std::uint64_t pixels = std::uint64_t{kWidth} * kHeight;
    // Rows are rounded up to whole bytes: 4-bit gray takes (96 * 4 + 7) / 8 = 48 bytes a row and
    // 3072 in all, two-level images 12 a row and 768 in all.
    const struct {
        const char* name;
        std::uint64_t bytes;
    } singles[] = {{"raw-gray8", pixels},
                   {"lzw-rgb8", 3 * pixels},
                   {"flate-cmyk8", 4 * pixels},
                   {"flate-gray4", (kWidth * 4 + 7) / 8 * std::uint64_t{kHeight}},
                   {"flate-bw", (kWidth + 7) / 8 * std::uint64_t{kHeight}},
                   {"image-mask", (kWidth + 7) / 8 * std::uint64_t{kHeight}}};
    for (const auto& c : singles) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(c.name, ScannedDocument(image(c.name), kDpi)), c.bytes);
    }
    // Two pages are summed; a page of two images counts its largest.
    PdfSampleDocument two = ScannedDocument(image("raw-gray8"), kDpi);
    two.pages.push_back(ScannedDocument(image("lzw-rgb8"), kDpi).pages[0]);
    // 6144 bytes of gray and 18432 of RGB make 24576, four times the pixel count.
    EXPECT_EQ(listed("two-pages", two), 4 * pixels);
    PdfSampleDocument both = ScannedDocument(image("raw-gray8"), kDpi);
    both.pages[0].images.push_back(image("lzw-rgb8"));
    EXPECT_EQ(listed("two-images", both), 3 * pixels);
    // A page without an image is drawn at a size not known yet: not counted.
    PdfSampleDocument drawn = two;
    drawn.pages[1].images.clear();
    drawn.pages[1].content = "BT /F1 12 Tf 5 10 Td (Hello) Tj ET\n";
    // The 0 is for the whole document: page 1 still has its gray image of 6144 bytes, but one page
    // without an image brings the sum to 0.
    EXPECT_EQ(listed("drawn", drawn), 0u);
}
