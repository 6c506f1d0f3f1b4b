// The hostile PDF files: PdfBytes keeps every object's place for the
// cross-reference table or stream it ends with.
#include "hostile_pdf.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Stream(const std::string& dict, const std::string& data, const std::string& lengthText = "") {
    return "<< " + dict + " /Length " + (lengthText.empty() ? Number(data.size()) : lengthText) + " >>\nstream\n" +
           data + "\nendstream";
}

}  // namespace

std::string DeflatedZeros(const std::string& bytes, std::uint64_t zeros) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out;
    char piece[65536];
    const std::string zeroPiece(1 << 20, '\0');
    auto feed = [&](const char* data, std::size_t length, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(length);
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece);
            z.avail_out = sizeof piece;
            deflate(&z, flush);
            out.append(piece, sizeof piece - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    };
    feed(bytes.data(), bytes.size(), Z_NO_FLUSH);
    for (std::uint64_t left = zeros; left > 0;) {
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeroPiece.size()));
        feed(zeroPiece.data(), now, Z_NO_FLUSH);
        left -= now;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

PdfBytes::PdfBytes(int layers) : layers_(layers), bytes_("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n") {}

std::string PdfBytes::Compressed(const std::string& bytes, std::uint64_t zeros) const {
    std::string data = DeflatedZeros(bytes, zeros);
    for (int layer = 1; layer < layers_; ++layer) data = DeflatedZeros(data, 0);
    return data;
}

std::string PdfBytes::Filter() const {
    std::string filters;
    for (int layer = 0; layer < layers_; ++layer) filters += "/FlateDecode ";
    return layers_ == 1 ? "/Filter /FlateDecode " : "/Filter [" + filters + "] ";
}

void PdfBytes::Set(int number, Entry entry) {
    if (static_cast<std::size_t>(number) >= entries_.size()) entries_.resize(static_cast<std::size_t>(number) + 1);
    entries_[static_cast<std::size_t>(number)] = entry;
}

void PdfBytes::Object(int number, const std::string& body) {
    Set(number, Entry{1, bytes_.size(), 0});
    bytes_ += Number(static_cast<std::uint64_t>(number)) + " 0 obj\n" + body + "\nendobj\n";
}

void PdfBytes::ObjectStream(int number, const std::vector<std::pair<int, std::string>>& objects, std::uint64_t zeros,
                            const std::string& extraDict, const std::string& lengthText) {
    std::string head, text;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        head += Number(static_cast<std::uint64_t>(objects[i].first)) + " " + Number(text.size()) + " ";
        text += objects[i].second + "\n";
        Set(objects[i].first, Entry{2, static_cast<std::uint64_t>(number), static_cast<int>(i)});
    }
    const std::string dict = "/Type /ObjStm /N " + Number(objects.size()) + " /First " + Number(head.size()) + " " +
                             Filter() + extraDict;
    Object(number, Stream(dict, Compressed(head + text, zeros), lengthText));
}

std::string PdfBytes::WithTable(const std::string& trailerExtra) {
    const std::uint64_t at = bytes_.size();
    bytes_ += "xref\n0 " + Number(entries_.size()) + "\n";
    char line[32];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].type == 1)
            std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(entries_[i].field));
        else
            std::snprintf(line, sizeof line, "0000000000 %05d f \n", i == 0 ? 65535 : 0);
        bytes_ += line;
    }
    bytes_ += "trailer\n<< /Size " + Number(entries_.size()) + " /Root 1 0 R " + trailerExtra + " >>\n";
    return Ending(at);
}

std::uint64_t PdfBytes::CrossReferenceStream(int number, const std::string& dictExtra, std::uint64_t zeros,
                                             const std::string& lengthText) {
    const std::uint64_t at = bytes_.size();
    Set(number, Entry{1, at, 0});
    std::string data;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        data += static_cast<char>(entry.type);
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((entry.field >> shift) & 0xFF);
        const int last = entry.type == 0 && i == 0 ? 65535 : entry.index;
        data += static_cast<char>((last >> 8) & 0xFF);
        data += static_cast<char>(last & 0xFF);
    }
    const std::string dict = "/Type /XRef /Size " + Number(entries_.size()) + " /W [1 4 2] /Root 1 0 R " + Filter() +
                             dictExtra;
    Object(number, Stream(dict, Compressed(data, zeros), lengthText));
    return at;
}

std::string PdfBytes::Ending(std::uint64_t startxref) {
    return bytes_ + "startxref\n" + Number(startxref) + "\n%%EOF\n";
}

std::string DeepPageTree(int levels, bool compressed) {
    std::vector<std::pair<int, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int level = 0; level < levels; ++level) {
        const int number = 2 + level;
        const std::string parent = level == 0 ? "" : "/Parent " + std::to_string(number - 1) + " 0 R ";
        objects.emplace_back(number, "<< /Type /Pages " + parent + "/Kids [" + std::to_string(number + 1) +
                                         " 0 R] /Count 1 >>");
    }
    objects.emplace_back(2 + levels,
                         "<< /Type /Page /Parent " + std::to_string(1 + levels) + " 0 R /MediaBox [0 0 200 200] >>");
    PdfBytes pdf;
    if (!compressed) {
        for (const auto& [number, text] : objects) pdf.Object(number, text);
        return pdf.WithTable();
    }
    pdf.ObjectStream(3 + levels, objects);
    return pdf.Ending(pdf.CrossReferenceStream(4 + levels));
}

