// blankpage end to end with PDF: a scanned PDF judged page by page with the
// source of each verdict, its pages written to PDF outputs as they are
// (stream bytes, page count, outline, links, qpdf --check) or to TIFF from
// their records; TIFF, PNG and JPEG pages written to PDF at their own
// resolution without re-encoding where PDF has the codec; unreadable pages
// withholding PDF outputs; the notice of a repaired file; an output the
// device cannot hold.
#include "fixtures/pdf_fixtures.h"
#include "fixtures/variant_catalog.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"
#include "pdf_readback.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <tiffio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <sys/resource.h>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

using Json = nlohmann::json;

// Pages large enough for the detector's quarter-inch tiles.
constexpr std::uint32_t kWidth = 600, kHeight = 780, kDpi = 150;

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa". The tests need a number here, not just presence, to show that a notice is
// printed once.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each line must be a JSON document of its own. Json::parse throws on anything else, an empty line
// included, so stray text among the records fails the test.
std::vector<Json> Records(const std::string& out) {
    std::vector<Json> records;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) records.push_back(Json::parse(line));
    return records;
}

// Builds the whole table at kWidth x kHeight on each call and returns a copy of the entry, since
// the table ends with the loop. An unknown name marks the test as failed but does not stop it: the
// caller goes on with an empty case.
ImageCase Case(const std::string& name) {
    for (ImageCase& c : ImageCases(kWidth, kHeight))
        if (c.name == name) return c;
    ADD_FAILURE() << "no image case " << name;
    return {};
}

// Takes the single page out of a one-page document, so that tests can put several such pages into
// a document of their own.
PdfSamplePage ScannedPage(const PdfSampleImage& image, const std::string& extraContent = "") {
    return ScannedDocument(image, kDpi, extraContent).pages[0];
}

// A page that is no scanned image: the renderer draws it.
PdfSamplePage DrawnPage(const std::string& content) {
    // PDF sizes are in points, 72 to the inch: 600 pixels at 150 dpi are 600 * 72 / 150 = 288
    // points and 780 pixels are 374.4, the size of a scanned page of kWidth x kHeight.
    PdfSamplePage page;
    page.widthPoints = kWidth * 72.0 / kDpi;
    page.heightPoints = kHeight * 72.0 / kDpi;
    page.content = content;
    return page;
}

// "3 Tr" selects the text rendering mode that neither fills nor strokes, so the layer adds text
// operators to a page without changing a pixel. A blank scan that carries it must still be judged
// blank, and its verdict must still come from the image.
const char* const kOcrLayer = "BT 3 Tr /F1 9 Tf 20 20 Td (invisible recognised text) Tj ET\n";

// The caller supplies the QPDF because the handles returned belong to it. It has to stay alive,
// and not be given another file, for as long as they are used.
std::vector<QPDFObjectHandle> PagesOf(QPDF& pdf, const std::string& path) {
    pdf.processFile(path.c_str());
    return pdf.getAllPages();
}

// The same page: format, size, resolution and the colour of every pixel
// (through the palette, which a TIFF output fills up to 2^bits entries).
bool SameRecord(const BitmapData& a, const BitmapData& b, std::string* why) {
    // The sizes must agree before any pixel is compared: the loops below run over a's width and
    // height and would read outside a smaller b.
    if (a.format != b.format || a.width != b.width || a.height != b.height || a.resolution != b.resolution) {
        *why = "format " + std::to_string(a.format) + "/" + std::to_string(b.format) + ", " + std::to_string(a.width) +
               " x " + std::to_string(a.height) + " / " + std::to_string(b.width) + " x " + std::to_string(b.height) +
               ", " + std::to_string(a.resolution) + "/" + std::to_string(b.resolution) + " dpi";
        return false;
    }
    // Compares colours, not stored palette indexes, and stops at the first difference, so why
    // names one pixel. It is left untouched when the records are equal.
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            if (a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) ||
                a.GetBlue(x, y) != b.GetBlue(x, y)) {
                *why = "pixel " + std::to_string(x) + "," + std::to_string(y);
                return false;
            }
    return true;
}

