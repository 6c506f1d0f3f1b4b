// The sheet painter and the scanner's capture, with libjpeg for JPEG noise.
#include "host/tools/sheet_painter.h"

#include "host/tools/paper_texture.h"
#include "platform/platform.h"

#include <jpeglib.h>
#include <setjmp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kFibreDpi = 150;      // the fibre tile's pixels are this fine
constexpr double kCrinkleTileMm = 60;  // the crinkle tile spans this much paper

// Limits, then rounds to nearest: 127.6 gives 128, and 255 plus a half still truncates to 255.
std::uint8_t Clamp(double value) { return static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, value)) + 0.5); }
std::uint8_t ClampInt(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Box blur of radius pixels over a width x height plane, in place.
void BlurPlane(std::vector<std::uint8_t>& plane, std::int32_t width, std::int32_t height, int radius) {
    if (radius <= 0) return;
    std::vector<std::uint32_t> line;
    // Averages lines of count pixels, step bytes apart, with a running sum. Each line is copied
    // first, because the results overwrite the plane while later sums still need the old values.
    auto pass = [&](std::int32_t count, std::int32_t lines, std::size_t step, std::size_t lineStep) {
        line.resize(static_cast<std::size_t>(count));
        const std::uint32_t span = static_cast<std::uint32_t>(2 * radius + 1);
        for (std::int32_t l = 0; l < lines; ++l) {
            std::uint8_t* first = plane.data() + static_cast<std::size_t>(l) * lineStep;
            for (std::int32_t i = 0; i < count; ++i)
                line[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i) * step];
            std::uint32_t sum = 0;
            for (std::int32_t i = -radius; i < count + radius; ++i) {
                if (i + radius < count) sum += line[static_cast<std::size_t>(i + radius)];
                if (i - radius - 1 >= 0) sum -= line[static_cast<std::size_t>(i - radius - 1)];
                if (i >= 0 && i < count)
                    first[static_cast<std::size_t>(i) * step] = static_cast<std::uint8_t>(sum / span);
            }
        }
    };
    // Rows first, then columns. Two passes give the square box average at a cost that does not
    // grow with the radius.
    pass(width, height, 1, static_cast<std::size_t>(width));
    pass(height, width, static_cast<std::size_t>(width), 1);
}

// libjpeg's state for one round trip; only plain data, as libjpeg may
// longjmp back into the functions that use it.
struct JpegJob {
    // Encoder and decoder share one error table and one jump target, so they are used in turn.
    // JpegRoundTrip creates the job zeroed, which gives the flags and the encoded buffer their
    // starting state.
    jpeg_compress_struct encoder;
    jpeg_decompress_struct decoder;
    jpeg_error_mgr errors;
    jmp_buf onError;
    char message[JMSG_LENGTH_MAX];
    unsigned char* encoded;
    unsigned long encodedSize;
    bool encoderMade, decoderMade;
};

// Leaves the message in the job for JpegRoundTrip and jumps to whichever of Encode or Decode armed
// onError last; returning would let libjpeg carry on after a fatal error.
void OnJpegError(j_common_ptr info) {
    auto* job = static_cast<JpegJob*>(info->client_data);
    (*info->err->format_message)(info, job->message);
    longjmp(job->onError, 1);
}

bool Encode(JpegJob* job, const std::uint8_t* pixels, std::int32_t width, std::int32_t height, int channels,
            int quality) {
    if (setjmp(job->onError) != 0) return false;
    jpeg_compress_struct& encoder = job->encoder;
    // The error table is attached before the encoder is created, because creation reports its
    // failures through it.
    encoder.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = OnJpegError;
    encoder.client_data = job;
    jpeg_create_compress(&encoder);
    job->encoderMade = true;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. JpegRoundTrip frees it.
    jpeg_mem_dest(&encoder, &job->encoded, &job->encodedSize);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = channels;
    encoder.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, quality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        // The cast only satisfies libjpeg's signature; compression reads the rows. They must lie
        // without padding, width * channels bytes apart.
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(encoder.next_scanline) * width * channels);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    return true;
}

