// PnmBytes, ReadPnmHeader, SkipPnmRaster, NextPnmImage and PlainSample:
// the Netpbm headers and samples, by Netpbm's rules.
#include "host/decode/pnm_format.h"

#include "host/decode/page_record.h"
#include "host/page/memory_budget.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace blankpage::decode {

namespace {

// A Seek that lands inside these 64 KiB only moves an index, so the short step back over a magic
// number in NextPnmImage seldom touches the file.
constexpr std::size_t kBufferBytes = 64u << 10;
// A PAM header line longer than this is damage, not a header.
constexpr std::size_t kLongestPamLine = 4096;
// TUPLTYPE lines are joined; more than this many bytes of them is damage.
constexpr std::size_t kLongestTupleType = 256;
// The largest value two raw bytes can hold. PlainSample also builds its cap from it, so a change
// here moves both the maxval check and that cap.
constexpr std::uint32_t kLargestMaxval = 65535;

#if defined(_WIN32)
// The 64-bit seek is needed because plain fseek takes a long, which has 32 bits on Windows and
// cannot reach past 2 GiB.
int SeekTo(std::FILE* file, std::uint64_t offset) { return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET); }
// Leaves the file at its end, so the caller must seek back before reading. A failure gives 0, the
// same as an empty file.
std::uint64_t SizeOf(std::FILE* file) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    const __int64 size = _ftelli64(file);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}
#else
int SeekTo(std::FILE* file, std::uint64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET); }
std::uint64_t SizeOf(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(file);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}
#endif

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Whitespace, and comments from '#' to the end of their line.
void SkipSpaceAndComments(PnmBytes& bytes) {
    for (;;) {
        int c = bytes.Peek();
        if (c == '#') {
            // The line's end is consumed with the comment. At the end of the file Get gives -1,
            // and the next Peek gives -1 again, which is no whitespace, so the outer loop returns.
            do c = bytes.Get();
            while (c != -1 && c != '\n' && c != '\r');
            continue;
        }
        if (!IsSpace(c)) return;
        bytes.Get();
    }
}

// The failure of a header cut short (or unreadable).
page::Status HeaderEnds(const PnmBytes& bytes) {
    return PageError(bytes.Failed() ? "cannot read the file" : "the file ends inside the image's header (truncated?)");
}

page::Status HeaderDamaged(const std::string& why) { return PageError("the image's header is damaged: " + why); }

// A decimal field of a P1..P6 header, after whitespace and comments.
page::Status HeaderNumber(PnmBytes& bytes, const char* name, std::uint32_t* value) {
    SkipSpaceAndComments(bytes);
    const int first = bytes.Peek();
    if (first == -1) return HeaderEnds(bytes);
    if (!IsDigit(first)) return HeaderDamaged(std::string("its ") + name + " is no number");
    std::uint64_t number = 0;
    while (IsDigit(bytes.Peek())) {
        number = number * 10 + static_cast<std::uint64_t>(bytes.Get() - '0');
        // Checked after every digit, so number is at most 4294967295 before the next step and the
        // 64-bit product cannot wrap, however many digits follow.
        if (number > std::numeric_limits<std::uint32_t>::max())
            return HeaderDamaged(std::string("its ") + name + " is beyond 4294967295");
    }
    *value = static_cast<std::uint32_t>(number);
    return {};
}

page::Status CheckMaxval(std::uint32_t maxval) {
    if (maxval == 0 || maxval > kLargestMaxval)
        return HeaderDamaged("its maxval is " + std::to_string(maxval) + " (it must be 1 to 65535)");
    return {};
}