std::string SharedPageTree(int levels) {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (int level = 0; level < levels; ++level) {
        const std::string kid = std::to_string(3 + level) + " 0 R";
        pdf.Object(2 + level, "<< /Type /Pages /Kids [" + kid + " " + kid + "] /Count 2 >>");
    }
    pdf.Object(2 + levels, "<< /Type /Page /MediaBox [0 0 200 200] >>");
    return pdf.WithTable();
}

std::string LoopingPageTree() {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 1 >>");
    pdf.Object(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>");
    return pdf.WithTable();
}

std::string ContentBomb(std::uint64_t inflatedBytes, int layers) {
    PdfBytes pdf(layers);
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    std::string data = DeflatedZeros("", inflatedBytes);
    for (int layer = 1; layer < layers; ++layer) data = DeflatedZeros(data, 0);
    pdf.Object(4, Stream(layers == 1 ? "/Filter /FlateDecode" : "/Filter [/FlateDecode /FlateDecode]", data));
    return pdf.WithTable();
}

std::string ObjectStreamBomb(std::uint64_t inflatedBytes, int layers) {
    PdfBytes pdf(layers);
    pdf.ObjectStream(
        4, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, kPage}},
        inflatedBytes);
    return pdf.Ending(pdf.CrossReferenceStream(5));
}

std::string CrossReferenceStreamBomb(std::uint64_t inflatedBytes, int layers) {
    PdfBytes pdf(layers);
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, kPage);
    return pdf.Ending(pdf.CrossReferenceStream(4, "", inflatedBytes));
}

std::string LengthInObjectStream(std::uint64_t inflatedBytes) {
    PdfBytes pdf;
    pdf.ObjectStream(7, {{6, "100"}}, inflatedBytes);
    pdf.ObjectStream(
        5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, kPage}}, 0,
        "", "6 0 R");
    return pdf.Ending(pdf.CrossReferenceStream(8));
}

std::string EncryptionInObjectStream(std::uint64_t inflatedBytes) {
    PdfBytes pdf;
    pdf.ObjectStream(
        5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, kPage}});
    pdf.ObjectStream(7, {{6, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>"}}, inflatedBytes);
    return pdf.Ending(pdf.CrossReferenceStream(8, "/Encrypt 6 0 R /ID [<00> <00>]"));
}

std::string ReferenceInOlderCrossReferenceStream(std::uint64_t inflatedBytes) {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, kPage);
    pdf.ObjectStream(7, {{6, "100"}}, inflatedBytes);
    const std::uint64_t older = pdf.CrossReferenceStream(20, "", 0, "6 0 R");
    return pdf.Ending(pdf.CrossReferenceStream(21, "/Prev " + std::to_string(older)));
}

std::string EncryptionMovedOutOfAnObjectStream() {
    const std::string encryption = "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>";
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, kPage);
    pdf.ObjectStream(7, {{6, encryption}});
    const std::uint64_t older = pdf.CrossReferenceStream(20);
    pdf.Object(6, encryption);
    return pdf.WithTable("/Encrypt 6 0 R /ID [<00> <00>] /Prev " + std::to_string(older));
}

std::string FormFanOut(int fanOut, int depth) {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /F 10 0 R >> >> "
                  "/Contents 4 0 R >>");
    pdf.Object(4, Stream("", "/F Do"));
    std::string paints;
    for (int i = 0; i < fanOut; ++i) paints += "/F Do ";
    for (int level = 0; level < depth; ++level) {
        const bool last = level + 1 == depth;
        const std::string resources =
            last ? "" : "/Resources << /XObject << /F " + std::to_string(11 + level) + " 0 R >> >> ";
        pdf.Object(10 + level, Stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources,
                                      last ? "0 0 m 10 10 l S" : paints));
    }
    return pdf.WithTable();
}

std::string NestedSaves(int saves) {
    std::string content;
    for (int i = 0; i < saves; ++i) content += "q ";
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    pdf.Object(4, Stream("/Filter /FlateDecode", DeflatedZeros(content, 0)));
    return pdf.WithTable();
}

std::string DeepOutline(int levels) {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, kPage);
    pdf.Object(4, "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");
    for (int level = 0; level < levels; ++level) {
        const int number = 5 + level;
        const std::string kids = level + 1 == levels ? ""
                                                     : "/First " + std::to_string(number + 1) + " 0 R /Last " +
                                                           std::to_string(number + 1) + " 0 R ";
        pdf.Object(number,
                   "<< /Title (item) /Parent " + std::to_string(number - 1) + " 0 R " + kids + "/Dest [3 0 R /Fit] >>");
    }
    return pdf.WithTable();
}

std::string SharedNameTree(int levels) {
    PdfBytes pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 10 0 R >> >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, kPage);
    for (int level = 0; level < levels; ++level) {
        const std::string kid = std::to_string(11 + level) + " 0 R";
        pdf.Object(10 + level, "<< /Kids [" + kid + " " + kid + "] >>");
    }
    pdf.Object(10 + levels, "<< /Names [(here) [3 0 R /Fit]] >>");
    return pdf.WithTable();
}