// Every page of a file as the host decodes it.
std::vector<PageRecord> DecodeAll(const std::string& path) {
    // A page that cannot be read fails the test but still takes its place in the list as a null
    // record, so index i stays page i + 1. A file that cannot be opened gives an empty list, which
    // the callers' size checks then catch.
    std::vector<PageRecord> pages;
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    EXPECT_NE(opened.file, nullptr) << path << ": " << opened.status.message();
    if (opened.file == nullptr) return pages;
    for (std::uint32_t i = 0; i < opened.file->PageCount(); ++i) {
        PageResult page = opened.file->ReadPage(i);
        EXPECT_NE(page.record, nullptr) << path << " page " << i + 1 << ": " << page.status.message();
        pages.push_back(std::move(page.record));
    }
    return pages;
}

// Six pages: scanned (G4 with a text layer and links, blank G4, DCT, JBIG2)
// and drawn (text, nothing), with an outline and named destinations.
PdfSampleDocument MixedScan() {
    PdfSampleDocument document;
    document.pages = {ScannedPage(Case("ccitt-g4").image, kOcrLayer),
                      ScannedPage(WhiteFaxImage(kWidth, kHeight), kOcrLayer),
                      ScannedPage(Case("dct-gray").image),
                      DrawnPage("BT /F1 28 Tf 30 250 Td (A page of born-digital text) Tj ET\n"),
                      DrawnPage(""),
                      ScannedPage(Case("jbig2-generic-mmr").image)};
    // Page numbers count from 0 here: the first page links to the second and third, the third back
    // to the first. When the blank second page is removed, one of the first page's two links loses
    // its target and the other must follow its page to a new place.
    document.pages[0].linksTo = {1, 2};
    document.pages[2].linksTo = {0};
    document.title = "Mixed scan";
    // Not in order: a name tree as sloppy producers write it, which readers search whole.
    document.namedDests = {{"first", 0}, {"blank", 1}, {"third", 2}};
    // The second number is the page, from 0, and the third the index of the parent entry in this
    // list, -1 for none: "Three" lies under entry 2, "Part". The last two entries have no page
    // number and reach their page through a named destination.
    document.outline = {{"One", 0, -1, ""},
                        {"Blank", 1, -1, ""},
                        {"Part", 1, -1, ""},
                        {"Three", 2, 2, ""},
                        {"Named blank", -1, -1, "blank"},
                        {"Named third", -1, -1, "third"}};
    return document;
}

}  // namespace

