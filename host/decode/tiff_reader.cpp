// The TIFF reader: every page (directory) of a file, strips or tiles, the
// native layouts of tiff_layout.h read straight into the page's record and
// the rest through libtiff's RGBA interface, band by band.
//
//   OpenTiffFile   opens without a memory map, finds every page's directory once
//   TiffFile       PageCount, ReadPage (by the directory's offset), Index
//
// The file is read, never mapped: a file cut short while it is read gives
// read errors, not a crash. Opening walks the directories in order and keeps
// their offsets, so reading any page is one seek (TIFFSetSubDirectory), and
// other opens of the same file reuse the offsets (OpenScanFile's known).
//
// Memory: a page reserves its record and its scratch from the budget before
// anything is allocated. Pages whose decoded rows are the record's rows are
// decoded straight into the record; the others strip by strip (small strips)
// or row by row into a little scratch; tiles one at a time. What libtiff
// itself reads is the file's compressed data, bounded by the file. With a
// TIFF output, a page the output copies as it came (tiff_stored.h) keeps its
// strips or tiles, read one at a time once the page decoded, and reserves
// them with its record; a page shown turned (its Orientation) reserves the
// turned copy its outputs are written from.
//
// Damage: a page is an error when libtiff fails, when a strip or tile lies
// beyond the end of the file, or when a codec warns of lost data while the
// pixels are decoded (decoder_warnings.h). CCITT pages are decoded row by
// row: a G4 strip that ends early stops without a word, and only the rows
// after its end are reported.
#include "host/codec/tiff_adapter.h"
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"
#include "host/decode/tiff_layout.h"
#include "host/decode/tiff_stored.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace blankpage::decode {

namespace {

// Strips of at most this many decoded bytes are decoded whole into scratch
// when their rows need converting; larger ones row by row.
constexpr std::uint64_t kWholeStripScratchBytes = 16u << 20;

std::uint64_t FileSize(TIFF* tif) { return TIFFGetSizeProc(tif)(TIFFClientdata(tif)); }

bool IsFax(std::uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

std::uint32_t ChunkCount(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

// True when a strip or tile of the current page lies (partly) beyond the
// end of the file as it is now.
bool DataBeyondEnd(TIFF* tif) {
    const std::uint64_t size = FileSize(tif);
    for (std::uint32_t chunk = 0, count = ChunkCount(tif); chunk < count; ++chunk) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, chunk, &failed);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, chunk, &failed);
        if (failed == 0 && page::AddBytes(offset, bytes) > size) return true;
    }
    return false;
}

// The largest compressed strip or tile libtiff reads at once, no more than
// the file holds.
std::uint64_t LargestChunkBytes(TIFF* tif) {
    const std::uint64_t size = FileSize(tif);
    std::uint64_t largest = 0;
    for (std::uint32_t chunk = 0, count = ChunkCount(tif); chunk < count; ++chunk) {
        int failed = 0;
        largest = std::max(largest, std::min(TIFFGetStrileByteCountWithErr(tif, chunk, &failed), size));
    }
    return largest;
}

enum class Method {
    StripsInPlace,  // whole strips straight into the record's rows
    StripsScratch,  // whole strips into scratch, rows converted into the record
    Rows,           // row by row, into the record's rows or a row of scratch
    Tiles,          // tile by tile into scratch, converted into the record
    Rgba,           // libtiff's RGBA interface, one strip or tile row at a time
};

// How a page is decoded and what it needs beside its record.
struct Plan {
    Method method = Method::Rows;
    bool inPlace = false;             // decoded rows are the record's rows (after InvertInPlace)
    std::uint64_t scanlineBytes = 0;  // one decoded row
    std::uint32_t rowsPerStrip = 0;   // strips: rows of one strip
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::uint64_t tileBytes = 0, tileRowBytes = 0;
    std::uint32_t bandRows = 0;      // Rgba: rows decoded at once
    std::uint64_t scratchBytes = 0;  // what this reader allocates
    std::uint64_t libraryBytes = 0;  // what libtiff allocates for it (its buffers, the compressed data)
};

