// The names of a run's per-page pictures: <input name>-p<page>.png, where
// the input name is the file's name without its folder and its last
// extension ("scan" for letters/scan.tif). Inputs whose names are alike
// (the same file twice, scan.tif beside scan.pdf, two folders' scan.tif)
// get distinct names in the order given: the first "scan", the next
// "scan-2", and so on, skipping names another input already has. Names are
// compared ignoring case, for file systems that do.
//
//   PictureNames::Stem           an input's name in its pictures
//   PictureNames::Picture        "<stem>-p<page>.png"
//   PictureNames::Thumbnail      "<stem>-p<page>.thumb.png" (the report's)
//   PictureNames::FirstTakenIn   a picture name of these inputs that a folder already holds
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::render {

class PictureNames {
public:
    explicit PictureNames(const std::vector<std::string>& inputs);

    // input: the file's place among the inputs, from 0.
    const std::string& Stem(std::size_t input) const { return stems_.at(input); }
    std::string Picture(std::size_t input, std::uint32_t page) const;
    std::string Thumbnail(std::size_t input, std::uint32_t page) const;
    // The name of an entry of folder that some page of these inputs would
    // take as its picture or thumbnail, or "" (also when the folder does
    // not exist).
    std::string FirstTakenIn(const std::string& folder) const;

private:
    std::vector<std::string> stems_;
};

}  // namespace blankpage::render