bool Decode(JpegJob* job, std::uint8_t* pixels, std::int32_t width, std::int32_t height, int channels) {
    // Armed anew, as the jump target left by Encode belongs to a frame that has returned.
    if (setjmp(job->onError) != 0) return false;
    jpeg_decompress_struct& decoder = job->decoder;
    // This resets the shared table to its defaults, so error_exit has to be set again.
    decoder.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = OnJpegError;
    decoder.client_data = job;
    jpeg_create_decompress(&decoder);
    job->decoderMade = true;
    jpeg_mem_src(&decoder, job->encoded, job->encodedSize);
    jpeg_read_header(&decoder, TRUE);
    // Set after the header, which fills in a default. Colour is coded as YCbCr and must come back
    // as RGB to fit the caller's pixels.
    decoder.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&decoder);
    // Checked before any row is read, because the rows go straight into the caller's buffer, which
    // has room for exactly these sizes. No libjpeg error is raised here, so the message is written
    // by hand.
    if (decoder.output_width != static_cast<JDIMENSION>(width) ||
        decoder.output_height != static_cast<JDIMENSION>(height) || decoder.output_components != channels) {
        std::strcpy(job->message, "the decoded JPEG has other sizes");
        return false;
    }
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = pixels + static_cast<std::size_t>(decoder.output_scanline) * width * channels;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    return true;
}

// Replaces pixels by their JPEG-coded copy.
bool JpegRoundTrip(std::uint8_t* pixels, std::int32_t width, std::int32_t height, int channels, int quality,
                   std::string* error) {
    // On the heap, so that what Encode and Decode changed after setjmp is still defined after a
    // longjmp, and zeroed, so that neither codec counts as made.
    auto* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
    if (job == nullptr) {
        *error = "memory full for the JPEG round trip";
        return false;
    }
    // Decode runs only after a complete encode, so a failed encode leaves pixels as they were,
    // while a failed decode may have replaced some rows.
    const bool done = Encode(job, pixels, width, height, channels, quality) &&
                      Decode(job, pixels, width, height, channels);
    if (!done) *error = std::string("libjpeg: ") + job->message;
    // Runs on success and failure alike; the flags tell how far the work got. The encoded bytes
    // outlive both codecs and are freed last.
    if (job->encoderMade) jpeg_destroy_compress(&job->encoder);
    if (job->decoderMade) jpeg_destroy_decompress(&job->decoder);
    std::free(job->encoded);
    std::free(job);
    return done;
}

}  // namespace

// Sizes are rounded to whole pixels: 210 mm at 300 dpi is 2480.3, so 2480. The sheet starts white.
Sheet::Sheet(std::uint32_t dpi, double widthMm, double heightMm)
    : dpi_(dpi),
      width_(static_cast<std::int32_t>(std::lround(widthMm * dpi / 25.4))),
      height_(static_cast<std::int32_t>(std::lround(heightMm * dpi / 25.4))),
      rgb_(static_cast<std::size_t>(width_) * height_ * 3, 255) {}

