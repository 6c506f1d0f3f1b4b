// ScannedImageOf: a walk over the page's content operators, tokenized as
// qpdf inflates the content (qpdf's tokenizer in its push mode, fed by a
// counting pipeline), that keeps the graphics state's matrix and text
// render mode, notes the XObjects painted and stops at the first visible
// mark of any other kind; the XObjects are looked up once their stream is
// read (qpdf reads a stream's raw data a piece at a time, and the document
// must not be used meanwhile), forms walked the same way.
#include "host/decode/pdf_page_layout.h"

#include "host/codec/qpdf_streams.h"
#include "host/decode/page_record.h"
#include "host/page/memory_budget.h"

#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace blankpage::decode {

// Decides whether a single image makes up a PDF page, and works out such an image's resolution.
// ScannedImageOf settles on one target box from the media and crop boxes, turns away pages with
// annotations, then runs a ContentWalk over the content streams. Each form XObject gets a nested
// walk, and the walks share one Findings, so a mark found inside a form also ends the walks around
// it. The matrix in force when the image was painted becomes its placement, which CoversBox
// measures against the target box. PlacementDpi works separately, from a placement its caller
// supplies.
PdfMatrix PdfMatrix::Then(const PdfMatrix& next) const {
    PdfMatrix r;
    r.a = a * next.a + b * next.c;
    r.b = a * next.b + b * next.d;
    r.c = c * next.a + d * next.c;
    r.d = c * next.b + d * next.d;
    r.e = e * next.a + f * next.c + next.e;
    r.f = e * next.b + f * next.d + next.f;
    return r;
}

namespace {

// Form XObjects painted inside form XObjects, at most this deep.
constexpr int kMostFormDepth = 8;
// XObjects painted on one page (forms' included), and graphics states
// saved at once, beyond what a scanned page does: such a page is rendered.
constexpr int kMostXObjectPaints = 64;
constexpr std::size_t kMostSavedStates = 1024;
// Content streams of one page (its /Contents array), and the bytes of one
// token (a string, a name): beyond, the page is rendered.
constexpr int kMostContentStreams = 4096;
constexpr std::uint64_t kMostTokenBytes = std::uint64_t{1} << 20;
// Text render mode 3 paints nothing, 7 only adds to the clip.
constexpr long long kInvisibleText = 3, kInvisibleClipText = 7;

// False for infinities and NaN as well as non-numbers; *value may already be overwritten by then,
// so use it only after true.
bool NumberOf(QPDFObjectHandle object, double* value) {
    return object.isNumber() && (*value = object.getNumericValue(), std::isfinite(*value));
}

// An operand of the operator to come, as far as the walk reads operands:
// numbers (cm, Tr) and names (Do).
struct Operand {
    enum class Kind { Number, Name, Other } kind = Kind::Other;
    double number = 0;
    bool integer = false;
    std::string name;
};

struct GraphicsState {
    PdfMatrix ctm;
    long long textMode = 0;
};

// An XObject painted by name, under the matrix of the moment.
struct Paint {
    std::string name;
    PdfMatrix ctm;
};

// What the walk found so far, shared by the page and the forms it paints.
struct Findings {
    int images = 0;
    QPDFObjectHandle image;
    QPDFObjectHandle resources;
    PdfMatrix placement;
    std::string other;  // the first visible mark that is not the image
    int paints = 0;     // XObjects painted so far
    std::uint64_t contentBytes = 0, mostContentBytes = 0;
    bool over = false;  // the content inflates to more than mostContentBytes
};

// The operators of one content stream (or of the page's streams one after
// the other), fed by qpdf's filters: the graphics state, the marks, the
// XObjects painted.
class ContentWalk final : public codec::BoundedPipeline {
public:
    ContentWalk(Findings& findings, const PdfMatrix& start)
        : codec::BoundedPipeline("page content", findings.mostContentBytes - findings.contentBytes),
          findings_(findings) {
        states_.push_back(GraphicsState{start, 0});
    }

    // Between two content streams of one page: they are read as one, apart.
    void Separate() {
        if (findings_.other.empty() && !Over() && !Stopped()) Feed('\n');
    }
    // After the last stream: the last token.
    void End() {
        if (!findings_.other.empty() || Over() || Stopped()) return;
        tokenizer_.presentEOF();
        QPDFTokenizer::Token token;
        bool unread = false;
        char c = 0;
        if (tokenizer_.getToken(token, unread, c)) Handle(token);
    }

    const std::vector<Paint>& Paints() const { return paints_; }

private:
    void Take(unsigned char const* data, std::size_t length) override {
        for (std::size_t i = 0; i < length && findings_.other.empty(); ++i) Feed(static_cast<char>(data[i]));
        if (!findings_.other.empty()) Stop();
    }

