// Hostile PDF files for the tests of the PDF reader's bounds, written byte
// by byte (zlib for the Flate streams), each as small as shows its fault:
// Flate of zeros compresses about a thousand times, so a few hundred KB
// inflate to hundreds of MB.
//
//   PdfBytes                 a file built object by object: a cross-reference table or streams, object streams
//   DeflatedZeros            Flate data of bytes, then so many zeros (compressed a piece at a time)
//   DeepPageTree             a page tree nested levels deep (one kid per level)
//   SharedPageTree           levels of nodes whose two kids are one node: 2^levels pages
//   LoopingPageTree          a page tree that contains itself
//   ContentBomb              one page whose content stream inflates to zeros of so many bytes
//   ObjectStreamBomb         the catalog and page in an object stream padded with zeros
//   CrossReferenceStreamBomb a cross-reference stream padded with zeros
//   LengthInObjectStream     an object stream whose /Length is an object of another object stream
//   EncryptionInObjectStream a trailer whose /Encrypt is an object of an object stream
//   ReferenceInOlderCrossReferenceStream   an older cross-reference stream whose /Length is a reference
//   EncryptionMovedOutOfAnObjectStream     a newer table placing it in the file again
//   FormFanOut               a page painting a form that paints another fanOut times, depth levels
//   NestedSaves              a page of so many nested q operators
//   DeepOutline, SharedNameTree   an outline nested levels deep; a name tree of shared kids
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string DeflatedZeros(const std::string& bytes, std::uint64_t zeros);

class PdfBytes {
public:
    // layers: how many times the streams it writes are Flate-compressed
    // (2: their data is Flate of Flate, a file a thousand times smaller).
    explicit PdfBytes(int layers = 1);
    // Appends "number 0 obj body endobj" (body: a dictionary, a stream's
    // dictionary and data, any object).
    void Object(int number, const std::string& body);
    // Appends object stream number holding objects (number, text), its
    // data Flate-compressed and followed by zeros zero bytes; extraDict
    // goes into its dictionary, lengthText replaces its /Length value.
    void ObjectStream(int number, const std::vector<std::pair<int, std::string>>& objects, std::uint64_t zeros = 0,
                      const std::string& extraDict = "", const std::string& lengthText = "");
    // Appends a cross-reference table of every object so far and the
    // trailer (trailerExtra inside it, /Size and /Root 1 0 R given); the
    // file's bytes.
    std::string WithTable(const std::string& trailerExtra = "");
    // Appends cross-reference stream number listing every object so far
    // (objects of object streams as such), its data followed by zeros zero
    // bytes; dictExtra goes into its dictionary (/Root 1 0 R given),
    // lengthText replaces its /Length value. Returns its offset.
    std::uint64_t CrossReferenceStream(int number, const std::string& dictExtra = "", std::uint64_t zeros = 0,
                                       const std::string& lengthText = "");
    // The file's bytes, startxref pointing at offset.
    std::string Ending(std::uint64_t startxref);

private:
    struct Entry {
        int type = 0;  // 1: in the file at field; 2: in object stream field, at index
        std::uint64_t field = 0;
        int index = 0;
    };
    void Set(int number, Entry entry);
    // The data compressed layers_ times, and its /Filter.
    std::string Compressed(const std::string& bytes, std::uint64_t zeros) const;
    std::string Filter() const;
    int layers_;
    std::string bytes_;
    std::vector<Entry> entries_;  // by object number
};

// The page tree's nodes in object streams when compressed.
std::string DeepPageTree(int levels, bool compressed = false);
std::string SharedPageTree(int levels);
std::string LoopingPageTree();
// layers: see PdfBytes.
std::string ContentBomb(std::uint64_t inflatedBytes, int layers = 1);
std::string ObjectStreamBomb(std::uint64_t inflatedBytes, int layers = 1);
std::string CrossReferenceStreamBomb(std::uint64_t inflatedBytes, int layers = 1);
std::string LengthInObjectStream(std::uint64_t inflatedBytes);
// The object stream the encryption dictionary or the length is in
// inflates to inflatedBytes.
std::string EncryptionInObjectStream(std::uint64_t inflatedBytes);
std::string ReferenceInOlderCrossReferenceStream(std::uint64_t inflatedBytes);
// A cross-reference table that puts the /Encrypt object in the file, over
// an older cross-reference stream that put it in an object stream (the
// table is the newer: qpdf reads the object from the file).
std::string EncryptionMovedOutOfAnObjectStream();
std::string FormFanOut(int fanOut, int depth);
std::string NestedSaves(int saves);
std::string DeepOutline(int levels);
std::string SharedNameTree(int levels);