page::Status PlanDecode(TIFF* tif, const PageFields& page, const page::DecodeLimits& limits, Plan* plan) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    plan->libraryBytes = LargestChunkBytes(tif);
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &plan->tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &plan->tileHeight);
        plan->tileBytes = TIFFTileSize64(tif);
        plan->tileRowBytes = TIFFTileRowSize64(tif);
        if (plan->tileWidth == 0 || plan->tileHeight == 0 || plan->tileBytes == 0 || plan->tileRowBytes == 0 ||
            std::uint64_t{plan->tileWidth} * plan->tileHeight > std::max<std::uint64_t>(limits.maxPixels, 1 << 20))
            return PageError("the page's tiles are unusable");
    } else {
        std::uint32_t rowsPerStrip = page.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        plan->rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, page.height));
    }
    if (page.layout == Layout::ViaRgba) {
        plan->method = Method::Rgba;
        plan->bandRows =
            std::max<std::uint32_t>(1, std::min(tiled ? plan->tileHeight : plan->rowsPerStrip, page.height));
        plan->scratchBytes = page::MultiplyBytes(std::uint64_t{page.width} * 4, plan->bandRows);
        // libtiff decodes a strip or tile of every plane at once.
        const std::uint64_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samplesPerPixel : 1;
        plan->libraryBytes = page::AddBytes(
            plan->libraryBytes, page::MultiplyBytes(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif), planes));
        return {};
    }
    plan->scanlineBytes = TIFFScanlineSize64(tif);
    if (plan->scanlineBytes == 0) return PageError("the page's rows have no size");
    if (tiled) {
        plan->method = Method::Tiles;
        plan->scratchBytes = plan->tileBytes;
        return {};
    }
    plan->inPlace = DecodesInPlace(page, plan->scanlineBytes);
    const std::uint64_t stripBytes = page::MultiplyBytes(plan->scanlineBytes, plan->rowsPerStrip);
    if (IsFax(page.compression)) {
        plan->method = Method::Rows;
    } else if (plan->inPlace) {
        plan->method = Method::StripsInPlace;
    } else if (stripBytes <= kWholeStripScratchBytes) {
        plan->method = Method::StripsScratch;
        plan->scratchBytes = stripBytes;
    } else {
        plan->method = Method::Rows;
    }
    if (plan->method == Method::Rows && !plan->inPlace) plan->scratchBytes = plan->scanlineBytes;
    return {};
}

// Rows decoded one at a time between two looks at the page's time.
constexpr std::uint32_t kRowsPerTimeCheck = 64;

// One page being decoded into its record.
class PageDecoder {
public:
    // limits: the page's time (limits.deadline), asked between strips, rows, tiles and bands.
    PageDecoder(TIFF* tif, const PageFields& page, const Plan& plan, BitmapData& record, codec::TiffMessages& messages,
                const page::DecodeLimits& limits)
        : tif_(tif), page_(page), plan_(plan), record_(record), messages_(messages), limits_(limits) {}

    // Ok when the page is in the record, else the page's failure.
    page::Status Decode() {
        ScratchBuffer scratch;
        if (plan_.scratchBytes != 0) {
            scratch = NewScratch(plan_.scratchBytes);
            if (scratch == nullptr)
                return page::Status(page::Failure::OutOfMemory, "out of memory while decoding the page");
        }
        messages_.Clear();
        codec::DecodingPixels watch(messages_);
        switch (plan_.method) {
            case Method::StripsInPlace: return StripsInPlace();
            case Method::StripsScratch: return StripsScratch(scratch.get());
            case Method::Rows: return Rows(scratch.get());
            case Method::Tiles: return Tiles(scratch.get());
            case Method::Rgba: return Rgba(reinterpret_cast<std::uint32_t*>(scratch.get()));
        }
        return PageError("the page cannot be decoded");
    }

private:
    std::uint8_t* RecordRow(std::uint32_t y) const { return record_.pixels + std::size_t{y} * record_.stride; }

    // The error of a page whose decoding stopped at row (0-based), in the
    // user's words with libtiff's after them.
    page::Status Fail(std::uint32_t row, const char* fallback) {
        if (DataBeyondEnd(tif_))
            return PageError("the file ends inside the page's image data (truncated?): " + messages_.Reason(fallback));
        if (messages_.firstError.empty() && !messages_.firstDamage.empty())
            return PageError("the page's image data is damaged from row " + std::to_string(row + 1) + " of " +
                             std::to_string(page_.height) +
                             " on (missing or invented pixels): " + messages_.firstDamage);
        return PageError("the page's image data is damaged near row " + std::to_string(row + 1) + " of " +
                         std::to_string(page_.height) + ": " + messages_.Reason(fallback));
    }