    void Feed(char c) {
        for (;;) {
            tokenizer_.presentCharacter(c);
            QPDFTokenizer::Token token;
            bool unread = false;
            if (!tokenizer_.getToken(token, unread, c)) {
                if (!tokenizer_.betweenTokens() && ++tokenBytes_ > kMostTokenBytes) Mark("a content token over 1 MiB");
                return;
            }
            tokenBytes_ = 0;
            Handle(token);
            if (!unread || !findings_.other.empty()) return;
        }
    }

    void Mark(const std::string& what) {
        if (findings_.other.empty()) findings_.other = what;
    }

    void Handle(const QPDFTokenizer::Token& token) {
        Operand operand;
        switch (token.getType()) {
            case QPDFTokenizer::tt_word:
                Operator(token.getValue());
                operands_.clear();
                return;
            case QPDFTokenizer::tt_integer:
                operand.kind = Operand::Kind::Number;
                operand.integer = true;
                operand.number = static_cast<double>(QUtil::string_to_ll(token.getValue().c_str()));
                break;
            case QPDFTokenizer::tt_real:
                operand.kind = Operand::Kind::Number;
                operand.number = std::strtod(token.getValue().c_str(), nullptr);
                if (!std::isfinite(operand.number)) operand.kind = Operand::Kind::Other;
                break;
            case QPDFTokenizer::tt_name:
                operand.kind = Operand::Kind::Name;
                operand.name = token.getValue();
                break;
            case QPDFTokenizer::tt_bad: return Mark("content that cannot be read");
            case QPDFTokenizer::tt_inline_image: return Mark("an inline image");
            default: break;  // strings, arrays, dictionaries, booleans: operands the walk does not read
        }
        // Only the last operands matter (6 for cm).
        if (operands_.size() == 6) operands_.erase(operands_.begin());
        operands_.push_back(std::move(operand));
    }

    bool Matrix(PdfMatrix* matrix) const {
        if (operands_.size() < 6) return false;
        double v[6];
        for (std::size_t i = 0; i < 6; ++i) {
            if (operands_[i].kind != Operand::Kind::Number) return false;
            v[i] = operands_[i].number;
        }
        *matrix = PdfMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        return true;
    }

    void Operator(const std::string& op) {
        GraphicsState& state = states_.back();
        if (op == "q") {
            if (states_.size() == kMostSavedStates) return Mark("graphics states nested deeper than a scanned page's");
            states_.push_back(state);
        } else if (op == "Q") {
            if (states_.size() > 1) states_.pop_back();
        } else if (op == "cm") {
            PdfMatrix m;
            if (Matrix(&m)) state.ctm = m.Then(state.ctm);
        } else if (op == "Tr") {
            if (!operands_.empty() && operands_.back().kind == Operand::Kind::Number && operands_.back().integer)
                state.textMode = static_cast<long long>(operands_.back().number);
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            if (state.textMode != kInvisibleText && state.textMode != kInvisibleClipText) Mark("visible text");
        } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
                   op == "b" || op == "b*") {
            Mark("vector drawing");
        } else if (op == "sh") {
            Mark("a shading");
        } else if (op == "BI" || op == "ID" || op == "EI") {
            Mark("an inline image");
        } else if (op == "Do") {
            if (operands_.empty() || operands_.back().kind != Operand::Kind::Name) return;
            if (++findings_.paints > kMostXObjectPaints) return Mark("more XObjects than a scanned page paints");
            paints_.push_back(Paint{operands_.back().name, state.ctm});
        }
    }

    Findings& findings_;
    QPDFTokenizer tokenizer_;
    std::uint64_t tokenBytes_ = 0;  // of the token being read
    std::vector<GraphicsState> states_;
    std::vector<Operand> operands_;
    std::vector<Paint> paints_;
};

void WalkContent(Findings& findings, const std::vector<QPDFObjectHandle>& streams, QPDFObjectHandle resources,
                 const PdfMatrix& start, int depth);

// The XObject painted by paint, from resources: the image counted, a form walked.
void PaintXObject(Findings& findings, const Paint& paint, QPDFObjectHandle resources, int depth) {
    QPDFObjectHandle object = resources.getKeyIfDict("/XObject").getKeyIfDict(paint.name);
    if (!object.isStream()) return;  // a missing XObject paints nothing
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Image")) {
        if (++findings.images > 1) {
            findings.other = "several images";
            return;
        }
        findings.image = object;
        findings.resources = resources;
        findings.placement = paint.ctm;
        return;
    }
    if (!subtype.isNameAndEquals("/Form")) return;  // PostScript XObjects paint nothing in PDF readers
    if (depth >= kMostFormDepth) {
        findings.other = "form XObjects nested too deep";
        return;
    }
    PdfMatrix matrix;
    QPDFObjectHandle given = dict.getKey("/Matrix");
    if (given.isArray() && given.getArrayNItems() == 6) {
        double v[6];
        bool numbers = true;
        for (int i = 0; i < 6; ++i) numbers = numbers && NumberOf(given.getArrayItem(i), &v[i]);
        if (numbers) matrix = PdfMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    QPDFObjectHandle formResources = dict.getKey("/Resources");
    WalkContent(findings, {object}, formResources.isDictionary() ? formResources : resources, matrix.Then(paint.ctm),
                depth + 1);
}

