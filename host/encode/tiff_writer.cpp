// TiffPageWriter over libtiff; EncodeTiffPage over a TIFF in memory; a
// copied page's tags set from what the reader kept, its strips or tiles
// written raw.
#include "host/encode/tiff_writer.h"

#include "host/codec/tiff_adapter.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace blankpage::encode {

struct TiffPageWriter::State {
    codec::TiffMessages messages;  // first: the file reports to it until it closes
    codec::TiffHandle tif;
};

namespace {

// Rows per strip for about 64 KiB of uncompressed data, at least 1.
std::uint32_t RowsPerStrip(std::uint32_t rowBytes, std::uint32_t height) {
    // A gray row of 2480 bytes gives 65536 / 2480 = 26 rows, an RGB row of 7440 bytes gives 8, and
    // a row longer than 64 KiB gives a strip of its own.
    const std::uint32_t rows = rowBytes == 0 ? height : std::max<std::uint32_t>(1, (64u << 10) / rowBytes);
    return std::min(rows, std::max<std::uint32_t>(height, 1));
}

// The tags that say how page's strips are laid out and coded. pageNumber:
// the page's place in its file, from 0.
void SetPageTags(TIFF* tif, const EncodedTiffPage& page, std::uint32_t pageNumber) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.resolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.resolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The page's number; the total is not known while pages stream in.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(std::min<std::uint32_t>(pageNumber, 0xFFFF)),
                 static_cast<std::uint16_t>(0));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
    switch (page.format) {
        case kFormatBlackWhite:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            break;
        case kFormatGray:
        case kFormatRgb:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.format == kFormatRgb ? 3 : 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         page.format == kFormatRgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // The predictor tag belongs to the Deflate codec, so libtiff accepts it after the
            // compression has been set, not before.
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
        default:  // kFormatIndexed
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // libtiff takes 1 << BitsPerSample entries from each of the three pointers, so the 8
            // bits must be set before the map. The planes lie one after another in colourMap: red,
            // green, blue.
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colourMap.data(), page.colourMap.data() + kPaletteEntries,
                         page.colourMap.data() + 2 * kPaletteEntries);
            break;
    }
}

// Writes page's rows through libtiff's coder into tif (its tags set).
// libtiff encodes a row in the buffer it is given (the predictor turns it
// into differences), so each row goes through a copy and the page stays as
// it was. G4 stores min-is-white: the record's set bits (white) become 0.
bool WriteRows(TIFF* tif, const BitmapData& page) {
    const std::size_t rowBytes = static_cast<std::size_t>(page.RowBytes());
    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        // Rows are stride bytes apart while rowBytes are coded, so any padding at a row's end
        // stays out of the file.
        const std::uint8_t* pixels = page.pixels + std::size_t{y} * page.stride;
        if (page.format == kFormatBlackWhite)
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(~pixels[i]);
        else
            std::memcpy(row.data(), pixels, rowBytes);
        // Compressed rows must go in order from 0, since each strip is one continuous coded
        // stream.
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) return false;
    }
    // This also flushes the last strip; without the directory the strips could not be found when
    // the file is opened again.
    return TIFFWriteDirectory(tif) == 1;
}

// A write to the file that failed (errno: what the system said, 0 when it
// said nothing): the system's words when the device refused the bytes (a
// full disk, the file size limit), which libtiff's own message leaves out;
// else libtiff's.
page::Status WriteFailed(const codec::TiffMessages& messages, const char* fallback, int error) {
    if (error == EFBIG || error == ENOSPC || error == EDQUOT || error == EIO)
        return OutputError(std::string(fallback) + ": " + std::strerror(error));
    return OutputError(messages.Reason(fallback));
}