// The decimal value of a PAM header line's field: digits only.
bool PamNumber(const std::string& text, std::uint32_t* value) {
    // 4294967295 has ten digits, and any ten digits fit 64 bits, so one range check after the loop
    // is enough. Leading zeros count too: eleven characters are refused even when their value is
    // small.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > std::numeric_limits<std::uint32_t>::max()) return false;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// Gives "" for text of nothing but whitespace. It also takes off the '\r' of a line ended by
// "\r\n", since ReadPamHeader splits at '\n' only.
std::string Trimmed(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && IsSpace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && IsSpace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The tuple type (and alpha, samples) of a PAM image from its TUPLTYPE and
// DEPTH; "" names none, and the depth decides.
page::Status PamTuple(const std::string& tupleType, std::uint32_t depth, PnmImage* image) {
    struct Known {
        const char* name;
        PnmTuple tuple;
        bool alpha;
        std::uint32_t depth;
    };
    static const Known kKnown[] = {
        {"BLACKANDWHITE", PnmTuple::BlackWhite, false, 1},
        {"GRAYSCALE", PnmTuple::Gray, false, 1},
        {"RGB", PnmTuple::Rgb, false, 3},
        {"BLACKANDWHITE_ALPHA", PnmTuple::BlackWhite, true, 2},
        {"GRAYSCALE_ALPHA", PnmTuple::Gray, true, 2},
        {"RGB_ALPHA", PnmTuple::Rgb, true, 4},
    };
    if (tupleType.empty()) {
        // No TUPLTYPE: gray or RGB, with alpha when the depth has one more.
        if (depth < 1 || depth > 4)
            return PageError("a PAM image of DEPTH " + std::to_string(depth) +
                             " without a TUPLTYPE, which blankpage does not read (it reads DEPTH 1 to 4)");
        // DEPTH 1 is gray, 2 gray with alpha, 3 RGB, 4 RGB with alpha.
        image->tuple = depth >= 3 ? PnmTuple::Rgb : PnmTuple::Gray;
        image->alpha = depth == 2 || depth == 4;
        image->samples = depth;
        return {};
    }
    // The whole name must match, case included.
    for (const Known& known : kKnown) {
        if (tupleType != known.name) continue;
        if (depth != known.depth)
            return HeaderDamaged("its DEPTH " + std::to_string(depth) + " does not fit its TUPLTYPE " + tupleType +
                                 " (which has " + std::to_string(known.depth) + ")");
        if (known.tuple == PnmTuple::BlackWhite && image->maxval != 1)
            return HeaderDamaged("its MAXVAL " + std::to_string(image->maxval) + " does not fit its TUPLTYPE " +
                                 tupleType + " (which has MAXVAL 1)");
        image->tuple = known.tuple;
        image->alpha = known.alpha;
        image->samples = depth;
        return {};
    }
    return PageError("a PAM image of TUPLTYPE " + tupleType +
                     ", which blankpage does not read (it reads BLACKANDWHITE, GRAYSCALE and RGB, each also with "
                     "_ALPHA)");
}

// The header of a PAM image, after "P7": keyword lines up to ENDHDR.
page::Status ReadPamHeader(PnmBytes& bytes, PnmImage* image) {
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    std::uint32_t depth = 0;
    std::string tupleType;
    for (;;) {
        std::string line;
        int c = 0;
        while ((c = bytes.Get()) != -1 && c != '\n') {
            line += static_cast<char>(c);
            // Bounds the memory a file without newlines could take: the 4097th byte of a line ends
            // the reading.
            if (line.size() > kLongestPamLine) return HeaderDamaged("a line of it is longer than 4096 bytes");
        }
        // A last line without its newline counts as cut short, even when it reads ENDHDR.
        if (c == -1) return HeaderEnds(bytes);
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        // Splits at the first whitespace: "WIDTH  640" gives "WIDTH" and, once trimmed, "640". A
        // keyword alone gives an empty value, which PamNumber refuses.
        std::size_t space = 0;
        while (space < text.size() && !IsSpace(static_cast<unsigned char>(text[space]))) ++space;
        const std::string keyword = text.substr(0, space);
        const std::string value = Trimmed(text.substr(space));
        if (keyword == "ENDHDR") break;
        if (keyword == "TUPLTYPE") {
            // Two lines "A" and "B" give "A B". A TUPLTYPE without a value adds no name, so the
            // header can still end with "", where the depth decides.
            tupleType += (tupleType.empty() ? "" : " ") + value;
            if (tupleType.size() > kLongestTupleType) return HeaderDamaged("its TUPLTYPE is longer than 256 bytes");
            continue;
        }
        struct Field {
            const char* keyword;
            bool* seen;
            std::uint32_t* value;
        };
        // Ties each keyword to its flag and its target. The depth goes to a local, as it becomes
        // image->samples only once PamTuple has accepted it.
        const Field fields[] = {{"WIDTH", &haveWidth, &image->width},
                                {"HEIGHT", &haveHeight, &image->height},
                                {"DEPTH", &haveDepth, &depth},
                                {"MAXVAL", &haveMaxval, &image->maxval}};
        const Field* field = nullptr;
        for (const Field& candidate : fields)
            if (keyword == candidate.keyword) field = &candidate;
        if (field == nullptr) return HeaderDamaged("its line '" + text.substr(0, 40) + "' is no PAM header line");
        if (*field->seen) return HeaderDamaged(keyword + " is given twice");
        if (!PamNumber(value, field->value))
            return HeaderDamaged(keyword + " '" + value.substr(0, 20) + "' is no number");
        *field->seen = true;
    }
    const char* missing = !haveWidth    ? "WIDTH"
                          : !haveHeight ? "HEIGHT"
                          : !haveDepth  ? "DEPTH"
                          : !haveMaxval ? "MAXVAL"
                                        : nullptr;
    if (missing != nullptr) return HeaderDamaged(std::string("it has no ") + missing);
    // Must come before PamTuple, which compares the maxval with the tuple type's.
    if (page::Status checked = CheckMaxval(image->maxval); !checked.ok()) return checked;
    return PamTuple(tupleType, depth, image);
}

}  // namespace

// Does not take ownership: the caller keeps file open for as long as this object reads from it.
// Measuring the size leaves the file at its end, hence the seek back to 0.
PnmBytes::PnmBytes(std::FILE* file) : file_(file), buffer_(kBufferBytes) {
    size_ = SizeOf(file_);
    if (SeekTo(file_, 0) != 0) failed_ = true;
}

bool PnmBytes::Fill() {
    if (failed_) return false;
    // Called when the buffer is used up, so the next block begins filled_ bytes further on. At the
    // end of the file filled_ becomes 0, and further calls leave Position() where it is.
    start_ += filled_;
    next_ = 0;
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    // A read that gives some bytes before an error still hands them out; the error shows at the
    // next call that gives none.
    if (filled_ == 0 && std::ferror(file_) != 0) failed_ = true;
    return filled_ != 0;
}

bool PnmBytes::Read(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        // On false, the bytes copied so far stay in out and the position has moved past them.
        if (next_ == filled_ && !Fill()) return false;
        const std::size_t take = std::min(count, filled_ - next_);
        std::memcpy(out, buffer_.data() + next_, take);
        next_ += take;
        out += take;
        count -= take;
    }
    return true;
}