// One run splits the six pages of MixedScan over two outputs. The verdicts are checked first, then
// each output page against its input page, then what refers to pages: links, outline and named
// destinations.
TEST(PdfOutput, AScannedPdfIsJudgedAndItsPagesWrittenAsTheyAre) {
    TempFolder folder;
    const std::string input = PdfFile(folder, "scan.pdf", MixedScan());
    const std::string clean = folder.Path("clean.pdf"), blanks = folder.Path("blanks.pdf");
    const RunResult run = RunBlankpage({"--quiet", "--json", "--remove-blank", clean, "--blank-pages", blanks, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> records = Records(run.out);
    ASSERT_EQ(records.size(), 6u) << run.out;
    // Expected verdicts by page. Page 2 is white under its invisible text and page 5 has no
    // content at all; the other four must be kept.
    const bool blank[] = {false, true, false, false, true, false};
    const char* source[] = {"image", "image", "image", "rendered", "rendered", "image"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(records[i]["page"], i + 1);
        EXPECT_EQ(records[i]["blank"], blank[i]) << records[i];
        EXPECT_EQ(records[i]["source"], source[i]) << records[i];
        EXPECT_FALSE(records[i].contains("file_notice"));
    }
    EXPECT_EQ(records[3]["resolution"], 300);   // drawn at the rendering resolution
    EXPECT_EQ(records[0]["resolution"], kDpi);  // the image's own
    EXPECT_TRUE(Contains(run.err, "removed 2 blank pages: " + input + " page 2, " + input + " page 5")) << run.err;
    EXPECT_TRUE(QpdfCheckPasses(clean));
    EXPECT_TRUE(QpdfCheckPasses(blanks));

    // Object numbers mean something only within one document. Pages of different files are
    // therefore compared by their stored bytes, and getObjGen is used only between objects of the
    // same output.
    QPDF in, out, removed;
    std::vector<QPDFObjectHandle> inPages = PagesOf(in, input), outPages = PagesOf(out, clean),
                                  blankPages = PagesOf(removed, blanks);
    // Indexes of the input pages in the order they must appear in each output. kept[1] is 2, so
    // the second page of the clean file is the input's page 3.
    const std::vector<std::size_t> kept = {0, 2, 3, 5}, left = {1, 4};
    ASSERT_EQ(outPages.size(), kept.size());
    ASSERT_EQ(blankPages.size(), left.size());
    // Drawn pages have no /Im0. For them both sides must agree that there is no image, and the
    // comparison ends after the content stream.
    auto samePage = [&](QPDFObjectHandle copy, QPDFObjectHandle original) {
        EXPECT_EQ(RawStream(copy.getKey("/Contents")), RawStream(original.getKey("/Contents")));
        QPDFObjectHandle image = PageImage(original);
        EXPECT_EQ(PageImage(copy).isStream(), image.isStream());
        if (!image.isStream()) return;
        EXPECT_EQ(RawStream(PageImage(copy)), RawStream(image));  // byte for byte, nothing decoded again
        // Equal bytes are not enough: under another filter the same stream would decode to
        // something else or not at all.
        EXPECT_EQ(PageImage(copy).getDict().getKey("/Filter").unparse(), image.getDict().getKey("/Filter").unparse());
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("kept " + std::to_string(kept[i] + 1));
        samePage(outPages[i], inPages[kept[i]]);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE("removed " + std::to_string(left[i] + 1));
        samePage(blankPages[i], inPages[left[i]]);
    }
    // The first page's link to the blank page is gone, its link to page 3 leads to page 3's copy.
    QPDFObjectHandle annots = outPages[0].getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.getArrayNItems(), 1);
    // The first element of an explicit destination is the page object itself. It must be the page
    // in this output, not a further copy brought along with the link, or a viewer could not jump
    // to it.
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Dest").getArrayItem(0).getObjGen(), outPages[1].getObjGen());
    // "Blank" and "Named blank" go with the page they lead to. "Part" leads to the same removed
    // page but stays, because its child "Three" leads to a page that is kept.
    EXPECT_EQ(OutlineTitles(out), (std::set<std::string>{"One", "Part", "Part/Three", "Named third"}));
    QPDFOutlineDocumentHelper names(out);
    EXPECT_TRUE(names.resolveNamedDest(QPDFObjectHandle::newString("blank")).isNull());
    // "blank" must no longer resolve, while "third" must lead to the page's new place, second
    // instead of third.
    EXPECT_EQ(names.resolveNamedDest(QPDFObjectHandle::newString("third")).getArrayItem(0).getObjGen(),
              outPages[1].getObjGen());
    EXPECT_EQ(out.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Mixed scan");

    // The same file named twice: every kept page twice, each copy its own object.
    const std::string twice = folder.Path("twice.pdf");
    const RunResult again = RunBlankpage({"--quiet", "--remove-blank", twice, input, input});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(QpdfCheckPasses(twice));
    QPDF doubled;
    std::vector<QPDFObjectHandle> doubledPages = PagesOf(doubled, twice);
    ASSERT_EQ(doubledPages.size(), 2 * kept.size());
    // Each naming of the file adds four pages, so indexes 0 to 3 come from the first and 4 to 7
    // from the second. Pages 0 and 4 are both the input's first page: different image objects with
    // the same bytes.
    EXPECT_NE(PageImage(doubledPages[0]).getObjGen(), PageImage(doubledPages[4]).getObjGen());
    EXPECT_EQ(RawStream(PageImage(doubledPages[0])), RawStream(PageImage(inPages[0])));
    EXPECT_EQ(RawStream(PageImage(doubledPages[4])), RawStream(PageImage(inPages[0])));
}

// Writes one page in each variant of the catalog, gives all the files to a single run, and decodes
// the PDF outputs to compare each page with its input file. The expected filter depends on the
// file kind and the pixel format.
TEST(PdfOutput, ImageFilesBecomePdfPagesAtTheirOwnResolutionWithoutReencoding) {
    TempFolder folder;
    std::vector<std::string> inputs;
    std::vector<const Variant*> variants;
    std::uint32_t seed = 1;
    for (const Variant& variant : Variants()) {
        const std::string path = folder.Path(variant.name + variant.Extension());
        std::string error;
        // Odd sizes: rows that end inside a byte, and no two pages alike.
        SampleImage page = RandomPage(variant, 61 + seed % 5, 37 + seed % 3, seed);
        // A different resolution for each page, so that a fixed default or two swapped pages would
        // show. The first variant, seed 1, is 62 x 38 pixels at 101 dpi, the second 63 x 39 at
        // 102.
        page.resolution = 100 + seed;
        ASSERT_TRUE(WriteVariant(variant, {page}, path, &error)) << variant.name << ": " << error;
        inputs.push_back(path);
        variants.push_back(&variant);
        ++seed;
    }
    const std::string kept = folder.Path("kept.pdf"), blank = folder.Path("blank.pdf");
    std::vector<std::string> arguments = {"--quiet", "--json", "--remove-blank", kept, "--blank-pages", blank};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const RunResult run = RunBlankpage(arguments);
    // The records are read before the exit code is checked, because the code to expect depends on
    // whether any of the pages was judged blank.
    const std::vector<Json> records = Records(run.out);
    ASSERT_EQ(records.size(), inputs.size());
    // Random pages are mostly content: with no blank page, blank.pdf is not written (3, nothing to write).
    const bool someBlank =
        std::any_of(records.begin(), records.end(), [](const Json& record) { return record["blank"].get<bool>(); });
    ASSERT_EQ(run.exitCode, someBlank ? 0 : 3) << run.err;
    // Where each input page went: its output and its place there.
    std::map<bool, std::vector<std::size_t>> placed;
    // Lists the inputs by verdict in the order given, which is also their order in the output:
    // page k of an output is input pages[k]. A verdict that no page received has no entry, so an
    // output that was not written is not opened.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["source"], "image");
        placed[records[i]["blank"].get<bool>()].push_back(i);
    }
    for (const auto& [isBlank, pages] : placed) {
        const std::string output = isBlank ? blank : kept;
        SCOPED_TRACE(output);
        EXPECT_TRUE(QpdfCheckPasses(output));
        QPDF pdf;
        std::vector<QPDFObjectHandle> outPages = PagesOf(pdf, output);
        ASSERT_EQ(outPages.size(), pages.size());
        const std::vector<PageRecord> back = DecodeAll(output);
        ASSERT_EQ(back.size(), pages.size());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const std::size_t i = pages[k];
            const Variant& variant = *variants[i];
            SCOPED_TRACE(variant.name);
            const std::vector<PageRecord> original = DecodeAll(inputs[i]);
            ASSERT_EQ(original.size(), 1u);
            ASSERT_NE(back[k], nullptr);
            std::string why;
            EXPECT_TRUE(SameRecord(*back[k], *original[0], &why)) << why;
            const std::string filter = PageImage(outPages[k]).getDict().getKey("/Filter").unparse();
            // The file kind is asked first: a JPEG goes in whole whatever its pixel format. Only
            // for the other files does the format decide, CCITT for 1-bit pages and Flate for the
            // rest.
            if (variant.kind == FileKind::Jpeg) {
                EXPECT_EQ(filter, "/DCTDecode");
                EXPECT_EQ(RawStream(PageImage(outPages[k])), ReadWholeFile(inputs[i]));  // the file's own bytes
            } else if (original[0]->format == kFormatBlackWhite) {
                EXPECT_EQ(filter, "/CCITTFaxDecode");
            } else {
                EXPECT_EQ(filter, "/FlateDecode");
            }
        }
    }
}