// The tags of a page copied as it came: the compression first (libtiff
// knows a codec's own tags, the predictor and the JPEG tables, only once it
// is set), then how its data is laid out, then what is kept as it came.
void SetCopiedTags(TIFF* tif, const page::StoredTiffPage& page, std::uint32_t pageNumber) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_FILLORDER, page.fillOrder);
    if (page.sampleFormat != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    if (page.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
    }
    if (page.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
    if (!page.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(page.extraSamples.size()),
                     page.extraSamples.data());
    const std::size_t entries = page.colourMap.size() / 3;
    if (entries != 0)
        TIFFSetField(tif, TIFFTAG_COLORMAP, page.colourMap.data(), page.colourMap.data() + entries,
                     page.colourMap.data() + 2 * entries);
    if (page.inkSet != 0) TIFFSetField(tif, TIFFTAG_INKSET, page.inkSet);
    if (page.t6Options != 0) TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, page.t6Options);
    if (page.compression == COMPRESSION_JPEG) {
        // libtiff's JPEG codec may start a directory with a placeholder for
        // tables of its own; strips that carry their tables get none.
        if (!page.jpegTables.empty())
            TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(page.jpegTables.size()),
                         page.jpegTables.data());
        else
            TIFFUnsetField(tif, TIFFTAG_JPEGTABLES);
    }
    if (page.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, page.ycbcrSubsampling[0], page.ycbcrSubsampling[1]);
        if (page.ycbcrPositioning != 0) TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, page.ycbcrPositioning);
        if (page.referenceBlackWhite.size() == 6)
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, page.referenceBlackWhite.data());
        if (page.ycbcrCoefficients.size() == 3)
            TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, page.ycbcrCoefficients.data());
    }
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
    if (page.orientation != ORIENTATION_TOPLEFT) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    if (!page.iccProfile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.iccProfile.size()),
                     page.iccProfile.data());
    if (!page.pageName.empty()) TIFFSetField(tif, TIFFTAG_PAGENAME, page.pageName.c_str());
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(std::min<std::uint32_t>(pageNumber, 0xFFFF)),
                 static_cast<std::uint16_t>(0));
}

}  // namespace

EncodedTiffPage CopiedTiffPage(std::shared_ptr<const page::StoredTiffPage> stored) {
    EncodedTiffPage page;
    page.copied = std::move(stored);
    return page;
}

page::Status EncodeTiffPage(const BitmapData& page, EncodedTiffPage* encoded) {
    *encoded = EncodedTiffPage{};
    if (!page.HasReadablePixels() || page.width == 0 || page.height == 0)
        return OutputError("the page has no pixels to write");
    if (page.format != kFormatBlackWhite && page.format != kFormatGray && page.format != kFormatRgb &&
        page.format != kFormatIndexed)
        return OutputError("pages of format " + std::to_string(page.format) + " cannot be written");
    encoded->width = page.width;
    encoded->height = page.height;
    encoded->resolution = page.resolution;
    encoded->format = page.format;
    // One strip for fax pages, as fax readers expect.
    encoded->rowsPerStrip = page.format == kFormatBlackWhite
                                ? page.height
                                : RowsPerStrip(static_cast<std::uint32_t>(page.RowBytes()), page.height);
    if (page.format == kFormatIndexed) {
        encoded->colourMap.resize(3 * kPaletteEntries);
        for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
            const RgbTriple& entry = *page.palette.Entry(i);
            encoded->colourMap[i] = static_cast<std::uint16_t>(entry.red * 257);
            encoded->colourMap[kPaletteEntries + i] = static_cast<std::uint16_t>(entry.green * 257);
            encoded->colourMap[2 * kPaletteEntries + i] = static_cast<std::uint16_t>(entry.blue * 257);
        }
    }
    // The page through libtiff's coders into a file in memory, whose strips
    // are then taken as they were stored.
    codec::TiffMessages messages;
    codec::MemoryTiff memory;
    bool written = false;
    codec::TiffHandle writer = codec::OpenTiff(memory, "w", messages);
    if (writer.OutOfMemory()) return page::Status(page::Failure::OutOfMemory, "out of memory");
    if (writer) {
        SetPageTags(writer.get(), *encoded, 0);
        written = WriteRows(writer.get(), page);
        writer.Close();
    }
    bool read = false;
    if (written) {
        if (codec::TiffHandle reader = codec::OpenTiff(memory, "rm", messages)) {
            TIFF* tif = reader.get();
            read = true;
            const std::uint32_t strips = TIFFNumberOfStrips(tif);
            for (std::uint32_t strip = 0; strip < strips && read; ++strip) {
                const tmsize_t size = TIFFRawStripSize(tif, strip);
                std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
                read = size > 0 && TIFFReadRawStrip(tif, strip, bytes.data(), size) == size;
                encoded->strips.push_back(std::move(bytes));
            }
        }
    }
    if (!read) {
        *encoded = EncodedTiffPage{};
        return OutputError(messages.Reason("cannot write the page"));
    }
    return {};
}

