// Prints one line per operation and input: "<operation> <input> <result>",
// where the result is a digest of the operation's output. The Linux and the
// Windows builds must print the same lines; the Windows test suite compares
// the two.
//
// The inputs are made here from a fixed seed: every readable format at sizes
// 0, 1, odd and padded, pages near the detector's thresholds in every format
// it judges, and records of formats that no operation reads. Each operation
// is one line of kOperations; a new operation joins by adding its line.
#include "digest.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "bitmap/gray_conversion.h"
#include "bitmap/record_owner.h"
#include "imageops/bitmap_rotation.h"
#include "imageops/image_transform.h"
#include "imageops/resampling.h"
#include "imageops/rgb_conversion.h"
#include "lua_engine/engine.h"
#include "platform/platform.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string name;
    RecordPtr record;
};

// The engine that the operations share, with the module registered.
class ModuleEngine {
public:
    ModuleEngine() { engine_.LoadModule(register_in_engine); }

    lua_State* L() { return engine_.State(); }

    // IsBlankPage(bitmap) on a copy of record, as a script calls it: the
    // verdict and the messages the script's CallBack received.
    std::string IsBlankPageVerdict(const BitmapData& record) {
        engine_channel::testing::ForgetLastPercent();
        engine_.SetHandle("bitmap", new BitmapData(record));
        engine_.ClearMessages();
        std::string result = engine_.Run("verdict = tostring(IsBlankPage(bitmap))");
        if (result.empty()) {
            lua_getglobal(L(), "verdict");
            result = lua_tostring(L(), -1);
            lua_pop(L(), 1);
        }
        for (const std::string& message : engine_.Messages()) result += " " + message;
        engine_.Run("bitmap = nil verdict = nil collectgarbage()");
        return result;
    }

private:
    Engine engine_;
};

// Every tile the scan judged, and the verdict.
class TileDigest : public TileObserver {
public:
    void OnTile(const TileVerdict& tile) override {
        const std::uint32_t fields[] = {static_cast<std::uint32_t>(tile.x),
                                        static_cast<std::uint32_t>(tile.y),
                                        static_cast<std::uint32_t>(tile.width),
                                        static_cast<std::uint32_t>(tile.height),
                                        tile.mode,
                                        static_cast<std::uint32_t>(tile.threshold),
                                        tile.dark,
                                        tile.bright,
                                        tile.blank ? 1u : 0u};
        for (std::uint32_t field : fields) digest_.AddU32(field);
        ++tiles_;
    }

    std::string Text(bool blank) const {
        return std::string(blank ? "blank" : "content") + " tiles=" + std::to_string(tiles_) + " " + digest_.Hex();
    }

private:
    Digest digest_;
    std::uint32_t tiles_ = 0;
};

std::string AnalyzeGrayCopy(const BitmapData& record) {
    RecordPtr gray(record.format == kFormatGray ? new BitmapData(record) : ConvertToGray(&record));
    if (!gray) return "no gray";
    const GrayPage page{gray->pixels, static_cast<std::int32_t>(gray->width), static_cast<std::int32_t>(gray->height),
                        static_cast<std::int32_t>(gray->stride), static_cast<std::int32_t>(gray->resolution)};
    TileDigest tiles;
    const bool blank = AnalyzePage(page, &tiles);
    return tiles.Text(blank);
}

// One line per operation; every operation runs on every input. Record
// operations digest the new record, e.g.
//   {"ResizeBilinear-37x23", [](ModuleEngine&, const BitmapData& in) {
//        return TakeRecordDigest(ResizeBilinear(&in, 37, 23)); }},
// and the raw-buffer transforms run through RawTransformDigest, e.g.
//   {"Rotate90", [](ModuleEngine&, const BitmapData& in) {
//        return RawTransformDigest(CImageTransform::Rotate90, in); }},
struct Operation {
    const char* name;
    std::string (*run)(ModuleEngine& engine, const BitmapData& input);
};

