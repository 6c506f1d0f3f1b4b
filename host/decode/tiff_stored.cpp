// CanCopyStored, StoredDataBytes and ReadStoredPage over libtiff's raw
// strip and tile reads (TIFFReadRawStrip, TIFFReadRawTile) and its tags.
#include "host/decode/tiff_stored.h"

#include "host/page/memory_budget.h"

#include <algorithm>

namespace blankpage::decode {

namespace {

// Works out whether a TIFF page's coded strips or tiles can be kept undecoded, adds up what they
// take, and reads them with the tags needed to interpret them. The functions act on the handle's
// current directory, so the caller selects the page first. ReadStoredPage clears the record, lets
// ReadTags fill in the layout, then reads the chunks in index order. It shares ChunkBytesInFile
// with StoredDataBytes, which measures each chunk against the file's real length instead of
// trusting the byte counts in its tags.
std::uint64_t FileBytes(TIFF* tif) { return TIFFGetSizeProc(tif)(TIFFClientdata(tif)); }

// For separate colour planes libtiff counts the chunks of all planes, so a loop up to this number
// covers every plane.
std::uint32_t ChunkCount(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

// The bytes chunk holds inside a file of fileBytes bytes.
std::uint64_t ChunkBytesInFile(TIFF* tif, std::uint32_t chunk, std::uint64_t fileBytes) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, chunk, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, chunk, &failed);
    // An offset at or past the end gives 0, which also keeps the subtraction below from wrapping.
    // In a file of 1000 bytes, a chunk at 900 that claims 300 bytes counts as 100.
    if (failed != 0 || offset >= fileBytes) return 0;
    return std::min(bytes, fileBytes - offset);
}

// Copies the bytes, since the tag data passed in belongs to libtiff; a null pointer gives an empty
// string.
std::string BytesOf(const void* data, std::uint64_t count) {
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data), static_cast<std::size_t>(count));
}

// The tags that say how the data is laid out and coded, and those kept as
// they came.
void ReadTags(TIFF* tif, std::uint32_t resolution, bool overridden, page::StoredTiffPage* stored) {
    // TIFFGetField leaves its target alone when the tag is missing, so the record's initial value
    // stands; TIFFGetFieldDefaulted fills in libtiff's default.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &stored->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &stored->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &stored->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &stored->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &stored->samplesPerPixel);
    // The fallback depends on samplesPerPixel, so that tag has to be read before this one.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &stored->photometric) != 1)
        stored->photometric = stored->samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &stored->planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &stored->fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &stored->sampleFormat);
    const std::uint16_t compression = stored->compression;
    // libtiff keeps the predictor in the codec's own state, so it is asked for only under codecs
    // that have one.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &stored->predictor);
    stored->tiled = TIFFIsTiled(tif) != 0;
    if (stored->tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &stored->tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &stored->tileHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stored->rowsPerStrip);
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    // The array stays libtiff's; assign copies it into the record.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) == 1 && extraTypes != nullptr)
        stored->extraSamples.assign(extraTypes, extraTypes + extraCount);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (stored->photometric == PHOTOMETRIC_PALETTE && stored->bitsPerSample <= 16 &&
        TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red != nullptr && green != nullptr &&
        blue != nullptr) {
        // Each of the three arrays holds one entry per pixel value, and they are stored one after
        // another: all reds, all greens, all blues. With 4 bits that is 16 entries each, 48 in
        // all. The limit of 16 bits above bounds the shift and the reads.
        const std::size_t entries = std::size_t{1} << stored->bitsPerSample;
        stored->colourMap.assign(red, red + entries);
        stored->colourMap.insert(stored->colourMap.end(), green, green + entries);
        stored->colourMap.insert(stored->colourMap.end(), blue, blue + entries);
    }
    TIFFGetField(tif, TIFFTAG_INKSET, &stored->inkSet);
    // This tag and the JPEG tables below are known to libtiff only while their codec is in use.
    if (compression == COMPRESSION_CCITTFAX4) TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &stored->t6Options);
    if (compression == COMPRESSION_JPEG) {
        std::uint32_t count = 0;
        void* tables = nullptr;
        if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) == 1) stored->jpegTables = BytesOf(tables, count);
    }
    if (stored->photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &stored->ycbcrSubsampling[0],
                              &stored->ycbcrSubsampling[1]);
        TIFFGetField(tif, TIFFTAG_YCBCRPOSITIONING, &stored->ycbcrPositioning);
        float* values = nullptr;
        // Six floats, a black and white pair for each of the three components. Without the tag the
        // vector stays empty, so the record shows that the file gave none.
        if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &values) == 1 && values != nullptr)
            stored->referenceBlackWhite.assign(values, values + 6);
        values = nullptr;
        if (TIFFGetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, &values) == 1 && values != nullptr)
            stored->ycbcrCoefficients.assign(values, values + 3);
    }
    // The resolution as the file gives it; the record's (per inch) when it
    // gives none or --dpi sets it.
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // A unit of RESUNIT_NONE gives only the pixels' proportions, so such a file is treated as
    // having no resolution.
    if (!overridden && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0 && unit != RESUNIT_NONE) {
        // A missing, zero or NaN vertical value takes the horizontal one: 300 with no YRESOLUTION
        // becomes 300 by 300, in the file's own unit.
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) != 1 || !(y > 0)) y = x;
        stored->xResolution = x;
        stored->yResolution = y;
        stored->resolutionUnit = unit;
    } else {
        stored->xResolution = stored->yResolution = static_cast<float>(resolution);
        stored->resolutionUnit = RESUNIT_INCH;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &stored->orientation);
    std::uint32_t profileBytes = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1)
        stored->iccProfile = BytesOf(profile, profileBytes);
    const char* name = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PAGENAME, &name) == 1 && name != nullptr) stored->pageName = name;
}

}  // namespace