TiffPageWriter::TiffPageWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
// Dropping a writer without Finish still closes the file, but reports no error.
TiffPageWriter::~TiffPageWriter() = default;

page::Result<std::unique_ptr<TiffPageWriter>> TiffPageWriter::Open(const std::string& path) {
    auto state = std::make_unique<State>();
    state->tif = codec::OpenTiff(path, "w", state->messages);
    if (!state->tif) {
        return state->tif.OutOfMemory() ? page::Status(page::Failure::OutOfMemory, "out of memory")
                                        : OutputError(state->messages.Reason("cannot create the file"));
    }
    return std::unique_ptr<TiffPageWriter>(new TiffPageWriter(std::move(state)));
}

page::Result<std::unique_ptr<TiffPageWriter>> TiffPageWriter::Open(int fd, const std::string& name) {
    auto state = std::make_unique<State>();
    state->tif = codec::OpenTiff(fd, name, "w", state->messages);
    if (!state->tif) {
        return state->tif.OutOfMemory() ? page::Status(page::Failure::OutOfMemory, "out of memory")
                                        : OutputError(state->messages.Reason("cannot create the file"));
    }
    return std::unique_ptr<TiffPageWriter>(new TiffPageWriter(std::move(state)));
}

page::Status TiffPageWriter::WritePage(const BitmapData& page) {
    EncodedTiffPage encoded;
    page::Status encodedPage = EncodeTiffPage(page, &encoded);
    if (!encodedPage.ok()) return encodedPage;
    return WriteEncoded(encoded);
}

page::Status TiffPageWriter::WriteEncoded(const EncodedTiffPage& page) {
    TIFF* tif = state_->tif.get();
    const std::vector<std::string>& chunks = page.copied != nullptr ? page.copied->chunks : page.strips;
    if (tif == nullptr || chunks.empty()) return OutputError("the page has no pixels to write");
    state_->messages.Clear();
    if (page.copied != nullptr)
        SetCopiedTags(tif, *page.copied, pages_);
    else
        SetPageTags(tif, page, pages_);
    const bool tiles = page.copied != nullptr && page.copied->tiled;
    errno = 0;
    for (std::uint32_t chunk = 0; chunk < chunks.size(); ++chunk) {
        const std::string& bytes = chunks[chunk];
        char* data = const_cast<char*>(bytes.data());
        const auto size = static_cast<tmsize_t>(bytes.size());
        const tmsize_t written = tiles ? TIFFWriteRawTile(tif, chunk, data, size)
                                       : TIFFWriteRawStrip(tif, chunk, data, size);
        if (written != size) return WriteFailed(state_->messages, "cannot write the page", errno);
    }
    if (TIFFWriteDirectory(tif) != 1) return WriteFailed(state_->messages, "cannot write the page", errno);
    ++pages_;
    return {};
}

page::Status TiffPageWriter::Finish() {
    if (!state_->tif) return {};
    state_->messages.Clear();
    errno = 0;
    const int flushed = TIFFFlush(state_->tif.get());
    const int flushError = errno;
    state_->tif.Close();
    if (flushed != 1 || !state_->messages.firstError.empty())
        return WriteFailed(state_->messages, "cannot complete the file", flushError);
    return {};
}

}  // namespace blankpage::encode