// Overwrites every pixel with the paper, so it comes before any mark. A pixel is the base colour
// plus both textures less the fall-off. The three channels get the same offset, which keeps the
// paper's tint until one of them is clamped.
void Sheet::Fill(const PaperLook& look) {
    const PaperTexture& fibre = FibreTexture();
    const PaperTexture& crinkle = CrinkleTexture();
    // Tile pixels per sheet pixel, so the crinkles keep their size on paper at any dpi.
    const double crinkleScale = crinkle.width / Px(kCrinkleTileMm);
    // The texture columns of each sheet column, and the fall-off across.
    std::vector<std::uint32_t> fibreColumn(static_cast<std::size_t>(width_)),
        crinkleColumn(static_cast<std::size_t>(width_));
    std::vector<float> across(static_cast<std::size_t>(width_));
    for (std::int32_t x = 0; x < width_; ++x) {
        // The nearest tile column, repeating across the sheet. At 300 dpi two sheet pixels share a
        // fibre column: x = 0 and 1 take column 0, x = 2 and 3 take column 1.
        fibreColumn[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x * kFibreDpi / dpi_) % fibre.width;
        crinkleColumn[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x * crinkleScale) % crinkle.width;
        // The fall-off runs in one direction only, across or down. Across with fallOff 10, the
        // left edge loses nothing, the middle 5 levels and the right edge almost 10.
        across[static_cast<std::size_t>(x)] = look.fallOffDown ? 0.0f : static_cast<float>(look.fallOff * x / width_);
    }
    const auto fibreStrength = static_cast<float>(look.fibre), crinkleStrength = static_cast<float>(look.crinkle);
    const auto red = static_cast<float>(look.red), green = static_cast<float>(look.green),
               blue = static_cast<float>(look.blue);
    auto clamp = [](float value) {
        return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value + 0.5f);
    };
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t* row = rgb_.data() + static_cast<std::size_t>(y) * width_ * 3;
        // The row offsets are found once per sheet row, leaving two lookups per pixel in the inner
        // loop.
        const float* fibreRow = fibre.values.data() +
                                std::size_t{static_cast<std::uint32_t>(y * kFibreDpi / dpi_) % fibre.height} *
                                    fibre.width;
        const float* crinkleRow = crinkle.values.data() +
                                  std::size_t{static_cast<std::uint32_t>(y * crinkleScale) % crinkle.height} *
                                      crinkle.width;
        const float down = look.fallOffDown ? static_cast<float>(look.fallOff * y / height_) : 0.0f;
        for (std::int32_t x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(x);
            const float offset = fibreStrength * fibreRow[fibreColumn[i]] +
                                 crinkleStrength * crinkleRow[crinkleColumn[i]] - across[i] - down;
            row[3 * x] = clamp(red + offset);
            row[3 * x + 1] = clamp(green + offset);
            row[3 * x + 2] = clamp(blue + offset);
        }
    }
}

RgbColour Sheet::At(std::int32_t x, std::int32_t y) const {
    // Outside the sheet reads as white.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return RgbColour{255, 255, 255};
    const std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return RgbColour{p[0], p[1], p[2]};
}

void Sheet::Set(std::int32_t x, std::int32_t y, RgbColour colour) {
    // Writes outside the sheet are dropped, so callers such as Dust may run over an edge.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

// Moves the pixel towards colour by coverage, 0 to 1. Black at 0.25 on white gives 255 - 63.75, so
// 191. Repeated calls build up towards the full colour, and coverage above 1 counts as 1.
void Sheet::Ink(std::int32_t x, std::int32_t y, RgbColour colour, double coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
    coverage = std::min(1.0, coverage);
    std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    p[0] = Clamp(p[0] + (colour.r - p[0]) * coverage);
    p[1] = Clamp(p[1] + (colour.g - p[1]) * coverage);
    p[2] = Clamp(p[2] + (colour.b - p[2]) * coverage);
}

// Draws a disc with a soft rim one pixel wide.
void Sheet::Disc(double xMm, double yMm, double radiusMm, RgbColour colour) {
    // From here on everything is in pixels. The loops reach a pixel beyond the radius to take in
    // the rim.
    const double cx = Px(xMm), cy = Px(yMm), r = Px(radiusMm);
    for (auto y = static_cast<std::int32_t>(std::floor(cy - r - 1));
         y <= static_cast<std::int32_t>(std::ceil(cy + r + 1)); ++y)
        for (auto x = static_cast<std::int32_t>(std::floor(cx - r - 1));
             x <= static_cast<std::int32_t>(std::ceil(cx + r + 1)); ++x) {
            // Measured from the pixel's centre. With r = 3, a distance up to 2.5 gets full ink, 3
            // gets half and 3.5 none; Ink ignores the negative coverage further out.
            const double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            Ink(x, y, colour, r - distance + 0.5);
        }
}

// Draws the polyline as overlapping discs, which also rounds its ends and joints. Fewer than two
// points draw nothing.
void Sheet::Stroke(const std::vector<std::pair<double, double>>& pointsMm, double widthMm, RgbColour colour) {
    const double radius = widthMm / 2;
    // A third of the radius keeps the outline smooth, but stamps are never closer than half a
    // pixel, about 0.042 mm at 300 dpi, so thin lines do not cost needless discs.
    const double step = std::max(25.4 / dpi_ / 2, radius / 3);  // millimetres between stamps
    for (std::size_t i = 0; i + 1 < pointsMm.size(); ++i) {
        const auto [x0, y0] = pointsMm[i];
        const auto [x1, y1] = pointsMm[i + 1];
        // At least 1, so two equal points still leave a dot and t never divides by zero. A 1 mm
        // segment 1.5 mm wide has a step of 0.25 mm and 4 intervals, hence 5 discs with both ends.
        const int stamps = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / step)));
        for (int k = 0; k <= stamps; ++k) {
            const double t = static_cast<double>(k) / stamps;
            Disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, radius, colour);
        }
    }
}