    page::Status StripsInPlace() {
        const std::size_t stride = record_.stride;
        for (std::uint32_t y = 0; y < page_.height; y += plan_.rowsPerStrip) {
            if (page::Status late; OutOfTime(limits_, &late)) return late;
            const std::uint32_t rows = std::min(plan_.rowsPerStrip, page_.height - y);
            const auto wanted = static_cast<tmsize_t>(std::size_t{rows} * stride);
            if (TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, 0), RecordRow(y), wanted) < wanted ||
                messages_.Damaged())
                return Fail(y, "a strip cannot be decoded");
            InvertInPlace(page_, RecordRow(y), std::size_t{rows} * stride);
        }
        return {};
    }

    page::Status StripsScratch(std::uint8_t* strip) {
        const auto scanline = static_cast<std::size_t>(plan_.scanlineBytes);
        for (std::uint32_t y = 0; y < page_.height; y += plan_.rowsPerStrip) {
            if (page::Status late; OutOfTime(limits_, &late)) return late;
            const std::uint32_t rows = std::min(plan_.rowsPerStrip, page_.height - y);
            const auto wanted = static_cast<tmsize_t>(std::size_t{rows} * scanline);
            if (TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, 0), strip, wanted) < wanted || messages_.Damaged())
                return Fail(y, "a strip cannot be decoded");
            for (std::uint32_t r = 0; r < rows; ++r)
                ConvertPixels(page_, strip + std::size_t{r} * scanline, RecordRow(y + r), 0, page_.width);
        }
        return {};
    }

    page::Status Rows(std::uint8_t* row) {
        for (std::uint32_t y = 0; y < page_.height; ++y) {
            // The clock every kRowsPerTimeCheck rows: a row of a fax page
            // takes less time than reading the clock.
            if (page::Status late; y % kRowsPerTimeCheck == 0 && OutOfTime(limits_, &late)) return late;
            std::uint8_t* target = plan_.inPlace ? RecordRow(y) : row;
            if (TIFFReadScanline(tif_, target, y, 0) < 0 || messages_.Damaged())
                return Fail(y, "a row cannot be decoded");
            if (plan_.inPlace)
                InvertInPlace(page_, target, record_.stride);
            else
                ConvertPixels(page_, row, RecordRow(y), 0, page_.width);
        }
        return {};
    }

    page::Status Tiles(std::uint8_t* tile) {
        const auto tileRowBytes = static_cast<std::size_t>(plan_.tileRowBytes);
        for (std::uint32_t y = 0; y < page_.height; y += plan_.tileHeight) {
            const std::uint32_t rows = std::min(plan_.tileHeight, page_.height - y);
            for (std::uint32_t x = 0; x < page_.width; x += plan_.tileWidth) {
                if (page::Status late; OutOfTime(limits_, &late)) return late;
                if (TIFFReadTile(tif_, tile, x, y, 0, 0) < 0 || messages_.Damaged())
                    return Fail(y, "a tile cannot be decoded");
                const std::uint32_t columns = std::min(plan_.tileWidth, page_.width - x);
                for (std::uint32_t r = 0; r < rows; ++r)
                    ConvertPixels(page_, tile + std::size_t{r} * tileRowBytes, RecordRow(y + r), x, columns);
            }
        }
        return {};
    }

    // libtiff's RGBA interface, a band of rows at a time, turned the right
    // way up (a file stored bottom first is flipped by libtiff band by band).
    page::Status Rgba(std::uint32_t* raster) {
        TIFFRGBAImage image;
        char reason[1024] = "";
        if (TIFFRGBAImageBegin(&image, tif_, 1, reason) != 1)
            return PageError(std::string("unsupported pixel type: ") + reason);
        image.req_orientation = ORIENTATION_TOPLEFT;
        const bool bottomFirst = image.orientation == ORIENTATION_BOTLEFT ||
                                 image.orientation == ORIENTATION_BOTRIGHT ||
                                 image.orientation == ORIENTATION_LEFTBOT || image.orientation == ORIENTATION_RIGHTBOT;
        page::Status decoded;
        for (std::uint32_t y = 0; decoded.ok() && y < page_.height; y += plan_.bandRows) {
            if (OutOfTime(limits_, &decoded)) break;
            const std::uint32_t rows = std::min(plan_.bandRows, page_.height - y);
            image.row_offset = static_cast<int>(y);
            image.col_offset = 0;
            if (TIFFRGBAImageGet(&image, raster, page_.width, rows) != 1 || messages_.Damaged()) {
                decoded = Fail(y, "the page cannot be decoded");
                break;
            }
            const std::uint32_t firstRow = bottomFirst ? page_.height - y - rows : y;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* in = raster + std::size_t{r} * page_.width;
                std::uint8_t* out = RecordRow(firstRow + r);
                for (std::uint32_t x = 0; x < page_.width; ++x) {
                    // The RGBA interface gives premultiplied alpha.
                    const auto alpha = static_cast<std::uint8_t>(TIFFGetA(in[x]));
                    out[3 * x] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetR(in[x])), alpha);
                    out[3 * x + 1] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetG(in[x])), alpha);
                    out[3 * x + 2] = OverWhitePremultiplied(static_cast<std::uint8_t>(TIFFGetB(in[x])), alpha);
                }
            }
        }
        TIFFRGBAImageEnd(&image);
        return decoded;
    }

    TIFF* tif_;
    const PageFields& page_;
    const Plan& plan_;
    BitmapData& record_;
    codec::TiffMessages& messages_;
    const page::DecodeLimits& limits_;
};

