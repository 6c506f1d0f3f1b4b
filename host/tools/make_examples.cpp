// make_examples: writes the sample scans of examples/ (all at 150 dpi, made
// from fixed seeds, so every run writes the same pixels):
//   letter-bw-g4.tif        4 pages, 1-bit CCITT G4: text, text, blank with dust, short text
//   memo-gray-noisy.png     8-bit gray A5 memo on grainy, unevenly lit paper
//   blank-gray-noisy.png    8-bit gray A5 blank page: grain, dust, a faint fold, an edge shadow
//   flyer-color-duplex.tif  2 pages, RGB JPEG-in-TIFF A5: a colour front, its blank back
//                           showing the front through the paper
//   scan-letter.pdf         a scanned PDF of 3 A4 pages, each one G4 image with an invisible
//                           OCR text layer: a letter, a blank page with dust, a short page
//   stapled-blank.tif       1-bit CCITT G4 A4: a blank sheet with dust and a staple in its top
//                           left corner (content, but uncertain: one mark in an outermost tile)
// Usage: make_examples FOLDER
#include "host/tools/page_painter.h"
#include "host/tools/pdf_sample_writer.h"
#include "host/tools/sample_writers.h"

#include <tiffio.h>

#include <cstdio>
#include <random>

namespace {

constexpr std::uint32_t kDpi = 150;
constexpr std::uint32_t kA4Width = 1240, kA4Height = 1754;
constexpr std::uint32_t kA5Width = 874, kA5Height = 1240;
constexpr RgbColour kWhite{255, 255, 255};
constexpr RgbColour kBlack{0, 0, 0};

TiffPage G4Page(const Canvas& canvas) {
    TiffPage page;
    page.image = canvas.Bilevel(kDpi, 128);
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = COMPRESSION_CCITTFAX4;
    return page;
}

// An A4 letter page of text; heading only on the first.
Canvas LetterPage(std::mt19937& random, bool heading, int lines) {
    Canvas page(kA4Width, kA4Height, kWhite);
    std::int64_t y = 150;
    if (heading) {
        page.DrawText(150, y, "ACME OFFICE SUPPLIES", 5, kBlack);
        page.DrawText(150, y + 60, "12 HIGH STREET - 4021 RIVERTON", 2, kBlack);
        page.FillRect(150, y + 95, 940, 3, kBlack);
        y += 140;
    }
    page.DrawText(150, y, SampleText(random, lines, 76), 2, kBlack);
    page.AddDust(random, 12, 2, kBlack);
    return page;
}

Canvas BlankLetterPage(std::mt19937& random) {
    Canvas page(kA4Width, kA4Height, kWhite);
    page.AddDust(random, 30, 2, kBlack);
    page.FillRect(0, 0, 14, kA4Height, kBlack);  // the scanner lid's shadow, inside the margin band
    return page;
}

Canvas MemoPage(std::mt19937& random) {
    Canvas page(kA5Width, kA5Height, RgbColour{238, 238, 238});
    page.DrawText(110, 110, "MEMO", 4, RgbColour{50, 50, 50});
    page.DrawText(110, 170, "TO: ALL STAFF\nRE: OFFICE MOVE", 2, RgbColour{60, 60, 60});
    page.DrawText(110, 250, SampleText(random, 28, 52), 2, RgbColour{70, 70, 70});
    page.AddShading(10);
    page.AddPaperGrain(random, 0.08, 6);
    page.AddDust(random, 20, 2, RgbColour{110, 110, 110});
    return page;
}

Canvas BlankGrayPage(std::mt19937& random) {
    Canvas page(kA5Width, kA5Height, RgbColour{240, 240, 240});
    page.FillRect(0, 600, kA5Width, 2, RgbColour{226, 226, 226});  // a fold, fainter than any ink
    page.AddShading(12);
    page.AddPaperGrain(random, 0.1, 6);
    page.AddDust(random, 30, 2, RgbColour{90, 90, 90});
    page.FillRect(0, 0, 15, kA5Height, RgbColour{120, 120, 120});  // edge shadow, inside the margin band
    return page;
}

// A staple: a short dark bar, within the detector's first tile at 150 dpi
// (columns 37..70, rows 37..71).
Canvas StapledBlankPage(std::mt19937& random) {
    Canvas page(kA4Width, kA4Height, kWhite);
    page.AddDust(random, 20, 2, kBlack);
    page.FillRect(42, 50, 24, 4, RgbColour{40, 40, 40});
    return page;
}

Canvas FlyerFront(std::mt19937& random) {
    Canvas page(kA5Width, kA5Height, RgbColour{250, 248, 240});
    page.FillRect(0, 0, kA5Width, 200, RgbColour{30, 70, 160});
    page.DrawText(90, 70, "SUMMER SALE", 8, RgbColour{255, 230, 60});
    page.FillCircle(437, 520, 170, RgbColour{210, 40, 40});
    page.DrawText(300, 500, "-30 PERCENT", 3, kWhite);
    page.DrawText(90, 760, SampleText(random, 14, 55), 2, RgbColour{20, 110, 40});
    page.AddPaperGrain(random, 0.05, 5);
    return page;
}

Canvas FlyerBack(std::mt19937& random, const Canvas& front) {
    Canvas page(kA5Width, kA5Height, RgbColour{248, 246, 238});
    page.AddShowThrough(front, 0.07);
    page.AddPaperGrain(random, 0.05, 5);
    return page;
}

// A scanned PDF page: the page's G4 image over an A4 page, and the words
// an OCR program would have found, in invisible text.
PdfSamplePage ScannedPdfPage(const Canvas& canvas, const std::string& words) {
    const SampleImage bilevel = canvas.Bilevel(kDpi, 128);
    PdfSampleImage image;
    image.data = EncodeFax(bilevel, -1);
    image.filter = "/CCITTFaxDecode";
    image.decodeParms = "<< /K -1 /Columns " + std::to_string(bilevel.width) + " /Rows " +
                        std::to_string(bilevel.height) + " >>";
    image.colourSpace = "/DeviceGray";
    image.width = bilevel.width;
    image.height = bilevel.height;
    image.bits = 1;
    PdfSamplePage page;
    page.widthPoints = bilevel.width * 72.0 / kDpi;
    page.heightPoints = bilevel.height * 72.0 / kDpi;
    page.images.push_back(image);
    page.content = ScannedPageContent(page.widthPoints, page.heightPoints);
    if (!words.empty()) page.content += "BT 3 Tr /F1 12 Tf 72 760 Td (" + words + ") Tj ET\n";
    return page;
}

bool Report(bool written, const std::string& path, const std::string& error) {
    if (written)
        std::printf("wrote %s\n", path.c_str());
    else
        std::fprintf(stderr, "make_examples: %s: %s\n", path.c_str(), error.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_examples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::mt19937 random(150);
    std::string error;
    bool ok = true;

    std::vector<TiffPage> letter;
    letter.push_back(G4Page(LetterPage(random, true, 40)));
    letter.push_back(G4Page(LetterPage(random, false, 55)));
    letter.push_back(G4Page(BlankLetterPage(random)));
    letter.push_back(G4Page(LetterPage(random, false, 6)));
    std::string path = folder + "/letter-bw-g4.tif";
    ok = Report(WriteTiff(path, letter, &error), path, error) && ok;

    path = folder + "/memo-gray-noisy.png";
    ok = Report(WritePng(path, MemoPage(random).Gray(kDpi), PngLayout{}, &error), path, error) && ok;
    path = folder + "/blank-gray-noisy.png";
    ok = Report(WritePng(path, BlankGrayPage(random).Gray(kDpi), PngLayout{}, &error), path, error) && ok;

    const Canvas front = FlyerFront(random);
    std::vector<TiffPage> flyer(2);
    flyer[0].image = front.Rgb(kDpi);
    flyer[1].image = FlyerBack(random, front).Rgb(kDpi);
    for (TiffPage& page : flyer) {
        page.photometric = PHOTOMETRIC_RGB;
        page.compression = COMPRESSION_JPEG;
        page.jpegQuality = 80;
    }
    path = folder + "/flyer-color-duplex.tif";
    ok = Report(WriteTiff(path, flyer, &error), path, error) && ok;

    std::mt19937 pdfRandom(72);  // its own seed: the files above stay as they were
    PdfSampleDocument scan;
    scan.title = "Scanned letter";
    scan.pages.push_back(ScannedPdfPage(LetterPage(pdfRandom, true, 30), "ACME OFFICE SUPPLIES"));
    scan.pages.push_back(ScannedPdfPage(BlankLetterPage(pdfRandom), ""));
    scan.pages.push_back(ScannedPdfPage(LetterPage(pdfRandom, false, 5), "KIND REGARDS"));
    scan.outline = {{"Letter", 0, -1, ""}, {"Last page", 2, -1, ""}};
    path = folder + "/scan-letter.pdf";
    ok = Report(WriteSamplePdf(path, scan, &error), path, error) && ok;

    std::mt19937 stapleRandom(31);  // its own seed too
    path = folder + "/stapled-blank.tif";
    ok = Report(WriteTiff(path, {G4Page(StapledBlankPage(stapleRandom))}, &error), path, error) && ok;
    return ok ? 0 : 1;
}