TEST(PdfOutput, PdfPagesWrittenToTiffAreTheirDecodedPagesLosslessly) {
    TempFolder folder;
    PdfSampleDocument document;
    for (const char* name :
         {"ccitt-g4", "raw-gray8", "flate-indexed-rgb2", "lzw-rgb8", "dct-rgb", "jpx-gray-codestream"})
        document.pages.push_back(ScannedPage(Case(name).image, kOcrLayer));
    document.pages.push_back(DrawnPage("BT /F1 28 Tf 30 250 Td (Drawn text) Tj ET\n"));
    const std::string input = PdfFile(folder, "scan.pdf", document);
    const std::string kept = folder.Path("kept.tif");
    const RunResult run = RunBlankpage({"--quiet", "--remove-blank", kept, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // None of the seven pages is blank, so the TIFF must hold them all and page i of the output is
    // page i of the input.
    EXPECT_TRUE(Contains(run.err, "no blank page removed")) << run.err;
    const std::vector<PageRecord> original = DecodeAll(input), written = DecodeAll(kept);
    ASSERT_EQ(written.size(), document.pages.size());
    ASSERT_EQ(original.size(), written.size());
    // The decoded records do not tell how a page was stored, so libtiff is asked for each
    // directory's compression.
    TIFF* tif = TIFFOpen(kept.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i + 1);
        std::string why;
        EXPECT_TRUE(SameRecord(*written[i], *original[i], &why)) << why;
        // SameRecord would accept a reordered palette as long as the pixels' colours agree. Here
        // the entries must also keep their places; only the original's entries are compared, since
        // the output may have more.
        if (original[i]->format == kFormatIndexed) {
            for (std::uint32_t e = 0; e < original[i]->palette.count; ++e)
                EXPECT_EQ(*written[i]->palette.Entry(e), *original[i]->palette.Entry(e));
        }
        // Directories count from 0 like the records. The call returns 1 on success, and without it
        // the tag would be read from the directory selected before.
        ASSERT_EQ(TIFFSetDirectory(tif, static_cast<tdir_t>(i)), 1);
        std::uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        // Both codecs are lossless, which the exact pixel comparison above relies on.
        EXPECT_EQ(compression,
                  original[i]->format == kFormatBlackWhite ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    }
    TIFFClose(tif);
}

TEST(PdfOutput, AnUnreadablePageWithholdsThePdfOutputsUnlessSkipped) {
    TempFolder folder;
    PdfSampleImage cut = Case("ccitt-g4").image;
    cut.data.resize(cut.data.size() / 2);  // the image stream ends early
    PdfSampleDocument document;
    // A content page, an unreadable one and a blank one, so that each output has exactly one page
    // to hold once page 2 is skipped.
    document.pages = {ScannedPage(Case("ccitt-g4").image), ScannedPage(cut),
                      ScannedPage(WhiteFaxImage(kWidth, kHeight))};
    const std::string input = PdfFile(folder, "scan.pdf", document);
    const std::string clean = folder.Path("clean.pdf"), blanks = folder.Path("blanks.pdf");
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "--skip-unreadable" : "withheld");
        std::vector<std::string> arguments = {"--quiet", "--json", "--remove-blank", clean, "--blank-pages",
                                              blanks,    input};
        if (skip) arguments.push_back("--skip-unreadable");
        const RunResult run = RunBlankpage(arguments);
        // The exit code is 1 in both rounds: --skip-unreadable lets the outputs be written but
        // does not turn the run into a success.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "in no output, 1 page that could not be read: " + input + " page 2")) << run.err;
        const std::vector<Json> records = Records(run.out);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_TRUE(records[1].contains("error"));
        // The default is true, so a record without the field fails the check as well.
        EXPECT_EQ(records[1].value("in_output", true), false);
        EXPECT_EQ(std::filesystem::exists(clean), skip);
        EXPECT_EQ(std::filesystem::exists(blanks), skip);
        if (skip) {
            QPDF a, b;
            EXPECT_EQ(PagesOf(a, clean).size(), 1u);
            EXPECT_EQ(PagesOf(b, blanks).size(), 1u);
            EXPECT_TRUE(QpdfCheckPasses(clean));
        } else {
            EXPECT_TRUE(Contains(run.err, clean + " not written")) << run.err;
            EXPECT_TRUE(Contains(run.err, blanks + " not written")) << run.err;
        }
        // Nothing else is left in the folder: no temporary file.
        std::vector<std::string> expected = {"scan.pdf"};
        // The names are in alphabetical order because the two lists are compared place by place.
        if (skip) expected = {"blanks.pdf", "clean.pdf", "scan.pdf"};
        EXPECT_EQ(FilesIn(folder.Path()), expected);
        // Both rounds use the same names, so the files must be gone before the next one. Removing
        // a file that does not exist is no error, which covers the round that wrote nothing.
        std::filesystem::remove(clean);
        std::filesystem::remove(blanks);
    }
}

