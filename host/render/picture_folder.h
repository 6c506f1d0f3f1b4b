// A folder of pictures written safely, for --explain DIR and the report's
// OUT_files/: each picture goes to a temporary file in the folder and is
// moved into place when the run ends (Commit), so an interrupted run leaves
// no half-written picture; a folder this run made and left empty is removed.
//
//   PictureFolder::Open     the folder, made when missing
//   PictureFolder::Add      write one picture under its name (AddPng: one already encoded)
//   PictureFolder::Commit   move every picture into place, sync the folder once
//   WritePicture            a Picture (RGB, gray or indexed) as a PNG file
//   EncodePicture / WritePngBytes   the same in two steps: the PNG's bytes, then the file
#pragma once

#include "host/encode/output_file.h"
#include "host/render/explain.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace blankpage::render {

// Writes picture to a new file at path as a PNG of its kind. False with
// error set on failure.
bool WritePicture(const std::string& path, const Picture& picture, std::string* error);
// The PNG bytes of picture into *png; false with error set on failure.
bool EncodePicture(const Picture& picture, std::string* png, std::string* error);
// Writes png (a PNG file's bytes) to a new file at path; false with error set.
bool WritePngBytes(const std::string& path, const std::string& png, std::string* error);

class PictureFolder {
public:
    // Opens folder, making it (one level) when it does not exist. replace:
    // pictures may replace files of the same name. Null with error set
    // when folder is something other than a folder or cannot be made.
    static std::unique_ptr<PictureFolder> Open(const std::string& folder, bool replace, std::string* error);
    // Removes the pictures not committed, and the folder when this run made
    // it and it is empty.
    ~PictureFolder();
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    const std::string& Path() const { return folder_; }
    // folder/name.
    std::string PathOf(const std::string& name) const { return Join(folder_, name); }
    // folder/name, or foldername when folder ends in a slash (or is empty).
    static std::string Join(const std::string& folder, const std::string& name);
    // Writes picture (RGB, gray or indexed) as a PNG to be named name.
    // False with error set when it cannot be written; the others are not
    // affected. Safe to call from several threads at once.
    bool Add(const std::string& name, const Picture& picture, std::string* error);
    // The same for a picture already encoded as PNG bytes (EncodePicture).
    bool AddPng(const std::string& name, const std::string& png, std::string* error);
    // How many pictures were added.
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures_.size();
    }
    // Moves every picture into place and syncs the folder. False with
    // error set (naming the picture) at the first that fails; those after
    // it are not moved.
    bool Commit(std::string* error);

private:
    PictureFolder(std::string folder, bool replace, bool made)
        : folder_(std::move(folder)), replace_(replace), made_(made) {}

    std::string folder_;
    bool replace_;
    bool made_;         // the folder did not exist before this run
    std::mutex mutex_;  // guards pictures_
    std::vector<std::unique_ptr<encode::OutputFile>> pictures_;
};

}  // namespace blankpage::render