std::string PagesText(std::size_t count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

class TiffFile final : public ScanFile {
public:
    // handle reports to messages.
    TiffFile(codec::TiffHandle handle, std::unique_ptr<codec::TiffMessages> messages,
             std::shared_ptr<const page::PageIndex> index, const page::DecodeLimits& limits)
        : messages_(std::move(messages)),
          handle_(std::move(handle)),
          tif_(handle_.get()),
          index_(std::move(index)),
          limits_(limits) {}
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    // A page whose directory is announced but cannot be reached counts too,
    // so that it is reported rather than lost.
    std::uint32_t PageCount() const override {
        return static_cast<std::uint32_t>(index_->offsets.size()) + (index_->brokenChain.ok() ? 0 : 1);
    }
    std::shared_ptr<const page::PageIndex> Index() const override { return index_; }
    std::uint64_t ListedPixelBytes() const override { return index_->pixelBytes; }

    page::PageResult ReadPage(std::uint32_t index) override {
        page::PageResult result;
        if (index >= index_->offsets.size()) {
            result.status = index_->brokenChain.Prefixed("cannot read the page: ");
            result.fileUnusable = true;
            return result;
        }
        messages_->Clear();
        if (TIFFSetSubDirectory(tif_, index_->offsets[index]) != 1) {
            DirectoryError(index, &result);
            return result;
        }
        messages_->Clear();  // complaints about tags that reading survived
        PageFields page;
        const auto failed = [&result](page::Status failure) {
            result.status = std::move(failure);
            return std::move(result);
        };
        if (page::Status read = ReadFields(tif_, &page); !read.ok()) return failed(std::move(read));
        const std::int32_t format = RecordFormat(page.layout);
        const page::Result<std::uint64_t> recordBytes = PageBytes(format, page.width, page.height, limits_);
        if (!recordBytes.ok()) return failed(recordBytes.status());
        Plan plan;
        if (page::Status planned = PlanDecode(tif_, page, limits_, &plan); !planned.ok())
            return failed(std::move(planned));
        // What stays with the page besides its record: its data as stored
        // for a TIFF output that copies it, or the room for the turned copy
        // an output is written from.
        const page::PageTurn shown = ShownTurn(page);
        const bool copies = limits_.keepTiffData && CanCopyStored(tif_, page);
        const std::uint64_t storedBytes = copies ? StoredDataBytes(tif_) : 0;
        const bool turnedCopy = !shown.IsIdentity() && (limits_.keepJpegBytes || (limits_.keepTiffData && !copies));
        const std::uint64_t kept =
            page::AddBytes(page::AddBytes(recordBytes.value(), storedBytes), turnedCopy ? recordBytes.value() : 0);
        page::MemoryReservation reservation;
        const std::uint64_t needed = page::AddBytes(page::AddBytes(kept, plan.scratchBytes), plan.libraryBytes);
        if (page::Status reserved = ReservePageMemory(limits_, needed, &reservation); !reserved.ok())
            return failed(std::move(reserved));
        page::Result<page::PageRecord> made = NewPageRecord(format, page.width, page.height, page.resolution, limits_);
        if (!made.ok()) return failed(std::move(made).status());
        page::PageRecord record = std::move(made).value();
        if (page.layout == Layout::Palette && !ReadPalette(tif_, page, &record->palette))
            return failed(PageError("the palette page has no colour map"));
        std::shared_ptr<page::StoredTiffPage> stored;
        result = RunDecode(
            [&] {
                page::Status decoded = PageDecoder(tif_, page, plan, *record, *messages_, limits_).Decode();
                if (!decoded.ok() || !copies) return decoded;
                // Once the pixels decoded whole, the strips or tiles they came
                // from, one at a time; a page whose data cannot be read again
                // is encoded again instead.
                stored = std::make_shared<page::StoredTiffPage>();
                if (!ReadStoredPage(tif_, record->resolution, limits_.resolution != 0, stored.get())) stored.reset();
                return decoded;
            },
            record, "the page cannot be decoded");
        if (result.record != nullptr) {
            result.shown = shown;
            result.storedTiff = std::move(stored);
            // The scratch is gone; the record stays, with what is kept beside it.
            reservation.ShrinkTo(result.storedTiff != nullptr ? kept : kept - storedBytes);
            result.reservation = std::move(reservation);
        }
        return result;
    }

private:
    // Why page index's directory cannot be read, in the user's words; the
    // pages after it are left out when they lie beyond the end as well.
    void DirectoryError(std::uint32_t index, page::PageResult* result) const {
        const std::uint64_t size = FileSize(tif_);
        const std::vector<std::uint64_t>& offsets = index_->offsets;
        if (offsets[index] >= size || size - offsets[index] < 2) {
            // Said from the offsets, not in libtiff's words: those follow the
            // directories this handle read before, which differ from open to open.
            const std::string reason = "its directory would begin at byte " + std::to_string(offsets[index]) +
                                       " of a file of " + std::to_string(size) + " bytes";
            std::size_t lost = 0;
            while (index + 1 + lost < offsets.size() && offsets[index + 1 + lost] >= size) ++lost;
            result->fileUnusable = index + 1 + lost == offsets.size();
            const std::string found = index == 0
                                          ? std::string("no page before it was found")
                                          : PagesText(index) + " before it " + (index == 1 ? "was" : "were") + " found";
            const std::string rest = !result->fileUnusable ? std::string()
                                     : lost == 0           ? std::string(", the rest of the file is missing")
                                                 : ", this page and the " + PagesText(lost) + " after it are missing";
            result->status =
                PageError("cannot read the page: the file ends before this page begins (truncated, or changed "
                          "while it was read?); " +
                          found + rest + ": " + reason);
            return;
        }
        const std::string reason = messages_->Reason("the directory cannot be read");
        result->status =
            PageError("cannot read the page: its directory (the page's description) is damaged: " + reason);
        result->fileUnusable = index + 1 == offsets.size();
    }

    std::unique_ptr<codec::TiffMessages> messages_;  // first: the handle reports to it until it closes
    codec::TiffHandle handle_;
    TIFF* tif_;
    std::shared_ptr<const page::PageIndex> index_;
    page::DecodeLimits limits_;
};

// True when the directory at offset is there but cut short before its link
// to the next directory: libtiff takes a link it cannot read for the end of the
// chain and says nothing, so the walk checks the link's place itself.
bool LinkBeyondEnd(TIFF* tif, std::uint64_t offset) {
    const bool big = TIFFIsBigTIFF(tif) != 0;
    thandle_t handle = TIFFClientdata(tif);
    std::uint8_t bytes[8] = {};
    const tmsize_t countBytes = big ? 8 : 2;
    // A directory whose entry count cannot be read is missing itself; its
    // page is already counted and reports that when it is read.
    if (TIFFGetSeekProc(tif)(handle, offset, SEEK_SET) != offset ||
        TIFFGetReadProc(tif)(handle, bytes, countBytes) != countBytes)
        return false;
    std::uint64_t count = 0;
    if (big) {
        std::memcpy(&count, bytes, 8);
        if (TIFFIsByteSwapped(tif)) TIFFSwabLong8(&count);
    } else {
        std::uint16_t count16 = 0;
        std::memcpy(&count16, bytes, 2);
        if (TIFFIsByteSwapped(tif)) TIFFSwabShort(&count16);
        count = count16;
    }
    const std::uint64_t entries = page::MultiplyBytes(count, big ? 20 : 12);
    const std::uint64_t end = page::AddBytes(page::AddBytes(offset, countBytes), page::AddBytes(entries, big ? 8 : 4));
    return end > FileSize(tif);
}

// The current directory's width x height x bits per pixel / 8, 0 when the
// width or height is missing.
std::uint64_t DirectoryPixelBytes(TIFF* tif) {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1)
        return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return page::MultiplyBytes(std::uint64_t{width} * height, std::uint64_t{bits} * samples) / 8;
}