// Walks streams (read as one) painted with resources from start, then the
// XObjects they paint, until something else is found.
void WalkContent(Findings& findings, const std::vector<QPDFObjectHandle>& streams, QPDFObjectHandle resources,
                 const PdfMatrix& start, int depth) {
    ContentWalk walk(findings, start);
    for (std::size_t i = 0; i < streams.size() && findings.other.empty(); ++i) {
        if (i != 0) walk.Separate();
        const codec::PipeOutcome outcome = codec::PipeBounded(streams[i], walk, qpdf_dl_generalized);
        if (outcome == codec::PipeOutcome::Over) {
            findings.over = true;
            findings.other = "content beyond the bound";
        } else if (outcome == codec::PipeOutcome::Damaged) {
            findings.other = "content that cannot be read whole";
        } else if (outcome == codec::PipeOutcome::Unfilterable) {
            findings.other = "content of a filter qpdf does not read";
        }
    }
    walk.End();
    findings.contentBytes += walk.Bytes();
    for (const Paint& paint : walk.Paints()) {
        if (!findings.other.empty()) return;
        PaintXObject(findings, paint, resources, depth);
    }
}

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Corners may come in any order: [612 792 0 0] becomes 0, 0, 612, 792. A box without width or
// height is refused.
bool BoxOf(QPDFObjectHandle array, Box* box) {
    if (!array.isArray() || array.getArrayNItems() != 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i)
        if (!NumberOf(array.getArrayItem(i), &v[i])) return false;
    *box = Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    return box->x1 > box->x0 && box->y1 > box->y0;
}

// Annotations a reader draws over the page: everything but links and the
// pop-up notes (shown only when opened), unless flagged hidden.
bool HasVisibleAnnotation(QPDFPageObjectHelper& page) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (!annots.isArray()) return false;
    constexpr long long kHiddenFlag = 2;
    for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
        if (!annot.isDictionary()) continue;
        QPDFObjectHandle subtype = annot.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Link") || subtype.isNameAndEquals("/Popup")) continue;
        QPDFObjectHandle flags = annot.getKey("/F");
        // Tests one bit: flags of 6 give 6 & 2 = 2 and skip the annotation, flags of 4 give 0 and
        // keep it in play.
        if (flags.isInteger() && (flags.getIntValue() & kHiddenFlag) != 0) continue;
        if (annot.getKey("/AP").isDictionary()) return true;
    }
    return false;
}

// Placement covers the box, and does not reach far beyond it: each edge
// within 2 % of the box's side (at least 2 points).
bool CoversBox(const PdfMatrix& m, const Box& box) {
    // The skew tolerance follows the largest coefficient, so the verdict does not depend on the
    // image's size: for 612 by 792 points it is 0.792.
    const double scale = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    const double skewTolerance = scale * 1e-3;
    const bool upright = std::fabs(m.b) <= skewTolerance && std::fabs(m.c) <= skewTolerance;
    const bool turned = std::fabs(m.a) <= skewTolerance && std::fabs(m.d) <= skewTolerance;
    if (!upright && !turned) return false;
    // The unit square's four corners, mapped. Taking their extremes handles mirrored and
    // quarter-turned images: [0 612 -792 0 792 0] spans 0 to 792 across and 0 to 612 up.
    const double xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
    const double ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
    const Box image{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                    *std::max_element(ys, ys + 4)};
    // A page 612 points wide allows 12.24 points at each side edge; below 100 points of width the
    // floor of 2 takes over.
    const double tx = std::max(2.0, 0.02 * (box.x1 - box.x0));
    const double ty = std::max(2.0, 0.02 * (box.y1 - box.y0));
    return std::fabs(image.x0 - box.x0) <= tx && std::fabs(image.x1 - box.x1) <= tx &&
           std::fabs(image.y0 - box.y0) <= ty && std::fabs(image.y1 - box.y1) <= ty;
}

}  // namespace

