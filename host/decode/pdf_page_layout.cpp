// ScannedImageOf: a walk over the page's content operators (qpdf's content
// parser) that keeps the graphics state's matrix and text render mode, counts
// image paints and stops at the first visible mark of any other kind.
#include "host/decode/pdf_page_layout.h"

#include "host/decode/page_record.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace blankpage::decode {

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
// Text render mode 3 paints nothing, 7 only adds to the clip.
constexpr long long kInvisibleText = 3, kInvisibleClipText = 7;

bool NumberOf(QPDFObjectHandle object, double* value) {
    return object.isNumber() && (*value = object.getNumericValue(), std::isfinite(*value));
}

bool MatrixOf(const std::vector<QPDFObjectHandle>& numbers, std::size_t first, PdfMatrix* matrix) {
    if (numbers.size() < first + 6) return false;
    double v[6];
    for (std::size_t i = 0; i < 6; ++i)
        if (!NumberOf(numbers[first + i], &v[i])) return false;
    *matrix = PdfMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

struct GraphicsState {
    PdfMatrix ctm;
    long long textMode = 0;
};

// What the walk found so far, shared by the page and the forms it paints.
struct Findings {
    int images = 0;
    QPDFObjectHandle image;
    QPDFObjectHandle resources;
    PdfMatrix placement;
    std::string other;  // the first visible mark that is not the image
};

class ContentWalk final : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentWalk(Findings& findings, QPDFObjectHandle resources, const PdfMatrix& start, int depth)
        : findings_(findings), resources_(resources), depth_(depth) {
        states_.push_back(GraphicsState{start, 0});
    }

    void handleObject(QPDFObjectHandle object) override {
        if (!findings_.other.empty()) return;
        if (object.isInlineImage()) {
            Stop("an inline image");
        } else if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        } else {
            Operator(object.getOperatorValue());
            operands_.clear();
        }
        // Also after a form XObject whose walk found something else.
        if (!findings_.other.empty()) terminateParsing();
    }
    void handleEOF() override {}

private:
    void Stop(const std::string& what) {
        if (findings_.other.empty()) findings_.other = what;
    }

    void Operator(const std::string& op) {
        GraphicsState& state = states_.back();
        if (op == "q") {
            states_.push_back(state);
        } else if (op == "Q") {
            if (states_.size() > 1) states_.pop_back();
        } else if (op == "cm") {
            PdfMatrix m;
            if (MatrixOf(operands_, operands_.size() >= 6 ? operands_.size() - 6 : 0, &m))
                state.ctm = m.Then(state.ctm);
        } else if (op == "Tr") {
            if (!operands_.empty() && operands_.back().isInteger()) state.textMode = operands_.back().getIntValue();
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            if (state.textMode != kInvisibleText && state.textMode != kInvisibleClipText) Stop("visible text");
        } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
                   op == "b" || op == "b*") {
            Stop("vector drawing");
        } else if (op == "sh") {
            Stop("a shading");
        } else if (op == "BI" || op == "ID" || op == "EI") {
            Stop("an inline image");
        } else if (op == "Do") {
            if (!operands_.empty() && operands_.back().isName()) Paint(operands_.back().getName(), state.ctm);
        }
    }

    void Paint(const std::string& name, const PdfMatrix& ctm) {
        QPDFObjectHandle object = resources_.getKeyIfDict("/XObject").getKeyIfDict(name);
        if (!object.isStream()) return;  // a missing XObject paints nothing
        QPDFObjectHandle dict = object.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            if (++findings_.images > 1) return Stop("several images");
            findings_.image = object;
            findings_.resources = resources_;
            findings_.placement = ctm;
            return;
        }
        if (!subtype.isNameAndEquals("/Form")) return;  // PostScript XObjects paint nothing in PDF readers
        if (depth_ >= kMostFormDepth) return Stop("form XObjects nested too deep");
        PdfMatrix matrix;
        QPDFObjectHandle given = dict.getKey("/Matrix");
        if (given.isArray()) {
            const std::vector<QPDFObjectHandle> numbers = given.getArrayAsVector();
            if (!MatrixOf(numbers, 0, &matrix)) matrix = PdfMatrix{};
        }
        QPDFObjectHandle formResources = dict.getKey("/Resources");
        ContentWalk inner(findings_, formResources.isDictionary() ? formResources : resources_, matrix.Then(ctm),
                          depth_ + 1);
        QPDFObjectHandle::parseContentStream(object, &inner);
    }

    Findings& findings_;
    QPDFObjectHandle resources_;
    int depth_;
    std::vector<GraphicsState> states_;
    std::vector<QPDFObjectHandle> operands_;
};

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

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
        if (flags.isInteger() && (flags.getIntValue() & kHiddenFlag) != 0) continue;
        if (annot.getKey("/AP").isDictionary()) return true;
    }
    return false;
}

// Placement covers the box, and does not reach far beyond it: each edge
// within 2 % of the box's side (at least 2 points).
bool CoversBox(const PdfMatrix& m, const Box& box) {
    const double scale = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    const double skewTolerance = scale * 1e-3;
    const bool upright = std::fabs(m.b) <= skewTolerance && std::fabs(m.c) <= skewTolerance;
    const bool turned = std::fabs(m.a) <= skewTolerance && std::fabs(m.d) <= skewTolerance;
    if (!upright && !turned) return false;
    const double xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
    const double ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
    const Box image{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                    *std::max_element(ys, ys + 4)};
    const double tx = std::max(2.0, 0.02 * (box.x1 - box.x0));
    const double ty = std::max(2.0, 0.02 * (box.y1 - box.y0));
    return std::fabs(image.x0 - box.x0) <= tx && std::fabs(image.x1 - box.x1) <= tx &&
           std::fabs(image.y0 - box.y0) <= ty && std::fabs(image.y1 - box.y1) <= ty;
}

}  // namespace

ScannedImage ScannedImageOf(QPDFPageObjectHelper& page) {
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
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    ContentWalk walk(findings, resources, PdfMatrix{}, 0);
    page.parseContents(&walk);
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

std::uint32_t PlacementDpi(const PdfMatrix& placement, std::uint32_t widthPixels, double userUnit) {
    const double sidePoints = std::hypot(placement.a, placement.b) * userUnit;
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