bool PnmBytes::Seek(std::uint64_t offset) {
    // An offset equal to the buffered end is allowed: next_ then equals filled_, and the next Get
    // fills from the file, which already stands there.
    if (offset >= start_ && offset - start_ <= filled_) {
        next_ = static_cast<std::size_t>(offset - start_);
        return true;
    }
    std::clearerr(file_);
    if (SeekTo(file_, offset) != 0) {
        failed_ = true;
        return false;
    }
    start_ = offset;
    // An empty buffer starting at offset keeps Position() right and makes the next Get read from
    // the file.
    next_ = filled_ = 0;
    return true;
}

std::uint64_t PnmImage::RawRowBytes() const {
    // Ten pixels take (10 + 7) / 8 = 2 bytes. The width is widened first, since adding 7 to one
    // near 4294967295 would wrap in 32 bits.
    if (tuple == PnmTuple::Bitmap) return (std::uint64_t{width} + 7) / 8;
    // Three samples a pixel at maxval 65535 and width 10 make 10 * 3 * 2 = 60 bytes; at maxval
    // 255, 30.
    return page::MultiplyBytes(page::MultiplyBytes(width, samples), maxval > 255 ? 2 : 1);
}

std::uint64_t PnmImage::RawBytes() const { return page::MultiplyBytes(RawRowBytes(), height); }

std::uint64_t PnmImage::SampleCount() const {
    return page::MultiplyBytes(page::MultiplyBytes(width, height), tuple == PnmTuple::Bitmap ? 1 : samples);
}

std::string PnmImage::Description() const {
    // Told by the magic number, because PAM images share the Gray and Rgb tuples with PGM and PPM.
    if (magic == '7') return "a PAM image";
    const char* kind = tuple == PnmTuple::Bitmap ? "PBM" : tuple == PnmTuple::Gray ? "PGM" : "PPM";
    return std::string(plain ? "a plain " : "a raw ") + kind + " image";
}