void Sheet::Text(double xMm, double yMm, const std::string& text, double capMm, RgbColour ink) {
    // A capital counts as 7 font pixels, enlarged by a whole factor of at least 1. At 300 dpi 3 mm
    // is 35.4 pixels, so the scale is 5 and the size actually drawn is 35.
    const auto scale = static_cast<std::uint32_t>(std::max(1L, std::lround(Px(capMm) / 7)));
    // Finds the line count and longest line to size the canvas, at 6 by 10 font pixels per
    // character. Two lines of at most 3 characters at scale 5 need 91 by 101 pixels; the extra
    // pixel keeps the canvas from being empty for an empty text.
    std::size_t lines = 1, longest = 0, current = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            current = 0;
        } else {
            longest = std::max(longest, ++current);
        }
    }
    Canvas canvas(static_cast<std::uint32_t>(longest * 6 * scale + 1),
                  static_cast<std::uint32_t>(lines * 10 * scale + 1), RgbColour{255, 255, 255});
    // The canvas serves as a mask: black on white here, then only its dark pixels are inked, so
    // the paper between the letters keeps its texture.
    canvas.DrawText(0, 0, text, scale, RgbColour{0, 0, 0});
    const auto left = static_cast<std::int32_t>(Px(xMm)), top = static_cast<std::int32_t>(Px(yMm));
    for (std::uint32_t y = 0; y < canvas.Height(); ++y)
        for (std::uint32_t x = 0; x < canvas.Width(); ++x)
            if (canvas.At(x, y).r < 128)
                Ink(left + static_cast<std::int32_t>(x), top + static_cast<std::int32_t>(y), ink, 1.0);
}

// Takes the same number of levels from each channel, stopping at 0, so what lies beneath stays
// visible, unlike with Ink at full coverage.
void Sheet::Darken(std::int32_t x, std::int32_t y, double levels) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || levels <= 0) return;
    std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    for (int c = 0; c < 3; ++c) p[c] = Clamp(p[c] - levels);
}

// Scatters count gray rectangles with sides from 1 to largest pixels. darkest must not exceed
// lightest, as the distribution requires an ordered range.
void Sheet::Dust(std::mt19937& random, int count, int largest, int darkest, int lightest) {
    std::uniform_int_distribution<std::int32_t> x(0, width_ - 1), y(0, height_ - 1);
    std::uniform_int_distribution<int> size(1, std::max(1, largest)), level(darkest, lightest);
    for (int i = 0; i < count; ++i) {
        // The draws go position, size, shade. Reordering them would change the dust that a given
        // generator state produces.
        const std::int32_t left = x(random), top = y(random);
        const int w = size(random), h = size(random);
        const auto shade = static_cast<std::uint8_t>(level(random));
        for (std::int32_t row = top; row < top + h; ++row)
            for (std::int32_t column = left; column < left + w; ++column)
                Set(column, row, RgbColour{shade, shade, shade});
    }
}

void Sheet::SensorNoise(std::uint64_t seed, int amplitude) {
    if (amplitude <= 0) return;
    XorShift random(seed);
    for (std::size_t i = 0; i < rgb_.size(); i += 3) {
        // One delta for all three channels, so the noise changes brightness and not hue. The same
        // seed and amplitude repeat the same noise.
        const int delta = random.Spread(amplitude);
        for (int c = 0; c < 3; ++c) rgb_[i + c] = ClampInt(rgb_[i + c] + delta);
    }
}

std::vector<std::uint8_t> Sheet::Luma() const {
    // The weights 77, 150 and 29 add up to 256, so white stays 255 after the shift, and the 128
    // rounds. Pure red gives (19635 + 128) >> 8 = 77.
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width_) * height_);
    for (std::size_t i = 0; i < luma.size(); ++i)
        luma[i] =
            static_cast<std::uint8_t>((77u * rgb_[3 * i] + 150u * rgb_[3 * i + 1] + 29u * rgb_[3 * i + 2] + 128u) >> 8);
    return luma;
}