// Walks the directories in order from the first (already read by the open),
// keeping where each begins. A directory that is there but unusable still
// counts as a page (its reading reports why) and the walk goes on past it;
// a chain that cannot be followed ends the walk with the reason.
std::shared_ptr<page::PageIndex> WalkDirectories(TIFF* tif, codec::TiffMessages& messages) {
    auto index = std::make_shared<page::PageIndex>();
    index->offsets.push_back(TIFFCurrentDirOffset(tif));
    index->pixelBytes = DirectoryPixelBytes(tif);
    while (TIFFLastDirectory(tif) == 0) {
        messages.Clear();
        const std::uint64_t before = TIFFCurrentDirOffset(tif);
        if (TIFFReadDirectory(tif) == 1) {
            index->offsets.push_back(TIFFCurrentDirOffset(tif));
            index->pixelBytes = page::AddBytes(index->pixelBytes, DirectoryPixelBytes(tif));
            continue;
        }
        const std::uint64_t attempted = TIFFCurrentDirOffset(tif);
        if (attempted == before) {  // refused before reading: a loop back, or too many pages
            index->brokenChain = PageError("the file's chain of pages is damaged after page " +
                                           std::to_string(index->offsets.size()) + " (only " +
                                           PagesText(index->offsets.size()) +
                                           " can be reached): " + messages.Reason("the next directory cannot be read"));
            break;
        }
        index->offsets.push_back(attempted);
    }
    if (index->brokenChain.ok() && LinkBeyondEnd(tif, index->offsets.back())) {
        const std::size_t found = index->offsets.size();
        index->brokenChain = PageError("the file ends inside the directory of page " + std::to_string(found) +
                                       ", where the link to the next page belongs (truncated?); " + PagesText(found) +
                                       (found == 1 ? " was" : " were") +
                                       " found, the rest of the file, if any, is missing");
    }
    return index;
}

}  // namespace