const Operation kOperations[] = {
    {"toGray", [](ModuleEngine& engine, const BitmapData& in) { return TakeRecordDigest(toGray(engine.L(), &in)); }},
    {"ConvertToGray", [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ConvertToGray(&in)); }},
    {"AnalyzePage", [](ModuleEngine&, const BitmapData& in) { return AnalyzeGrayCopy(in); }},
    {"IsBlankPage", [](ModuleEngine& engine, const BitmapData& in) { return engine.IsBlankPageVerdict(in); }},
    {"toRGB", [](ModuleEngine& engine, const BitmapData& in) { return TakeRecordDigest(toRGB(engine.L(), &in)); }},
    {"ResizeBilinear-37x23",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeBilinear(&in, 37, 23)); }},
    {"ResizeBilinear-2x8",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeBilinear(&in, 2, 8)); }},
    {"ResizeBilinear-1x0",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeBilinear(&in, 1, 0)); }},
    {"ResizeNearest-37x23",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeNearest(&in, 37, 23)); }},
    {"ResizeNearest-5x90",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeNearest(&in, 5, 90)); }},
    {"ResizeBilinearFixed-37x23",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeBilinearFixed(&in, 37, 23)); }},
    {"ResizeBilinearFixed-64x3",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(ResizeBilinearFixed(&in, 64, 3)); }},
    {"Rotate90", [](ModuleEngine&, const BitmapData& in) { return RawTransformDigest(CImageTransform::Rotate90, in); }},
    {"Rotate180",
     [](ModuleEngine&, const BitmapData& in) { return RawTransformDigest(CImageTransform::Rotate180, in); }},
    {"Rotate270",
     [](ModuleEngine&, const BitmapData& in) { return RawTransformDigest(CImageTransform::Rotate270, in); }},
    {"VerticalFlip",
     [](ModuleEngine&, const BitmapData& in) { return RawTransformDigest(CImageTransform::VerticalFlip, in); }},
    {"HorizontalFlip",
     [](ModuleEngine&, const BitmapData& in) { return RawTransformDigest(CImageTransform::HorizontalFlip, in); }},
    {"RotateBitmap90", [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(RotateBitmap90(&in)); }},
    {"RotateBitmap180", [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(RotateBitmap180(&in)); }},
    {"RotateBitmap270", [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(RotateBitmap270(&in)); }},
    {"VerticalFlipBitmap",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(VerticalFlipBitmap(&in)); }},
    {"HorizontalFlipBitmap",
     [](ModuleEngine&, const BitmapData& in) { return TakeRecordDigest(HorizontalFlipBitmap(&in)); }},
};

// ---- Inputs ------------------------------------------------------------

// Bytes straight from the engine's output, which the standard fixes, rather
// than through a distribution, whose algorithm each library chooses.
std::uint8_t NextByte(std::mt19937& random) { return static_cast<std::uint8_t>(random() >> 24); }

// A uniform draw below limit: the high 32 bits of a 32 x 32-bit product.
std::uint32_t NextBelow(std::mt19937& random, std::uint32_t limit) {
    return static_cast<std::uint32_t>((std::uint64_t{random()} * limit) >> 32);
}

RecordPtr NewRecord(std::int32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t padding,
                    std::uint32_t resolution) {
    BitmapData probe;
    probe.format = format;
    probe.width = width;
    const std::uint32_t stride = static_cast<std::uint32_t>(probe.RowBytes()) + padding;
    RecordPtr record(new BitmapData);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{height} * stride));
    if (!record || pixels == nullptr) {
        std::fputs("operation_digests: memory exhausted\n", stderr);
        std::exit(2);
    }
    record->Init(pixels, width, height, stride, resolution, format, 0, nullptr);
    return record;
}

std::string FormatName(std::int32_t format) {
    switch (format) {
        case kFormatRgb: return "rgb";
        case kFormatGray: return "gray";
        case kFormatBlackWhite: return "bw";
        case kFormatIndexed: return "indexed";
        default: return "format" + std::to_string(format);
    }
}

void RandomPalette(BitmapData& record, std::mt19937& random) {
    record.palette.count = kPaletteEntries;
    for (RgbTriple& entry : record.palette.entries)
        entry = RgbTriple{NextByte(random), NextByte(random), NextByte(random)};
    record.paletteWord = 0x5A17u;
}

// Random bytes everywhere, padding included.
void AddNoiseInputs(std::vector<Input>& inputs, std::mt19937& random) {
    struct Size {
        std::uint32_t width, height, padding;
    };
    const Size sizes[] = {{0, 0, 0}, {0, 4, 5}, {1, 1, 0}, {7, 3, 0}, {13, 5, 3}, {64, 9, 0}, {101, 37, 1}};
    const std::int32_t formats[] = {kFormatRgb,    kFormatGray,       kFormatBlackWhite, kFormatIndexed,
                                    kFormat32BitA, kFormat24BitOther, kFormatOther7};
    for (std::int32_t format : formats)
        for (const Size& size : sizes) {
            RecordPtr record = NewRecord(format, size.width, size.height, size.padding, 300);
            const std::size_t bytes = std::size_t{record->height} * record->stride;
            for (std::size_t i = 0; i < bytes; ++i) record->pixels[i] = NextByte(random);
            if (format == kFormatIndexed) RandomPalette(*record, random);
            inputs.push_back({FormatName(format) + "-" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height) + "+" + std::to_string(size.padding),
                              std::move(record)});
        }
    inputs.push_back({"empty", RecordPtr(new BitmapData)});
}