// Darkens back by the mirrored, shifted and blurred darkness of front. Pixels are matched one to
// one, so both sheets need the same dpi for the print to line up.
void AddShowThrough(Sheet& back, const Sheet& front, double opacity, double shiftXMm, double shiftYMm, int blurPixels) {
    const std::vector<std::uint8_t> luma = front.Luma();
    const std::int32_t width = back.Width(), height = back.Height();
    const auto shiftX = static_cast<std::int32_t>(std::lround(back.Px(shiftXMm)));
    const auto shiftY = static_cast<std::int32_t>(std::lround(back.Px(shiftYMm)));
    std::vector<std::uint8_t> darkness(static_cast<std::size_t>(width) * height, 0);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // Seen through the paper, left and right change places. With a front 100 wide and no
            // shift, back column 0 shows front column 99; with a shift of 5, column 5 does. Places
            // without a front pixel keep darkness 0.
            const std::int32_t fx = front.Width() - 1 - (x - shiftX), fy = y - shiftY;
            if (fx < 0 || fy < 0 || fx >= front.Width() || fy >= front.Height()) continue;
            darkness[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(255 - luma[static_cast<std::size_t>(fy) * front.Width() + fx]);
        }
    // Blurred as darkness, before the opacity is applied, so the result is rounded to whole levels
    // at full strength and not when it is faint.
    BlurPlane(darkness, width, height, blurPixels);
    // Opacity 0.1 on darkness 200 takes 20 levels off. The front's paper counts too: at luma 240
    // it has darkness 15.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            back.Darken(x, y, opacity * darkness[static_cast<std::size_t>(y) * width + x]);
}

// Turns the sheet into a page record of the asked kind, with JPEG noise if wanted. Returns null
// with error set on failure.
RecordPtr CaptureSheet(const Sheet& sheet, CaptureKind kind, int jpegQuality, std::string* error) {
    const std::int32_t width = sheet.Width(), height = sheet.Height();
    // Rows carry no padding beyond the last byte: 10 black-and-white pixels take 2 bytes. The gray
    // copy and the JPEG round trip below depend on this.
    const std::uint32_t stride = kind == CaptureKind::BlackWhite ? static_cast<std::uint32_t>((width + 7) / 8)
                                 : kind == CaptureKind::Gray     ? static_cast<std::uint32_t>(width)
                                                                 : static_cast<std::uint32_t>(width) * 3;
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{stride} * static_cast<std::size_t>(height)));
    RecordPtr record(new BitmapData);
    if (pixels == nullptr || !record) {
        // The record does not hold the pixels yet, so they are released separately.
        FreeBuffer(pixels);
        *error = "memory full for the sheet's page";
        return nullptr;
    }
    std::int32_t format = kFormatRgb;
    if (kind == CaptureKind::Colour) {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const RgbColour c = sheet.At(x, y);
                std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x);
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    } else {
        const std::vector<std::uint8_t> luma = sheet.Luma();
        if (kind == CaptureKind::Gray) {
            format = kFormatGray;
            // One block suffices, as the gray stride equals the width.
            std::memcpy(pixels, luma.data(), luma.size());
        } else {
            format = kFormatBlackWhite;
            // A set bit is white, from luma 128 up, with the leftmost pixel in the top bit: x = 10
            // is bit 0x20 of byte 1. Black pixels are not written, so the buffer must start as
            // zeros.
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x)
                    if (luma[static_cast<std::size_t>(y) * width + x] >= 128)
                        pixels[static_cast<std::size_t>(y) * stride + x / 8] |=
                            static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    // A quality of 0 or less skips the noise, and black-and-white never gets it, as its packed
    // bits are not 8-bit samples.
    if (jpegQuality > 0 && kind != CaptureKind::BlackWhite &&
        !JpegRoundTrip(pixels, width, height, kind == CaptureKind::Gray ? 1 : 3, jpegQuality, error)) {
        FreeBuffer(pixels);
        return nullptr;
    }
    // Hands the pixels to the record; up to here each failure had to free them itself.
    record->Init(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), stride, sheet.Dpi(),
                 format, 0, nullptr);
    return record;
}