OpenResult OpenTiffFile(const std::string& path, const page::DecodeLimits& limits,
                        std::shared_ptr<const page::PageIndex> known) {
    OpenResult result;
    auto messages = std::make_unique<codec::TiffMessages>();
    // No single allocation beyond what the largest page allowed could need
    // (16-bit RGBA samples: 8 bytes a pixel), so a lying header cannot make
    // libtiff take all memory.
    const std::uint64_t largest =
        std::min<std::uint64_t>(limits.maxPixels, std::numeric_limits<std::uint64_t>::max() / 16);
    const auto mostOneAllocation = static_cast<tmsize_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(largest * 8, 64u << 20),
                                static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max())));
    // "m": read, never map, so that a file cut short meanwhile is an error.
    codec::TiffHandle handle = codec::OpenTiff(path, "rm", *messages, mostOneAllocation);
    if (!handle) {
        result.status = handle.OutOfMemory()
                            ? page::Status(page::Failure::OutOfMemory, "out of memory")
                            : PageError("not a readable TIFF file: " + messages->Reason("damaged header"));
        return result;
    }
    std::shared_ptr<const page::PageIndex> index =
        known != nullptr && !known->offsets.empty() ? std::move(known) : WalkDirectories(handle.get(), *messages);
    result.file = std::make_unique<TiffFile>(std::move(handle), std::move(messages), std::move(index), limits);
    return result;
}

}  // namespace blankpage::decode
