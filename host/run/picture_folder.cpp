// PictureFolder over OutputFile and std::filesystem.
#include "host/run/picture_folder.h"

#include "host/encode/png_writer.h"
#include "host/system/host_system.h"

#include <filesystem>
#include <system_error>

// Gathers the pictures of a run under temporary names and moves them into place together at the
// end. Open accepts an existing folder or makes one, Add encodes a picture to the temporary path
// of an OutputFile and keeps that object in pictures_, and Commit gives the files their final
// names. The mutex covers only the growth of that list in Add, so all calls to Add must have
// finished before Commit. If the object goes away without a successful Commit, a folder it made is
// removed again when it is empty.
bool WritePicture(const std::string& path, const Picture& picture, std::string* error) {
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    if (!picture.palette.empty()) {
        std::vector<std::uint8_t> palette;
        // The colours are flattened to r, g, b bytes in order, so two colours give six bytes; the
        // count passed on below is still that of colours.
        for (const Rgb& colour : picture.palette) palette.insert(palette.end(), {colour.r, colour.g, colour.b});
        return WritePalettePng(path, picture.pixels.data(), picture.width, picture.height, stride, palette.data(),
                               picture.palette.size(), picture.resolution, error);
    }
    if (picture.channels == 1)
        return WriteGrayPng(path, picture.pixels.data(), picture.width, picture.height, stride, picture.resolution,
                            error);
    return WriteRgbPng(path, picture.pixels.data(), picture.width, picture.height, stride, picture.resolution, error);
}

std::unique_ptr<PictureFolder> PictureFolder::Open(const std::string& folder, bool replace, std::string* error) {
    std::error_code failure;
    const bool exists = std::filesystem::exists(folder, failure);
    if (exists && !std::filesystem::is_directory(folder, failure)) {
        *error = "not a folder";
        return nullptr;
    }
    // create_directory makes one level only, so a missing parent folder is a failure.
    if (!exists && !std::filesystem::create_directory(folder, failure)) {
        *error = "cannot make the folder: " + failure.message();
        return nullptr;
    }
    return std::unique_ptr<PictureFolder>(new PictureFolder(folder, replace, !exists));
}

PictureFolder::~PictureFolder() {
    pictures_.clear();  // their temporary files go first
    std::error_code ignored;
    // A folder that was there before, or that still holds anything, stays. If is_empty fails it
    // returns false, and the folder stays too.
    if (made_ && std::filesystem::is_empty(folder_, ignored)) std::filesystem::remove(folder_, ignored);
}

std::string PictureFolder::PathOf(const std::string& name) const {
    return folder_.empty() || folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
}

bool PictureFolder::Add(const std::string& name, const Picture& picture, std::string* error) {
    std::unique_ptr<OutputFile> file = OutputFile::Create(PathOf(name), replace_, error);
    if (file == nullptr) return false;
    // A picture that fails here never enters pictures_, so Commit will not see it.
    if (!WritePicture(file->TemporaryPath(), picture, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::move(file));
    return true;
}

bool PictureFolder::Commit(std::string* error) {
    for (const std::unique_ptr<OutputFile>& picture : pictures_) {
        std::string reason;
        // The first failure ends the loop, and pictures committed before it keep their final
        // names.
        if (!picture->Commit(&reason, false)) {
            *error = picture->Target() + ": " + reason;
            return false;
        }
    }
    std::string reason;
    if (!pictures_.empty() && !host_system::SyncFolder(folder_, &reason)) {
        *error = folder_ + ": the pictures were moved into place, but the folder cannot be written to disk: " + reason;
        return false;
    }
    made_ = false;  // kept, empty or not
    return true;
}
