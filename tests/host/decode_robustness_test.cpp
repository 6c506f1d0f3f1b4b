// The decoders under stress, in process: which warnings count as damage,
// the memory budget and its turns, pages of a multi-page TIFF read in any
// order and by another open through the page index, the paths that decode
// big strips row by row and the RGBA interface band by band (each against a
// plain reference, byte for byte), and files cut short while they are open.
#include "fixtures/hostile_files.h"
#include "fixtures/variant_catalog.h"
#include "host/batch/page_source.h"
#include "host/codec/decoder_warnings.h"
#include "host/decode/scan_file.h"
#include "host/decode/tiff_layout.h"
#include "host/page/memory_budget.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <cstdio>

#include <jpeglib.h>  // before jerror.h: the message codes depend on its version
#include <jerror.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::codec;
using namespace blankpage::decode;
using namespace blankpage::batch;

using namespace std::chrono_literals;

// These tests drive the decoding code directly and compare its results with expectations worked
// out separately. Tables of texts and codes pin how warnings are matched and judged, and hand-made
// threads pin how the memory budget grants its turns. The TIFF tests write a file into a temporary
// folder of their own, open it with OpenScanFile and take pages with ReadPage, where a null record
// together with a status message means that the page failed. Random data comes from fixed seeds,
// so a failing case can be repeated. Where a test cuts a file short, the file must be opened
// first, because the page count found at opening is what the later errors refer to.
TEST(DecoderWarnings, FormatsMatchWhatTheyCouldPrint) {
    struct Case {
        const char* text;
        const char* format;
        bool matches;
    };
    // The pairs that must not match fix the edges of the matcher. "2." fails because %02d needs at
    // least one digit, "Strip x" fails because %u takes digits only, and the trailing "!" fails
    // because the format has to cover the whole text, not just its beginning. On the other side %d
    // accepts the sign of -3, %02x accepts the letter in d9, %% stands for one percent sign and %s
    // takes whatever remains.
    const Case cases[] = {
        {"Corrupt JPEG data: 58 extraneous bytes before marker 0xd9",
         "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x", true},
        {"Corrupt JPEG data: bad Huffman code", "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x", false},
        {"Warning: unknown JFIF revision number 2.01", "Warning: unknown JFIF revision number %d.%02d", true},
        {"Warning: unknown JFIF revision number 2.", "Warning: unknown JFIF revision number %d.%02d", false},
        {"Unknown Adobe color transform code -3", "Unknown Adobe color transform code %d", true},
        {"100% done", "%d%% done", true},
        {"The JPEG strip/tile is encoded with progressive mode, whatever follows",
         "The JPEG strip/tile is encoded with progressive mode, %s", true},
        {"LZWDecode: Strip 12 not terminated with EOI code", "LZWDecode: Strip %u not terminated with EOI code", true},
        {"LZWDecode: Strip x not terminated with EOI code", "LZWDecode: Strip %u not terminated with EOI code", false},
        {"Old-style LZW codes, convert file!", "Old-style LZW codes, convert file", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesFormat(c.text, c.format), c.matches) << c.text << " / " << c.format;
}

TEST(DecoderWarnings, OnlyWarningsOfLostPixelsAreDamage) {
    // libjpeg by code: the harmless ones anywhere, extraneous bytes only before the image data.
    for (int code : {JWRN_JFIF_MAJOR, JWRN_ADOBE_XFORM, JWRN_BOGUS_ICC}) {
        EXPECT_FALSE(JpegWarningLosesPixels(code, false)) << code;
        EXPECT_FALSE(JpegWarningLosesPixels(code, true)) << code;
    }
    // The second argument tells whether image data has been reached. The same code changes its
    // answer with it: junk before the image data costs no pixels, while junk within it means that
    // some coded data was skipped.
    EXPECT_FALSE(JpegWarningLosesPixels(JWRN_EXTRANEOUS_DATA, false));
    EXPECT_TRUE(JpegWarningLosesPixels(JWRN_EXTRANEOUS_DATA, true));
    // These codes are asserted only for the image data; what they answer before it is left open
    // here.
    for (int code : {JWRN_JPEG_EOF, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE, JWRN_MUST_RESYNC, JWRN_BOGUS_PROGRESSION,
                     JWRN_NOT_SEQUENTIAL, JWRN_TOO_MUCH_DATA})
        EXPECT_TRUE(JpegWarningLosesPixels(code, true)) << code;

    // libtiff, as its warning handler receives them while pixels are decoded.
    struct Case {
        const char* module;
        const char* text;
        bool losesPixels;
    };
    // The module name alone does not decide, since JPEGLib appears with both answers. An unknown
    // module with an unknown text counts as damage, so a harmless warning has to be recognised by
    // its wording to be let through. The two JPEG size warnings differ in direction: 64x8 where
    // 64x16 was expected leaves 8 rows without data, while 64x16 where 64x8 was expected still
    // covers all the rows asked for.
    const Case cases[] = {
        {"Fax4Decode", "Premature EOF at line 10 of strip 0 (x 0)", true},
        {"Fax3Decode2D", "Premature EOL at line 0 of strip 0 (got 64, expected 128)", true},
        {"Fax3Decode1D", "Line length mismatch at line 3 of strip 0 (got 200, expected 128)", true},
        {"PackBitsDecode", "Discarding 8 bytes to avoid buffer overrun", true},
        {"PackBitsDecode", "Terminating PackBitsDecode due to lack of data.", true},
        {"JPEGPreDecode", "Improper JPEG strip/tile size, expected 64x16, got 64x8", true},
        {"JPEGLib", "Corrupt JPEG data: premature end of data segment", true},
        {"JPEGLib", "Corrupt JPEG data: 466 extraneous bytes before marker 0xd9", true},
        {"JPEGLib", "Application transferred too many scanlines", true},
        {"JBIG", "Only decoded 10 bytes, whereas 20 requested", true},
        {"SomeFutureCodec", "anything at all", true},
        {"JPEGLib", "Warning: unknown JFIF revision number 3.00", false},
        {"LibJpeg", "Corrupt JPEG data: bad ICC marker", false},
        {"LZWPreDecode", "Old-style LZW codes, convert file", false},
        {"LZWDecodeCompat", "LZWDecode: Strip 3 not terminated with EOI code", false},
        {"JPEGPreDecode", "JPEG strip size exceeds expected dimensions, expected 64x8, got 64x16", false},
        {"scan.tif", "Assuming 8-bit colormap", false},
        {"OJPEGSubsamplingCorrect", "Subsampling values [2,1] are not allowed in TIFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TiffWarningLosesPixels(c.module, c.text), c.losesPixels) << c.module << ": " << c.text;
}

TEST(MemoryBudget, ReservationsGiveBackWhatTheyHold) {
    MemoryBudget budget(1000);
    blankpage::page::Status error;
    MemoryReservation a, b;
    // The first argument is the turn. Turns are served in ascending order, so the calls in this
    // single-threaded test must use 0, 1, 2, 3 without a gap; a skipped number would block the
    // test for good.
    ASSERT_TRUE((error = budget.Reserve(0, 600, &a)).ok()) << error.message();
    EXPECT_EQ(budget.HeldBytes(), 600u);
    // A page can reserve its peak need first and keep only what its result takes: 600 - 250 = 350
    // bytes go back at once, while the reservation stays alive.
    a.ShrinkTo(250);
    EXPECT_EQ(a.Bytes(), 250u);
    EXPECT_EQ(budget.HeldBytes(), 250u);
    // 250 + 750 is exactly 1000, so a request that fills the budget to the last byte is granted.
    ASSERT_TRUE((error = budget.Reserve(1, 750, &b)).ok()) << error.message();
    EXPECT_EQ(budget.HeldBytes(), 1000u);
    // A move hands the bytes over without touching the total. The source must end up holding 0,
    // otherwise the same 750 bytes would be given back twice.
    MemoryReservation moved = std::move(b);
    EXPECT_EQ(b.Bytes(), 0u);
    EXPECT_EQ(budget.HeldBytes(), 1000u);
    moved = MemoryReservation();  // overwriting gives back
    EXPECT_EQ(budget.HeldBytes(), 250u);
    a.Release();
    EXPECT_EQ(budget.HeldBytes(), 0u);
    // More than the whole budget: refused at once, naming the option; the
    // turn ends so that later pages go on.
    MemoryReservation huge;
    // No amount of waiting could satisfy 1001 bytes from a budget of 1000, so this must return an
    // error instead of blocking, even though nothing is held at this point.
    EXPECT_FALSE((error = budget.Reserve(2, 1001, &huge)).ok());
    EXPECT_EQ(error.message(),
              "the page needs 1001 bytes of memory to be decoded, more than --max-memory allows (1000 bytes)");
    MemoryReservation next;
    // This call would never return if the refused turn 2 had not been ended by its own failure. It
    // also asks for the full 1000 bytes, which shows that the refusal left nothing held.
    EXPECT_TRUE((error = budget.Reserve(3, 1000, &next)).ok()) << error.message();
    EXPECT_EQ(MemoryText(3u << 20), "3.0 MiB");
    // The 64-bit operand is needed because 5 << 30 does not fit in 32 bits; half of 5 GiB is then
    // printed as 2.5 GiB.
    EXPECT_EQ(MemoryText((std::uint64_t{5} << 30) / 2), "2.5 GiB");
}

TEST(MemoryBudget, TurnsAreServedInOrderAndWaitsEndWhenMemoryComesBack) {
    // Declared ahead of the reservations and so destroyed after them, since a reservation gives
    // its bytes back to this budget.
    MemoryBudget budget(100);
    std::atomic<int> granted{0};
    MemoryReservation second;
    // Turn 1 waits for turn 0, though memory is free.
    std::thread later([&] {
        if (budget.Reserve(1, 10, &second).ok()) granted = 1;
    });
    // The pause gives the thread time to reach Reserve. A slow machine cannot make the check below
    // fail, because a thread that has not started has been granted nothing either.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(granted.load(), 0);
    // A turn that reserves nothing must still be ended, or the turns behind it would wait forever.
    budget.EndTurn(0);  // turn 0 needed no memory
    // The join comes before the check so that the result is final; if the turn were never passed
    // on, the test would hang here.
    later.join();
    EXPECT_EQ(granted.load(), 1);
    // Turn 2 takes 95; turn 3 needs 20 and waits until turn 2 gives back.
    MemoryReservation big;
    // The reservation of turn 1 is still alive with 10 bytes, so 10 + 90 fills the budget of 100
    // and leaves nothing for turn 3.
    ASSERT_TRUE(budget.Reserve(2, 90, &big).ok());
    MemoryReservation third;
    std::thread waiting([&] {
        if (budget.Reserve(3, 20, &third).ok()) granted = 3;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(granted.load(), 1);
    // Only 10 bytes remain held after this, so the 20 of turn 3 fit. The release has to wake the
    // waiting thread by itself, as no other call is made on the budget before the join.
    big.Release();
    waiting.join();
    EXPECT_EQ(granted.load(), 3);
    // Stop wakes a waiter with an error.
    MemoryReservation blocked;
    blankpage::page::Status stopError;
    // Turn 4 is never used, so turn 5 waits for its turn and not for memory: just 10 + 20 = 30 of
    // the 100 bytes are held. Stop therefore has to end this kind of wait as well.
    std::thread stopped([&] { stopError = budget.Reserve(5, 10, &blocked); });
    std::this_thread::sleep_for(20ms);
    budget.Stop();
    // The thread writes stopError without a lock, so it may be read only after the join.
    stopped.join();
    EXPECT_EQ(blocked.Bytes(), 0u);
    EXPECT_FALSE(stopError.ok());
}

TEST(PageSourceBudget, EveryPageComesThroughABudgetOfLessThanTwoPages) {
    // 10 pages of 400 x 400 gray (160 000 bytes each) and one of 2000 x 2000
    // under a budget of 250 000 bytes, with three workers: the big page is
    // an error naming --max-memory, the others arrive in order.
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> pages;
    for (int i = 0; i < 10; ++i) pages.push_back(PaperPage(variant, 400, 400, 100, i % 3 == 0));
    // Inserted at index 4, the big page is number 5, as items are numbered from 1. It needs 4 000
    // 000 bytes, far more than the whole budget.
    pages.insert(pages.begin() + 4, PaperPage(variant, 2000, 2000, 100, true));
    const std::string path = VariantFile(folder, "pages.tif", variant, pages);
    PageSource source({path}, DecodeLimits{}, 3, 250000);
    PageSource::Item item;
    std::uint32_t expected = 1;
    // The same item is reused on purpose. Two small pages would need 320 000 of the 250 000 bytes,
    // so the previous page's reservation has to be gone before the next page can be decoded;
    // collecting the items in a list would stall the loop.
    while (source.Next(&item)) {
        SCOPED_TRACE(item.id.number);
        EXPECT_EQ(item.id.number, expected++);
        if (item.id.number == 5) {
            EXPECT_EQ(item.page.record, nullptr);
            // 250 000 / 1024 is 244.14, hence the 244.1 KiB in the message. The failed page still
            // arrives in its place and does not end the sequence.
            EXPECT_TRUE(Contains(item.page.status.message(), "more than --max-memory allows (244.1 KiB)"))
                << item.page.status.message();
            continue;
        }
        ASSERT_NE(item.page.record, nullptr) << item.page.status.message();
        EXPECT_EQ(item.page.record->width, 400u);
        EXPECT_GE(item.page.reservation.Bytes(), 160000u);  // the record is counted while the item holds it
    }
    // The counter starts at 1 and goes up once for each of the 11 items, the failed one included.
    EXPECT_EQ(expected, 12u);
}

TEST(TiffPages, AnyOrderAndAnotherOpenGiveThePagesOfASequentialRead) {
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    std::vector<SampleImage> images;
    // Width 7 + i is different for every page, so a page taken from the wrong place already shows
    // in its size: index 6 is 13 x 7, index 7 is 14 x 8.
    for (std::uint32_t i = 0; i < 30; ++i) images.push_back(RandomPage(variant, 7 + i, 5 + i % 4, i + 1));
    const std::string path = VariantFile(folder, "pages.tif", variant, images);
    OpenResult first = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(first.file, nullptr) << first.status.message();
    ASSERT_EQ(first.file->PageCount(), 30u);
    ASSERT_NE(first.file->Index(), nullptr);
    std::vector<std::uint32_t> order(30);
    for (std::uint32_t i = 0; i < 30; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    // Reading 3 twice in a row covers asking for the page just read, and 29 followed by 0 covers
    // the jump from the last page back to the first.
    order.insert(order.end(), {3, 3, 29, 0});  // again, and the ends
    // The second open is given the page index the first one built, and must report the same 30
    // pages.
    OpenResult second = OpenScanFile(path, DecodeLimits{}, first.file->Index());
    ASSERT_NE(second.file, nullptr) << second.status.message();
    EXPECT_EQ(second.file->PageCount(), 30u);
    for (std::uint32_t index : order) {
        SCOPED_TRACE(index);
        const Expected expected = ExpectedRecord(variant, images[index]);
        // Both readers are asked for the same page in turn, so each has to find its own place in
        // the file whatever the other has just read.
        for (ScanFile* file : {first.file.get(), second.file.get()}) {
            PageResult page = file->ReadPage(index);
            ASSERT_NE(page.record, nullptr) << page.status.message();
            ASSERT_EQ(page.record->width, images[index].width);
            ASSERT_EQ(page.record->height, images[index].height);
            // The pixels are compared as one run of bytes, which also requires that the rows of
            // the record follow each other without padding.
            EXPECT_EQ(std::vector<std::uint8_t>(page.record->pixels, page.record->pixels + expected.rows.size()),
                      expected.rows);
        }
    }
}

TEST(TiffPages, ADamagedDirectoryInTheMiddleLosesOnlyItsPage) {
    // Page 2 of 3 loses its image width: it is an error, pages 1 and 3 are read.
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    const std::string path = VariantFile(folder, "pages.tif", variant,
                                         {PaperPage(variant, 16, 16, 100, true), PaperPage(variant, 16, 16, 100, false),
                                          PaperPage(variant, 16, 16, 100, true)});
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFSetDirectory counts from 0, so 1 selects page 2.
    ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
    const std::uint64_t directory = TIFFCurrentDirOffset(tif);
    TIFFClose(tif);
    std::string bytes = ReadWholeFile(path);
    // A classic TIFF directory starts with a 2-byte count of its entries, followed by entries of
    // 12 bytes that each begin with their tag.
    const std::size_t entries = static_cast<std::size_t>(directory) + 2;
    // Tag 256 is 0x0100, stored as 00 01 in a little-endian file. Writing 01 FF over it gives tag
    // 0xFF01 and leaves the entry's length and the link to the next directory untouched, which is
    // why all 3 pages are still counted.
    for (std::size_t e = entries; e < entries + 12 * 20; e += 12)
        if (bytes[e] == '\x00' && bytes[e + 1] == '\x01') {  // tag 256, ImageWidth: now an unknown tag
            bytes[e] = '\x01';
            bytes[e + 1] = '\xFF';
            break;
        }
    WriteWholeFile(path, bytes);
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    ASSERT_EQ(opened.file->PageCount(), 3u);
    EXPECT_NE(opened.file->ReadPage(0).record, nullptr);
    PageResult damaged = opened.file->ReadPage(1);
    EXPECT_EQ(damaged.record, nullptr);
    // The damage belongs to one page, so the caller may go on with the rest of the file. The read
    // of page 3 below also shows that the failure leaves the reader in a usable state.
    EXPECT_FALSE(damaged.fileUnusable);
    EXPECT_TRUE(
        Contains(damaged.status.message(), "cannot read the page: its directory (the page's description) is damaged: "))
        << damaged.status.message();
    PageResult third = opened.file->ReadPage(2);
    EXPECT_NE(third.record, nullptr) << third.status.message();
}

TEST(TiffPages, BigStripsDecodedRowByRowMatchThePlainReference) {
    // 16-bit gray in one Deflate strip of 17 MB: over the whole-strip
    // scratch, so decoded a row at a time.
    TempFolder folder;
    // The variant only tells ExpectedRecord what kind of pixels these are; the file itself is
    // written by hand below, with Deflate.
    const Variant& variant = FindVariant("tiff-gray16-none");
    const std::uint32_t width = 4100, height = 2100;
    SampleImage image(width, height, 1, 16);
    std::mt19937 random(11);
    // The ramp makes neighbouring rows and columns differ and the noise sits in the low 8 bits, so
    // a shifted or repeated row cannot pass for the right one. Sums beyond 65535 wrap in the cast.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.At(x, y) = static_cast<std::uint16_t>((x * 37 + y * 101) ^ (random() & 0xFF));
    const std::string path = folder.Path("big-strip.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // With as many rows per strip as the image has, everything lies in a single strip of 4100 *
    // 2100 * 2 = 17 220 000 bytes.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, image.samples.data(), static_cast<tmsize_t>(image.samples.size() * 2)), 0);
    TIFFClose(tif);
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    PageResult page = opened.file->ReadPage(0);
    ASSERT_NE(page.record, nullptr) << page.status.message();
    const Expected expected = ExpectedRecord(variant, image);
    ASSERT_EQ(page.record->format, kFormatGray);
    EXPECT_TRUE(std::equal(expected.rows.begin(), expected.rows.end(), page.record->pixels));
}

TEST(TiffPages, TheRgbaInterfaceBandByBandMatchesItsWholePageRead) {
    // Separate planes (read through libtiff's RGBA interface) in strips of 5
    // rows, stored top first and bottom first: each band is libtiff's whole
    // page read, row for row.
    TempFolder folder;
    for (std::uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT, ORIENTATION_BOTRIGHT}) {
        SCOPED_TRACE(orientation);
        // 23 rows in strips of 5 leave a last strip of 3 rows. Stored bottom first, that short
        // strip is at the top of the page, so the bands do not start at the same rows as in the
        // top-first case.
        const std::uint32_t width = 19, height = 23;
        const std::string path = folder.Path("planar.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
        std::mt19937 random(orientation);
        std::vector<std::uint8_t> row(width);
        // With separate planes, each colour's rows are written completely before the next colour
        // begins.
        for (std::uint16_t plane = 0; plane < 3; ++plane)
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint8_t& v : row) v = static_cast<std::uint8_t>(random());
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, plane), 1);
            }
        TIFFClose(tif);
        // The plain reference: libtiff's whole-page read, top row first.
        std::vector<std::uint32_t> raster(std::size_t{width} * height);
        tif = TIFFOpen(path.c_str(), "r");
        // Asking for the top-left orientation makes libtiff turn the stored rows, and for the
        // bottom-right case the columns too. The final 1 makes it stop at the first error, so a
        // partly filled raster is not taken as the reference.
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
        TIFFClose(tif);
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        PageResult page = opened.file->ReadPage(0);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        ASSERT_EQ(page.record->format, kFormatRgb);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t pixel = raster[std::size_t{y} * width + x];
                // A row has 3 * 19 = 57 bytes of pixels, but the next one starts a stride further
                // on, so the stride has to be used here.
                const std::uint8_t* out = page.record->pixels + std::size_t{y} * page.record->stride + 3 * x;
                ASSERT_EQ(out[0], TIFFGetR(pixel)) << x << "," << y;
                ASSERT_EQ(out[1], TIFFGetG(pixel)) << x << "," << y;
                ASSERT_EQ(out[2], TIFFGetB(pixel)) << x << "," << y;
            }
    }
}

TEST(TiffPages, BilevelPixelsLandAtAnyColumn) {
    // Tiles of a width that is no multiple of 8 put 1-bit pixels at columns
    // inside a byte: the same bits as a pixel-by-pixel placement.
    PageFields page;
    page.layout = Layout::Bilevel;
    page.width = 64;
    std::mt19937 random(3);
    for (bool minIsWhite : {false, true}) {
        page.minIsWhite = minIsWhite;
        for (std::uint32_t x0 = 0; x0 < 24; ++x0)
            for (std::uint32_t count : {1u, 7u, 12u, 17u}) {
                // The largest case ends at bit 23 + 17 = 40, which is 5 of the 8 output bytes, and
                // reads 17 bits, which is 3 of the 4 input bytes.
                std::uint8_t in[4], out[8], expected[8];
                for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(random());
                // Both buffers start with the same noise instead of zeros, so a conversion that
                // only sets bits and forgets to clear them is caught.
                for (std::size_t i = 0; i < 8; ++i) out[i] = expected[i] = static_cast<std::uint8_t>(random());
                for (std::uint32_t x = 0; x < count; ++x) {
                    // A 1 in the result means white. For min-is-white input the bit is inverted: a
                    // stored 1 is black and clears the output bit.
                    const bool set = ((in[x / 8] >> (7 - x % 8)) & 1) != (minIsWhite ? 1 : 0);
                    // With x0 = 5 and x = 4 this is bit 9, which is byte 1 under the mask 0x80 >>
                    // 1 = 0x40.
                    const std::uint32_t bit = x0 + x;
                    if (set)
                        expected[bit / 8] = static_cast<std::uint8_t>(expected[bit / 8] | (0x80 >> (bit % 8)));
                    else
                        expected[bit / 8] = static_cast<std::uint8_t>(expected[bit / 8] & ~(0x80 >> (bit % 8)));
                }
                // Whole bytes from a byte boundary may carry the tail bits of the last byte.
                ConvertPixels(page, in, out, x0, count);
                const std::uint32_t last = x0 + count;
                // Only the converted columns are compared; the bits around them are not checked.
                for (std::uint32_t bit = x0; bit < last; ++bit)
                    ASSERT_EQ((out[bit / 8] >> (7 - bit % 8)) & 1, (expected[bit / 8] >> (7 - bit % 8)) & 1)
                        << "x0 " << x0 << " count " << count << " bit " << bit;
            }
    }
}

TEST(TiffPages, AFileCutShortWhileOpenGivesErrorsNotASignal) {
    // Counted whole, then cut where page 3's directory begins: page 3 cannot
    // be read, nor the two after it, and the reader says so.
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-miniswhite-none");
    std::vector<SampleImage> pages;
    for (int i = 0; i < 5; ++i) pages.push_back(PaperPage(variant, 200, 100, 100, true));
    const std::string path = VariantFile(folder, "shrinking.tif", variant, pages);
    // Opening must come before the cut, so that the reader already knows of 5 pages when the file
    // shrinks under it. On POSIX systems, touching mapped memory beyond the new end of a file
    // raises SIGBUS, which would end the whole process instead of failing one page.
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    ASSERT_EQ(opened.file->PageCount(), 5u);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
    const std::uint64_t third = TIFFCurrentDirOffset(tif);
    TIFFClose(tif);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(third)), 0);
    // Page 2 lies wholly before the cut and must still be readable.
    EXPECT_NE(opened.file->ReadPage(1).record, nullptr);
    PageResult cut = opened.file->ReadPage(2);
    EXPECT_EQ(cut.record, nullptr);
    // Unlike a damaged directory, a missing end also takes the pages behind it, so the whole file
    // is reported as unusable. The message accounts for all 5 pages: 2 found, this one, and 2
    // after it.
    EXPECT_TRUE(cut.fileUnusable);
    EXPECT_TRUE(Contains(cut.status.message(),
                         "cannot read the page: the file ends before this page begins (truncated, or "
                         "changed while it was read?); 2 pages before it were found, this page and the 2 "
                         "pages after it are missing: "))
        << cut.status.message();

    // A page whose directory comes before its data, cut in its data once open.
    const std::string strip(4096, '\x40');
    // The entries are given by TIFF tag number: a 64 x 64 page (256, 257) of 8 bits (258),
    // uncompressed (259), in one strip of 64 rows (278) and 4096 bytes (279). No compression means
    // that missing bytes cannot show up as a decoder error instead.
    const std::string first = folder.Path("directory-first.tif");
    WriteWholeFile(
        first, ClassicTiff({TiffEntry{256, 4, 1, 64, {}}, TiffEntry{257, 4, 1, 64, {}}, TiffEntry{258, 3, 1, 8, {}},
                            TiffEntry{259, 3, 1, 1, {}}, TiffEntry{262, 3, 1, 1, {}}, TiffEntry{273, 4, 1, 0, {}},
                            TiffEntry{277, 3, 1, 1, {}}, TiffEntry{278, 4, 1, 64, {}}, TiffEntry{279, 4, 1, 4096, {}}},
                           strip));
    OpenResult whole = OpenScanFile(first, DecodeLimits{});
    ASSERT_NE(whole.file, nullptr) << whole.status.message();
    // Losing the last 1000 bytes leaves 3096 of the strip's 4096, or 48 full rows and part of the
    // next. The directory is intact, so the failure appears only when the pixels are read.
    ASSERT_EQ(truncate(first.c_str(), static_cast<off_t>(ReadWholeFile(first).size() - 1000)), 0);
    PageResult inData = whole.file->ReadPage(0);
    EXPECT_EQ(inData.record, nullptr);
    EXPECT_TRUE(Contains(inData.status.message(), "the file ends inside the page's image data (truncated?): "))
        << inData.status.message();
}
