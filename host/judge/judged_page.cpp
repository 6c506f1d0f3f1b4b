// JudgedPage as bytes: a CBOR object (nlohmann-json) followed
// by the large byte strings (encoded pages, pictures) it refers to by
// length, so that megabytes of strips are copied once each way.
//
// The bytes: u64 length of the CBOR object (little-endian), the object,
// then the blobs one after another. Every string of the object is a CBOR
// byte string (names need not be UTF-8); a blob is an object {"blob": n}
// holding its length.
#include "host/judge/judged_page.h"

#include "host/judge/status_json.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace blankpage::judge {

namespace {

using Json = nlohmann::json;

// Gathers what goes after the object while the object is built. It keeps pointers to the strings
// given to Blob, not copies, so those strings must stay alive and unchanged until Finish has run.
class Writer {
public:
    Json Text(const std::string& text) const {
        return Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
    }
    // A large string, sent after the object.
    Json Blob(const std::string& bytes) {
        // The position in this list is the blob's only identity: the object records the length
        // alone, so Reader must ask for the blobs in the order of these calls. An empty string
        // takes its place too, with length 0.
        blobs_.push_back(&bytes);
        return Json{{"blob", bytes.size()}};
    }
    std::string Finish(const Json& object) const {
        const std::vector<std::uint8_t> cbor = Json::to_cbor(object);
        std::uint64_t size = cbor.size();
        // Adding up the lengths first lets one reservation hold the whole message. A 200-byte
        // object with blobs of 1000 and 0 bytes gives 8 + 200 + 1000 = 1208 bytes, the blobs
        // starting at 208.
        for (const std::string* blob : blobs_) size += blob->size();
        std::string bytes;
        bytes.reserve(8 + size);
        const std::uint64_t length = cbor.size();
        // Shifting puts the lowest byte first whatever the machine's own byte order: a length of
        // 300 (0x12C) becomes 2C, 01 and six zero bytes.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        bytes.append(reinterpret_cast<const char*>(cbor.data()), cbor.size());
        for (const std::string* blob : blobs_) bytes += *blob;
        return bytes;
    }

private:
    std::vector<const std::string*> blobs_;
};

// Takes the blobs off the message one after another, next_ standing at the first byte not yet
// taken. It refers to the message without copying it, so the message must outlive the Reader.
class Reader {
public:
    Reader(const std::string& bytes, std::size_t blobsAt) : bytes_(bytes), next_(blobsAt) {}
    static std::string Text(const Json& value) {
        const Json::binary_t& binary = value.get_binary();
        return std::string(binary.begin(), binary.end());
    }
    // The next blob; "" once one lay beyond the message (Beyond tells).
    std::string Blob(const Json& value) {
        const std::uint64_t length = value.at("blob").get<std::uint64_t>();
        // The length is compared with what is left, not added to next_, so a huge value cannot
        // overflow a sum; next_ never passes the end, so the subtraction cannot wrap. With 10
        // bytes left, a length of 12 sets beyond_ and leaves next_ where it is. Later calls then
        // give "" too, since the place of their bytes is no longer known.
        if (beyond_ || length > bytes_.size() - next_) {
            beyond_ = true;
            return {};
        }
        std::string blob = bytes_.substr(next_, static_cast<std::size_t>(length));
        next_ += static_cast<std::size_t>(length);
        return blob;
    }
    bool Beyond() const { return beyond_; }
    bool AtEnd() const { return next_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t next_;
    bool beyond_ = false;  // a blob lay beyond the message
};

// A TIFF page copied as it came: its tags, then its strips or tiles as blobs.
Json StoredJson(Writer& w, const page::StoredTiffPage& p) {
    // Blobs in the order StoredOf reads them: the tables, the profile, the chunks.
    const Json tables = w.Blob(p.jpegTables);
    const Json icc = w.Blob(p.iccProfile);
    Json chunks = Json::array();
    for (const std::string& chunk : p.chunks) chunks.push_back(w.Blob(chunk));
    // The object is read by key, so its keys may stand in any order. The arrays are read by index,
    // so a value added to one needs the same place in StoredOf.
    return Json{{"size", {p.width, p.height}},
                {"coding",
                 {p.compression, p.photometric, p.bitsPerSample, p.samplesPerPixel, p.planar, p.fillOrder, p.predictor,
                  p.sampleFormat, p.inkSet}},
                {"layout", {p.tiled, p.rowsPerStrip, p.tileWidth, p.tileHeight}},
                {"extra", p.extraSamples},
                {"map", p.colourMap},
                {"ccitt", {p.t4Options, p.t6Options}},
                {"jpeg_tables", tables},
                {"ycbcr", {p.ycbcrSubsampling[0], p.ycbcrSubsampling[1], p.ycbcrPositioning}},
                {"black_white", p.referenceBlackWhite},
                {"coefficients", p.ycbcrCoefficients},
                {"resolution", {p.xResolution, p.yResolution, p.resolutionUnit}},
                {"orientation", p.orientation},
                {"icc", icc},
                {"name", w.Text(p.pageName)},
                {"chunks", chunks}};
}

// Rebuilds what StoredJson wrote as a new object. A missing key, a short array or a value of the
// wrong type throws from at or get; a blob past the end does not throw but leaves "" and is found
// by the Beyond test once the whole page is read.
std::shared_ptr<const page::StoredTiffPage> StoredOf(Reader& r, const Json& j) {
    auto p = std::make_shared<page::StoredTiffPage>();
    p->width = j.at("size").at(0).get<std::uint32_t>();
    p->height = j.at("size").at(1).get<std::uint32_t>();
    const Json& coding = j.at("coding");
    // In the order of the nine values of "coding" in StoredJson: index 0 is the compression, index
    // 8 the ink set. Changing one list without the other would put values into the wrong fields
    // with no error, since all are 16-bit numbers.
    std::uint16_t* codingFields[] = {&p->compression,     &p->photometric,  &p->bitsPerSample,
                                     &p->samplesPerPixel, &p->planar,       &p->fillOrder,
                                     &p->predictor,       &p->sampleFormat, &p->inkSet};
    for (std::size_t i = 0; i < std::size(codingFields); ++i) *codingFields[i] = coding.at(i).get<std::uint16_t>();
    const Json& layout = j.at("layout");
    p->tiled = layout.at(0).get<bool>();
    p->rowsPerStrip = layout.at(1).get<std::uint32_t>();
    p->tileWidth = layout.at(2).get<std::uint32_t>();
    p->tileHeight = layout.at(3).get<std::uint32_t>();
    p->extraSamples = j.at("extra").get<std::vector<std::uint16_t>>();
    p->colourMap = j.at("map").get<std::vector<std::uint16_t>>();
    p->t4Options = j.at("ccitt").at(0).get<std::uint32_t>();
    p->t6Options = j.at("ccitt").at(1).get<std::uint32_t>();
    p->jpegTables = r.Blob(j.at("jpeg_tables"));
    const Json& ycbcr = j.at("ycbcr");
    p->ycbcrSubsampling[0] = ycbcr.at(0).get<std::uint16_t>();
    p->ycbcrSubsampling[1] = ycbcr.at(1).get<std::uint16_t>();
    p->ycbcrPositioning = ycbcr.at(2).get<std::uint16_t>();
    p->referenceBlackWhite = j.at("black_white").get<std::vector<float>>();
    p->ycbcrCoefficients = j.at("coefficients").get<std::vector<float>>();
    const Json& resolution = j.at("resolution");
    p->xResolution = resolution.at(0).get<float>();
    p->yResolution = resolution.at(1).get<float>();
    p->resolutionUnit = resolution.at(2).get<std::uint16_t>();
    p->orientation = j.at("orientation").get<std::uint16_t>();
    p->iccProfile = r.Blob(j.at("icc"));
    p->pageName = Reader::Text(j.at("name"));
    for (const Json& chunk : j.at("chunks")) p->chunks.push_back(r.Blob(chunk));
    return p;
}

// The strips' blobs are queued first, then those of the copied page, if there is one; TiffOf reads
// them so. A copied page held by both outputs is written once for each, and comes back as two
// separate objects.
Json TiffJson(Writer& w, const encode::EncodedTiffPage& tiff) {
    Json strips = Json::array();
    for (const std::string& strip : tiff.strips) strips.push_back(w.Blob(strip));
    return Json{{"width", tiff.width},
                {"height", tiff.height},
                {"resolution", tiff.resolution},
                {"format", tiff.format},
                {"rows", tiff.rowsPerStrip},
                {"map", tiff.colourMap},
                {"strips", strips},
                {"copied", tiff.copied != nullptr ? StoredJson(w, *tiff.copied) : Json(nullptr)}};
}

encode::EncodedTiffPage TiffOf(Reader& r, const Json& j) {
    encode::EncodedTiffPage tiff;
    tiff.width = j.at("width").get<std::uint32_t>();
    tiff.height = j.at("height").get<std::uint32_t>();
    tiff.resolution = j.at("resolution").get<std::uint32_t>();
    tiff.format = j.at("format").get<std::int32_t>();
    tiff.rowsPerStrip = j.at("rows").get<std::uint32_t>();
    tiff.colourMap = j.at("map").get<std::vector<std::uint16_t>>();
    for (const Json& strip : j.at("strips")) tiff.strips.push_back(r.Blob(strip));
    if (!j.at("copied").is_null()) tiff.copied = StoredOf(r, j.at("copied"));
    return tiff;
}

// A braced list is evaluated from left to right, so the blobs of tiff are queued before the PDF
// data, the order OutputOf reads. Both parts are written whatever made says, so the reader needs
// no case for an unused one.
Json OutputJson(Writer& w, const encode::OutputPageData& data) {
    return Json{{"made", data.made},
                {"error", StatusJson(data.status)},
                {"tiff", TiffJson(w, data.tiff)},
                {"pdf",
                 {{"width", data.pdf.width},
                  {"height", data.pdf.height},
                  {"resolution", data.pdf.resolution},
                  {"entries", w.Text(data.pdf.entries)},
                  {"filter", w.Text(data.pdf.filter)},
                  {"parms", w.Text(data.pdf.decodeParms)},
                  {"data", w.Blob(data.pdf.data)}}}};
}

encode::OutputPageData OutputOf(Reader& r, const Json& j) {
    encode::OutputPageData data;
    data.made = j.at("made").get<bool>();
    data.status = StatusOfJson(j.at("error"));
    data.tiff = TiffOf(r, j.at("tiff"));
    const Json& pdf = j.at("pdf");
    data.pdf.width = pdf.at("width").get<std::uint32_t>();
    data.pdf.height = pdf.at("height").get<std::uint32_t>();
    data.pdf.resolution = pdf.at("resolution").get<std::uint32_t>();
    data.pdf.entries = Reader::Text(pdf.at("entries"));
    data.pdf.filter = Reader::Text(pdf.at("filter"));
    data.pdf.decodeParms = Reader::Text(pdf.at("parms"));
    data.pdf.data = r.Blob(pdf.at("data"));
    return data;
}

}  // namespace

// Builds the object field by field, queuing the large strings on the way, and lets Finish join
// them. The blobs run: forTiff, forPdf, onePicture, explanation, thumbnail. A new field needs its
// counterpart in DecodeJudgedPage, and a new blob the same place in both sequences.
std::string EncodeJudgedPage(const JudgedPage& page) {
    Writer w;
    Json notes = Json::array();
    for (const std::string& note : page.notes) notes.push_back(w.Text(note));
    const PicturePngs& p = page.pictures;
    // Blobs are numbered in the order they are made: the fields below are
    // made in this order and read back in the same order.
    Json object;
    object["kind"] = static_cast<int>(page.kind);
    // Of the id, just task and number travel. id.file refers to something outside the message, so
    // the decoded page comes back without it.
    object["task"] = page.id.task;
    object["number"] = page.id.number;
    object["notes"] = notes;
    object["error"] = StatusJson(page.status);
    object["unusable"] = page.fileUnusable;
    object["blank"] = page.blank;
    object["analysed"] = page.analysed;
    const EvidenceFacts& e = page.evidence;
    // The box is an array read by index, hasBox first; its four measures are written even when
    // there is no box, so the indexes hold either way.
    object["evidence"] = {{"uncertain", e.uncertain},
                          {"why", w.Text(e.why)},
                          {"content_tiles", e.contentTiles},
                          {"tiles", e.tiles},
                          {"box", {e.hasBox, e.boxLeft, e.boxTop, e.boxWidth, e.boxHeight}}};
    object["line"] = w.Text(page.line);
    object["explained_line"] = w.Text(page.explainedLine);
    object["record_gone"] = page.recordGone;
    Json removed = Json::array();
    for (const std::string& kind : page.removedAnnotations) removed.push_back(w.Text(kind));
    object["removed_annotations"] = removed;
    object["gray"] = {page.grayWidth, page.grayHeight};
    object["tiff"] = OutputJson(w, page.forTiff);
    object["pdf"] = OutputJson(w, page.forPdf);
    object["explain_error"] = StatusJson(page.explainStatus);
    object["one_picture"] = w.Blob(page.onePicture);
    object["in_folder"] = page.explainsInFolder;
    object["wants_pictures"] = page.wantsPictures;
    object["drawn"] = page.picturesDrawn;
    object["pictures"] = {{"analysis_error", StatusJson(p.analysisStatus)},
                          {"explanation", w.Blob(p.explanation)},
                          {"explanation_error", StatusJson(p.explanationStatus)},
                          {"thumbnail", w.Blob(p.thumbnail)},
                          {"thumbnail_error", StatusJson(p.thumbnailStatus)},
                          {"content_tiles", p.contentTiles},
                          {"content_tiles_found", p.contentTilesFound}};
    return w.Finish(object);
}

// Checks the message from the outside in: the prefix, the object's length, its fields, then that
// the blobs fill the rest exactly. The result is built in made and moved to the caller at the end,
// so a refused message leaves *page as it was.
page::Status DecodeJudgedPage(const std::string& bytes, JudgedPage* page) {
    const auto unreadable = [](const std::string& why) {
        return page::Status(page::Failure::Input, "a page's result could not be read: " + why);
    };
    // Returning here also keeps bytes.size() - 8 below from wrapping round to a huge number.
    if (bytes.size() < 8) return unreadable("a message too short");
    std::uint64_t length = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended where char
    // is signed, which would set the bits above it. The bytes 2C, 01 and six zeros give 0x2C +
    // 0x100 = 300.
    for (int i = 0; i < 8; ++i)
        length |= std::uint64_t{static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])} << (8 * i);
    if (length > bytes.size() - 8) return unreadable("an object beyond the message");
    // nlohmann-json tells of what is not there, or not of its type, by
    // its exceptions only.
    try {
        // from_cbor must use up exactly these bytes: it throws on an object cut short and, being
        // strict by default, on bytes left over inside the range.
        const Json o = Json::from_cbor(bytes.begin() + 8, bytes.begin() + 8 + static_cast<std::ptrdiff_t>(length));
        Reader r(bytes, 8 + static_cast<std::size_t>(length));
        JudgedPage made;
        const int kind = o.at("kind").get<int>();
        // Checked before the cast, so that made.kind is a known kind. Dropped serves as the last
        // one: a kind added after it would be refused here until the bound is moved.
        if (kind < 0 || kind > static_cast<int>(JudgedPage::Kind::Dropped)) return unreadable("an unknown kind");
        made.kind = static_cast<JudgedPage::Kind>(kind);
        made.id.task = o.at("task").get<std::uint64_t>();
        made.id.number = o.at("number").get<std::uint32_t>();
        for (const Json& note : o.at("notes")) made.notes.push_back(Reader::Text(note));
        made.status = StatusOfJson(o.at("error"));
        made.fileUnusable = o.at("unusable").get<bool>();
        made.blank = o.at("blank").get<bool>();
        made.analysed = o.at("analysed").get<bool>();
        const Json& e = o.at("evidence");
        made.evidence.uncertain = e.at("uncertain").get<bool>();
        made.evidence.why = Reader::Text(e.at("why"));
        made.evidence.contentTiles = e.at("content_tiles").get<std::int64_t>();
        made.evidence.tiles = e.at("tiles").get<std::int64_t>();
        const Json& box = e.at("box");
        made.evidence.hasBox = box.at(0).get<bool>();
        made.evidence.boxLeft = box.at(1).get<double>();
        made.evidence.boxTop = box.at(2).get<double>();
        made.evidence.boxWidth = box.at(3).get<double>();
        made.evidence.boxHeight = box.at(4).get<double>();
        made.line = Reader::Text(o.at("line"));
        made.explainedLine = Reader::Text(o.at("explained_line"));
        made.recordGone = o.at("record_gone").get<bool>();
        for (const Json& subtype : o.at("removed_annotations"))
            made.removedAnnotations.push_back(Reader::Text(subtype));
        made.grayWidth = o.at("gray").at(0).get<std::uint32_t>();
        made.grayHeight = o.at("gray").at(1).get<std::uint32_t>();
        // Each blob read moves the Reader on, so these calls must keep the encoder's order.
        // Swapping two of them would hand each the other's bytes, and the checks at the end would
        // not notice, as the lengths still add up.
        made.forTiff = OutputOf(r, o.at("tiff"));
        made.forPdf = OutputOf(r, o.at("pdf"));
        made.explainStatus = StatusOfJson(o.at("explain_error"));
        made.onePicture = r.Blob(o.at("one_picture"));
        made.explainsInFolder = o.at("in_folder").get<bool>();
        made.wantsPictures = o.at("wants_pictures").get<bool>();
        made.picturesDrawn = o.at("drawn").get<bool>();
        const Json& p = o.at("pictures");
        made.pictures.analysisStatus = StatusOfJson(p.at("analysis_error"));
        made.pictures.explanation = r.Blob(p.at("explanation"));
        made.pictures.explanationStatus = StatusOfJson(p.at("explanation_error"));
        made.pictures.thumbnail = r.Blob(p.at("thumbnail"));
        made.pictures.thumbnailStatus = StatusOfJson(p.at("thumbnail_error"));
        made.pictures.contentTiles = p.at("content_tiles").get<std::int64_t>();
        made.pictures.contentTilesFound = p.at("content_tiles_found").get<bool>();
        // Tested before AtEnd because a blob beyond the message leaves next_ unmoved: if nothing
        // was left when a 5-byte blob was asked for, AtEnd is true and only beyond_ tells that
        // data is missing.
        if (r.Beyond()) return unreadable("a blob beyond the message");
        if (!r.AtEnd()) return unreadable("bytes after the last blob");
        *page = std::move(made);
        return {};
    } catch (const std::exception& failure) {
        // The exception's own text becomes the reason, so a missing key or a wrong type reaches
        // the caller as an Input failure like the other refusals.
        return unreadable(failure.what());
    }
}

}  // namespace blankpage::judge