// The script takes the pixels away after judging. A page from a PDF can still be copied out of its
// file, while a page from a PNG needs its image to be written and ends up in no output.
TEST(PdfOutput, APdfPageNeedsNoImageForAPdfOutputButOtherPagesDo) {
    TempFolder folder;
    PdfSampleDocument document;
    document.pages = {ScannedPage(Case("ccitt-g4").image)};
    const std::string pdf = PdfFile(folder, "scan.pdf", document);
    const Variant& variant = FindVariant("png-gray8");
    const std::string png = folder.Path("page.png");
    std::string error;
    ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 240, 330, 120, true)}, png, &error)) << error;
    const std::string script = folder.Path("deleting.lua");
    // The verdict is taken before Delete and returned after it, so the page is still judged from
    // its pixels.
    WriteWholeFile(script, "function JudgePage(page) local blank = IsBlankPage(page.bitmap) page.bitmap:Delete() "
                           "return blank end\n");
    // From here to the end of the test this type hides the helper function Case, which is why the
    // document above is made first.
    struct Case {
        std::string input;
        int exitCode;
        bool written;
    };
    for (const Case& c : {Case{pdf, 0, true}, Case{png, 1, false}}) {
        SCOPED_TRACE(c.input);
        const std::string out = folder.Path("out.pdf");
        const RunResult run = RunBlankpage({"--quiet", "--json", "--script", script, "--remove-blank", out, c.input});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(std::filesystem::exists(out), c.written);
        const std::vector<Json> records = Records(run.out);
        ASSERT_EQ(records.size(), 1u);
        // The field is expected only on the page that was left out; a page that is written has
        // none.
        EXPECT_EQ(records[0].contains("in_output"), !c.written) << records[0];
        if (c.written) {
            QPDF written, original;
            EXPECT_EQ(RawStream(PageImage(PagesOf(written, out)[0])), RawStream(PageImage(PagesOf(original, pdf)[0])));
        } else {
            EXPECT_TRUE(Contains(run.err, "the engine script deleted the image of " + c.input + " page 1")) << run.err;
        }
        std::filesystem::remove(out);
    }
}