page::Status ReadPnmHeader(PnmBytes& bytes, PnmImage* image) {
    *image = PnmImage{};
    const int p = bytes.Get();
    const int digit = bytes.Get();
    if (p == -1 || digit == -1) return HeaderEnds(bytes);
    if (p != 'P' || digit < '1' || digit > '7') return PageError("the data is no PNM image (no magic number P1 to P7)");
    image->magic = static_cast<char>(digit);
    if (digit == '7') {
        const int after = bytes.Get();
        if (after == -1) return HeaderEnds(bytes);
        if (!IsSpace(after)) return HeaderDamaged("P7 is not followed by the end of its line");
        page::Status read = ReadPamHeader(bytes, image);
        // Set on failure too; it means the first sample only when read is ok.
        image->rasterOffset = bytes.Position();
        return read;
    }
    // P5 gives 4 % 3 = 1, a PGM, and P2 gives 1 as well. P7 has to be handled before, as 6 % 3
    // would make it a PBM.
    const int form = (digit - '1') % 3;  // 0 PBM, 1 PGM, 2 PPM
    image->plain = digit <= '3';
    image->tuple = form == 0 ? PnmTuple::Bitmap : form == 1 ? PnmTuple::Gray : PnmTuple::Rgb;
    image->samples = form == 2 ? 3 : 1;
    if (page::Status read = HeaderNumber(bytes, "width", &image->width); !read.ok()) return read;
    if (page::Status read = HeaderNumber(bytes, "height", &image->height); !read.ok()) return read;
    // A PBM header has no maxval field, so the default of 1 stays.
    if (form != 0) {
        if (page::Status read = HeaderNumber(bytes, "maxval", &image->maxval); !read.ok()) return read;
        if (page::Status checked = CheckMaxval(image->maxval); !checked.ok()) return checked;
    }
    if (!image->plain) {
        // One whitespace character ends the header; the samples follow it.
        const int end = bytes.Get();
        if (end == -1) return HeaderEnds(bytes);
        // Just one character is taken, because the next byte may be a sample whose value happens
        // to equal a space or a newline.
        if (!IsSpace(end)) return HeaderDamaged("it does not end in a whitespace character before the samples");
    }
    image->rasterOffset = bytes.Position();
    return {};
}

bool SkipPnmRaster(PnmBytes& bytes, const PnmImage& image) {
    if (!image.plain) {
        const std::uint64_t end = page::AddBytes(bytes.Position(), image.RawBytes());
        // Compared with the size first, because a seek beyond the end of a file can succeed. An
        // image that ends exactly at the file's end is whole.
        return end <= bytes.FileSize() && bytes.Seek(end);
    }
    // Plain samples vary in length, so the end is found only by reading them all. The value is
    // thrown away, but its check against maxval still counts.
    std::uint32_t value = 0;
    for (std::uint64_t i = 0, count = image.SampleCount(); i < count; ++i)
        if (!PlainSample(bytes, image, &value).ok()) return false;
    return true;
}

bool NextPnmImage(PnmBytes& bytes, bool* junk) {
    *junk = false;
    SkipSpaceAndComments(bytes);
    // Taken after the whitespace, so that the seek back below lands on the 'P' and ReadPnmHeader
    // can read the magic number again.
    const std::uint64_t at = bytes.Position();
    const int p = bytes.Get();
    if (p == -1) {
        *junk = bytes.Failed();
        return false;
    }
    const int digit = bytes.Get();
    // When the 'P' was the last byte of one buffer and the digit the first of the next, at lies
    // before the buffer and Seek goes back to the file. A lone 'P' at the end of the file gives
    // digit -1 and is junk.
    if (p == 'P' && digit >= '1' && digit <= '7' && bytes.Seek(at)) return true;
    *junk = true;
    return false;
}

page::Status PlainSample(PnmBytes& bytes, const PnmImage& image, std::uint32_t* value) {
    SkipSpaceAndComments(bytes);
    const int first = bytes.Peek();
    if (first == -1)
        return PageError(bytes.Failed() ? "cannot read the file" : "the file ends inside the image data (truncated?)");
    if (image.tuple == PnmTuple::Bitmap) {
        // Each pixel is one character: "0110" are four pixels.
        bytes.Get();
        if (first != '0' && first != '1')
            return PageError("the image data is damaged: a character that is neither 0 nor 1 (code " +
                             std::to_string(first) + ")");
        *value = static_cast<std::uint32_t>(first - '0');
        return {};
    }
    if (!IsDigit(first))
        return PageError("the image data is damaged: a character that is no digit (code " + std::to_string(first) +
                         ")");
    std::uint64_t number = 0;
    while (IsDigit(bytes.Peek())) {
        // Held at 65536, which is above every permitted maxval, so a run of digits of any length
        // neither wraps nor passes: "700001" becomes 65536 at its fifth digit and stays there.
        number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(bytes.Get() - '0'),
                                         std::uint64_t{kLargestMaxval} + 1);
    }
    if (number > image.maxval)
        return PageError("the image data is damaged: a sample of " +
                         (number > kLargestMaxval ? std::string("more than 65535") : std::to_string(number)) +
                         " is above the image's maxval " + std::to_string(image.maxval));
    *value = static_cast<std::uint32_t>(number);
    return {};
}

}  // namespace blankpage::decode