// A light page with dark specks, each pixel dark with probability
// darkPerMille / 1000: the detector's dark/bright ratio of 0.05 lies near
// 48 per mille.
std::vector<std::uint8_t> SpeckledLevels(std::uint32_t width, std::uint32_t height, std::uint32_t darkPerMille,
                                         std::mt19937& random) {
    std::vector<std::uint8_t> levels(std::size_t{width} * height);
    for (std::uint8_t& level : levels)
        level = NextBelow(random, 1000) < darkPerMille ? static_cast<std::uint8_t>(NextBelow(random, 60))
                                                       : static_cast<std::uint8_t>(225 + NextBelow(random, 25));
    return levels;
}

// The page's levels as a record of the format; the colour formats carry
// small tints whose gray level is near the page's.
RecordPtr PageRecord(std::int32_t format, const std::vector<std::uint8_t>& levels, std::uint32_t width,
                     std::uint32_t height, std::uint32_t resolution, std::mt19937& random) {
    RecordPtr record = NewRecord(format, width, height, format == kFormatBlackWhite ? 1 : 2, resolution);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = record->pixels + std::size_t{y} * record->stride;
        const std::uint8_t* level = levels.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) switch (format) {
                case kFormatRgb:
                    for (int c = 0; c < 3; ++c) {
                        const int tinted = level[x] + static_cast<int>(NextBelow(random, 7)) - 3;
                        row[3 * x + c] = static_cast<std::uint8_t>(tinted < 0 ? 0 : tinted > 255 ? 255 : tinted);
                    }
                    break;
                case kFormatBlackWhite:
                    if (level[x] >= 128) row[x / 8] |= BitMask(x);
                    break;
                default: row[x] = level[x]; break;
            }
    }
    if (format == kFormatIndexed) {
        record->palette.count = kPaletteEntries;
        for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
            const auto tint = static_cast<std::uint8_t>(i > 250 ? 255 : i + 4);
            record->palette.entries[i] = RgbTriple{static_cast<std::uint8_t>(i), tint, static_cast<std::uint8_t>(i)};
        }
    }
    return record;
}

void AddPageInputs(std::vector<Input>& inputs, std::mt19937& random) {
    struct Page {
        std::uint32_t width, height, resolution, darkPerMille;
    };
    const Page pages[] = {
        {600, 800, 300, 0},  {600, 800, 300, 20}, {600, 800, 300, 40}, {600, 800, 300, 44}, {600, 800, 300, 48},
        {600, 800, 300, 70}, {301, 427, 150, 47}, {233, 97, 11, 30},   {90, 90, 300, 10},   {1, 1, 300, 0},
    };
    const std::int32_t formats[] = {kFormatGray, kFormatRgb, kFormatIndexed, kFormatBlackWhite};
    for (const Page& page : pages) {
        const std::vector<std::uint8_t> levels = SpeckledLevels(page.width, page.height, page.darkPerMille, random);
        for (std::int32_t format : formats)
            inputs.push_back({"page-" + FormatName(format) + "-" + std::to_string(page.width) + "x" +
                                  std::to_string(page.height) + "@" + std::to_string(page.resolution) + "-" +
                                  std::to_string(page.darkPerMille),
                              PageRecord(format, levels, page.width, page.height, page.resolution, random)});
    }
}

}  // namespace

int main() {
    std::mt19937 random(20240611u);
    std::vector<Input> inputs;
    AddNoiseInputs(inputs, random);
    AddPageInputs(inputs, random);

    std::fflush(stdout);
    ModuleEngine engine;  // register_in_engine's console line goes to stdout first
    std::puts("# operation input result");
    for (const Operation& operation : kOperations)
        for (const Input& input : inputs)
            std::printf("%s %s %s\n", operation.name, input.name.c_str(), operation.run(engine, *input.record).c_str());
    return 0;
}