TEST(PdfOutput, ARepairedFileIsNamedOnceInTheSummaryAndOnItsFirstRecord) {
    TempFolder folder;
    PdfSampleDocument document;
    document.pages = {ScannedPage(Case("ccitt-g4").image), ScannedPage(WhiteFaxImage(kWidth, kHeight))};
    const std::string intact = PdfFile(folder, "intact.pdf", document);
    const std::string damaged = folder.Path("damaged.pdf");
    std::string bytes = ReadWholeFile(intact);
    // Searches from the end and replaces only the tail of the file. The page objects before it
    // stay intact, so the repair can find both pages again.
    const std::size_t xref = bytes.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");  // points nowhere
    WriteWholeFile(damaged, bytes);
    const std::string out = folder.Path("out.pdf");
    const std::string notice = "blankpage: " + damaged + ": the PDF file is damaged and was repaired to be read";
    // Both files have two pages, so records 0 and 1 belong to the damaged one and 2 and 3 to the
    // intact one.
    const RunResult json = RunBlankpage({"--quiet", "--json", "--remove-blank", out, damaged, intact});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(Count(json.err, notice), 1u) << json.err;
    EXPECT_FALSE(Contains(json.err, intact + ": the PDF file")) << json.err;
    const std::vector<Json> records = Records(json.out);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(Contains(records[0].value("file_notice", ""), "repaired")) << records[0];
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(records[i].contains("file_notice")) << records[i];
    EXPECT_EQ(records[0]["blank"], false);
    EXPECT_EQ(records[1]["blank"], true);
    EXPECT_TRUE(QpdfCheckPasses(out));
    QPDF written;
    // One content page from each file.
    EXPECT_EQ(PagesOf(written, out).size(), 2u);
    // Without --json and without outputs the notice must still appear, and apart from the
    // verdicts: out has to hold exactly the two verdict lines.
    const RunResult text = RunBlankpage({"--quiet", damaged});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(Count(text.err, notice), 1u) << text.err;
    EXPECT_EQ(text.out, damaged + ": page 1: content\n" + damaged + ": page 2: blank\n");
}