bool CanCopyStored(TIFF* tif, const PageFields& page) {
    if (!page::CopiesStoredTiff(page.compression)) return false;
    std::uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // Samples of up to 8 bits have no byte order. A 16-bit sample 0x1234 from a file of the other
    // order would be read as 0x3412 once its bytes sat in the output.
    return bits <= 8 || TIFFIsByteSwapped(tif) == 0;
}

// Reads no chunk data, only offsets and counts. A chunk cut off by the end of the file adds the
// part that is there, whereas ReadStoredPage refuses the page.
std::uint64_t StoredDataBytes(TIFF* tif) {
    const std::uint64_t fileBytes = FileBytes(tif);
    std::uint64_t bytes = 0;
    for (std::uint32_t chunk = 0, count = ChunkCount(tif); chunk < count; ++chunk)
        bytes = page::AddBytes(bytes, ChunkBytesInFile(tif, chunk, fileBytes));
    std::uint32_t count = 0;
    void* data = nullptr;
    // Only the count is used; data is there because the call hands back both.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) bytes = page::AddBytes(bytes, count);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &data) == 1)
        bytes = page::AddBytes(bytes, count);
    return bytes;
}

// On false, *stored may already hold the tags and the chunks read before the failure, so it is to
// be used only after true.
bool ReadStoredPage(TIFF* tif, std::uint32_t resolution, bool overridden, page::StoredTiffPage* stored) {
    *stored = page::StoredTiffPage{};
    ReadTags(tif, resolution, overridden, stored);
    const std::uint64_t fileBytes = FileBytes(tif);
    const bool tiled = stored->tiled;
    const std::uint32_t count = ChunkCount(tif);
    stored->chunks.reserve(count);
    for (std::uint32_t chunk = 0; chunk < count; ++chunk) {
        int failed = 0;
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, chunk, &failed);
        // A chunk that is not all inside the file decoded wrongly or not at all.
        if (failed != 0 || bytes == 0 || ChunkBytesInFile(tif, chunk, fileBytes) != bytes) return false;
        std::string data(static_cast<std::size_t>(bytes), '\0');
        const auto size = static_cast<tmsize_t>(bytes);
        // The raw calls return the bytes still coded and with their bit order unchanged, which is
        // why ReadTags records compression and fill order. Each call accepts only its own layout.
        const tmsize_t read = tiled ? TIFFReadRawTile(tif, chunk, data.data(), size)
                                    : TIFFReadRawStrip(tif, chunk, data.data(), size);
        // Covers both a short read and libtiff's -1 for an error.
        if (read != size) return false;
        stored->chunks.push_back(std::move(data));
    }
    return true;
}

}  // namespace blankpage::decode
