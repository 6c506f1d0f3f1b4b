// PictureFolder over OutputFile and std::filesystem.
#include "host/render/picture_folder.h"

#include "host/encode/png_writer.h"
#include "host/system/host_system.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace blankpage::render {

bool EncodePicture(const Picture& picture, std::string* png, std::string* error) {
    encode::PngImage image;
    image.pixels = picture.pixels.data();
    image.width = picture.width;
    image.height = picture.height;
    image.strideBytes = std::size_t{picture.width} * picture.channels;
    image.resolution = picture.resolution;
    std::vector<std::uint8_t> palette;
    if (!picture.palette.empty()) {
        for (const Rgb& colour : picture.palette) palette.insert(palette.end(), {colour.r, colour.g, colour.b});
        image.kind = encode::PngImage::Kind::Palette;
        image.palette = palette.data();
        image.paletteSize = picture.palette.size();
    } else {
        image.kind = picture.channels == 1 ? encode::PngImage::Kind::Gray : encode::PngImage::Kind::Rgb;
    }
    return encode::EncodePng(image, png, error);
}

bool WritePngBytes(const std::string& path, const std::string& png, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create the file";
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    if (std::fclose(file) != 0 || !written) {
        *error = "cannot complete the file";
        return false;
    }
    return true;
}

bool WritePicture(const std::string& path, const Picture& picture, std::string* error) {
    std::string png;
    return EncodePicture(picture, &png, error) && WritePngBytes(path, png, error);
}

std::unique_ptr<PictureFolder> PictureFolder::Open(const std::string& folder, bool replace, std::string* error) {
    std::error_code failure;
    const bool exists = std::filesystem::exists(folder, failure);
    if (exists && !std::filesystem::is_directory(folder, failure)) {
        *error = "not a folder";
        return nullptr;
    }
    if (!exists && !std::filesystem::create_directory(folder, failure)) {
        *error = "cannot make the folder: " + failure.message();
        return nullptr;
    }
    return std::unique_ptr<PictureFolder>(new PictureFolder(folder, replace, !exists));
}

PictureFolder::~PictureFolder() {
    pictures_.clear();  // their temporary files go first
    std::error_code ignored;
    if (made_ && std::filesystem::is_empty(folder_, ignored)) std::filesystem::remove(folder_, ignored);
}

std::string PictureFolder::Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool PictureFolder::Add(const std::string& name, const Picture& picture, std::string* error) {
    std::string png;
    return EncodePicture(picture, &png, error) && AddPng(name, png, error);
}

bool PictureFolder::AddPng(const std::string& name, const std::string& png, std::string* error) {
    std::unique_ptr<encode::OutputFile> file = encode::OutputFile::Create(PathOf(name), replace_, error);
    if (file == nullptr) return false;
    if (!WritePngBytes(file->TemporaryPath(), png, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::move(file));
    return true;
}

bool PictureFolder::Commit(std::string* error) {
    for (const std::unique_ptr<encode::OutputFile>& picture : pictures_) {
        std::string reason;
        if (!picture->Commit(&reason, false)) {
            *error = picture->Target() + ": " + reason;
            return false;
        }
    }
    if (!pictures_.empty()) {
        const page::Status synced = system::SyncFolder(folder_);
        if (!synced.ok()) {
            *error = folder_ + ": the pictures were moved into place, but the folder cannot be written to disk: " +
                     synced.message();
            return false;
        }
    }
    made_ = false;  // kept, empty or not
    return true;
}

}  // namespace blankpage::render