TEST(PdfOutput, CancellingWritesNoPdfOutput) {
    using namespace std::chrono_literals;
    TempFolder folder;
    // A long batch: a PDF page and a 300-dpi gray page, given many times.
    PdfSampleDocument document;
    document.pages = {ScannedPage(Case("ccitt-g4").image)};
    const std::string pdf = PdfFile(folder, "scan.pdf", document);
    const std::string png = folder.Path("page.png");
    const Variant& variant = FindVariant("png-gray8");
    std::string error;
    ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 2480, 3508, 300, false)}, png, &error)) << error;
    std::vector<std::string> arguments = {"--remove-blank", folder.Path("clean.pdf"), "--blank-pages",
                                          folder.Path("blank.pdf"), pdf};
    // Makes the batch long enough that it is still running when the signal arrives.
    for (int i = 0; i < 2000; ++i) arguments.push_back(png);
    Child child(arguments);
    // Waiting for the first verdict on a PNG puts the signal in the middle of the work, after
    // pages have been judged, and not in the start-up of the program.
    ASSERT_TRUE(child.WaitForOutput("page.png: page 1: blank", false, 20s));
    child.Signal(SIGINT);
    const RunResult run = child.Finish();
    // 128 + 2, the shell's convention for a process ended by SIGINT.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(Contains(run.err, "cancelled")) << run.err;
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"page.png", "scan.pdf"}));
}

// A PDF output that the device cannot hold (here a file size limit: writes
// past it fail with EFBIG) is reported in the user's words with the
// system's after them, the run ends with 1, and nothing is left in the
// folder, whether the pages are copied from a PDF or made from image files.
TEST(PdfOutput, AnOutputTheDeviceCannotHoldIsReportedAndLeavesNothing) {
    TempFolder folder;
    PdfSampleDocument document;
    for (const char* name : {"ccitt-g4", "dct-gray", "jbig2-generic-mmr", "dct-gray"})
        document.pages.push_back(ScannedPage(Case(name).image));
    const std::string pdf = PdfFile(folder, "scan.pdf", document);
    const Variant& variant = FindVariant("png-gray8");
    std::string error;
    std::vector<std::string> pngs;
    for (int i = 0; i < 3; ++i) {
        pngs.push_back(folder.Path("page" + std::to_string(i) + ".png"));
        ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, kWidth, kHeight, 11 + i)}, pngs.back(), &error))
            << error;
    }
    const std::vector<std::string> before = FilesIn(folder.Path());
    // 12 << 10 is 12,288 bytes.
    constexpr rlim_t kMostBytes = 12 << 10;
    for (const std::vector<std::string>& inputs : {std::vector<std::string>{pdf}, pngs}) {
        std::vector<std::string> arguments = {"--quiet", "--remove-blank", folder.Path("clean.pdf")};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        // Without the limit the file is larger than the limit.
        const RunResult whole = RunBlankpage(arguments);
        // The same arguments must succeed without the limit and give a file above it. Only then
        // does the failure further down show the effect of the limit and not of the inputs.
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        ASSERT_GT(std::filesystem::file_size(folder.Path("clean.pdf")), kMostBytes);
        std::filesystem::remove(folder.Path("clean.pdf"));

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again afterwards.
        const rlimit limit{kMostBytes, saved.rlim_max};
        // By default SIGXFSZ ends the process that writes past the limit. When it is ignored the
        // write fails with EFBIG instead, which is the error the program has to report.
        void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // ignored in the child too
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const RunResult run = RunBlankpage(arguments);
        // The limit also binds the test process itself, so it is lifted right after the run,
        // before the checks and the next round write anything.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        EXPECT_EQ(run.exitCode, 7) << run.err;  // an output that could not be written: a temporary failure
        EXPECT_TRUE(Contains(run.err, "clean.pdf: cannot write the PDF file: " + std::string(std::strerror(EFBIG))))
            << run.err;
        EXPECT_FALSE(Contains(run.err, "wrote")) << run.err;
        // The same listing as before the runs: neither a cut-off clean.pdf nor a temporary file is
        // left.
        EXPECT_EQ(FilesIn(folder.Path()), before);
    }
}