ScannedImage ScannedImageOf(QPDFPageObjectHelper& page, std::uint64_t mostContentBytes) {
    ScannedImage result;
    Box media, crop;
    if (!BoxOf(page.getMediaBox(), &media)) {
        result.why = "the page has no usable size";
        return result;
    }
    if (BoxOf(page.getCropBox(), &crop)) {
        crop = Box{std::max(crop.x0, media.x0), std::max(crop.y0, media.y0), std::min(crop.x1, media.x1),
                   std::min(crop.y1, media.y1)};
        if (crop.x1 <= crop.x0 || crop.y1 <= crop.y0) crop = media;
    } else {
        crop = media;
    }
    if (HasVisibleAnnotation(page)) {
        result.why = "an annotation";
        return result;
    }
    Findings findings;
    findings.mostContentBytes = mostContentBytes;
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    std::vector<QPDFObjectHandle> streams;
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (contents.isArray()) {
        const int count = contents.getArrayNItems();
        if (count > kMostContentStreams) {
            result.why = "more content streams than a scanned page has";
            return result;
        }
        for (int i = 0; i < count; ++i)
            if (contents.getArrayItem(i).isStream()) streams.push_back(contents.getArrayItem(i));
    } else if (contents.isStream()) {
        streams.push_back(contents);
    }
    WalkContent(findings, streams, resources, PdfMatrix{}, 0);
    if (findings.over) {
        result.failure = page::Status(page::Failure::Input, "the page's content inflates to more than " +
                                                                page::MemoryText(mostContentBytes) +
                                                                ", more than --max-memory allows");
        return result;
    }
    if (!findings.other.empty()) {
        result.why = findings.other;
        return result;
    }
    if (findings.images == 0) {
        result.why = "no image";
        return result;
    }
    if (!CoversBox(findings.placement, crop)) {
        result.why = "an image that does not cover the page";
        return result;
    }
    result.found = true;
    result.image = findings.image;
    result.resources = findings.resources;
    result.placement = findings.placement;
    return result;
}

// The image's horizontal side maps to the vector (a, b), so its length holds for turned images
// too. With a = 612, b = 0 and a user unit of 1, 2550 pixels span 612 / 72 = 8.5 inches, giving
// 300.
std::uint32_t PlacementDpi(const PdfMatrix& placement, std::uint32_t widthPixels, double userUnit) {
    const double sidePoints = std::hypot(placement.a, placement.b) * userUnit;
    // Written as a negation so that NaN is refused along with zero, before the division.
    if (!(sidePoints > 0) || !std::isfinite(sidePoints)) return 0;
    return DotsPerInch(widthPixels / (sidePoints / 72.0), false);
}

int PageRotation(QPDFPageObjectHelper& page) {
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger()) return 0;
    const long long degrees = rotate.getIntValue();
    if (degrees % 90 != 0) return 0;
    return static_cast<int>(((degrees % 360) + 360) % 360);
}

namespace {

// A direction along one of the axes, on the page as shown (x to the right,
// y downwards).
struct Axis {
    int x = 0, y = 0;
    bool operator==(const Axis& other) const { return x == other.x && y == other.y; }
};

// The axis a vector runs along most.
Axis AxisOf(double x, double y) {
    if (std::fabs(x) >= std::fabs(y)) return Axis{x < 0 ? -1 : 1, 0};
    return Axis{0, y < 0 ? -1 : 1};
}

// axis turned a quarter clockwise on the page as shown.
Axis Clockwise(const Axis& axis) { return Axis{-axis.y, axis.x}; }

// Where turn takes the record's axes: its x (to the right) and y (down).
void AxesOf(const page::PageTurn& turn, Axis* x, Axis* y) {
    *x = Axis{turn.mirrored ? -1 : 1, 0};
    *y = Axis{0, 1};
    for (int i = 0; i < turn.quarterTurns; ++i) {
        *x = Clockwise(*x);
        *y = Clockwise(*y);
    }
}

}  // namespace

page::PageTurn PlacementTurn(const PdfMatrix& placement, int rotation) {
    // The record's x runs along the image's first row, (a, b) in user space;
    // its y runs down the image, from the unit square's top (y = 1) to its
    // bottom: (-c, -d). User space has y upwards, the page as shown downwards.
    Axis x = AxisOf(placement.a, -placement.b);
    Axis y = AxisOf(-placement.c, placement.d);
    for (int turned = 0; turned < rotation; turned += 90) {
        x = Clockwise(x);
        y = Clockwise(y);
    }
    for (int mirrored = 0; mirrored < 2; ++mirrored)
        for (std::uint8_t quarterTurns = 0; quarterTurns < 4; ++quarterTurns) {
            const page::PageTurn turn{mirrored == 1, quarterTurns};
            Axis turnedX, turnedY;
            AxesOf(turn, &turnedX, &turnedY);
            if (turnedX == x && turnedY == y) return turn;
        }
    return page::PageTurn{};  // the axes of a placement that is neither upright nor turned
}

}  // namespace blankpage::decode
