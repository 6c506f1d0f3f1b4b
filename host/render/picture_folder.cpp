// PictureFolder over OutputFile, one open system::Folder and std::filesystem;
// its writer threads.
#include "host/render/picture_folder.h"

#include "host/encode/png_writer.h"
#include "host/system/host_system.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace blankpage::render {

// Turns pictures into PNG bytes and collects them as sealed temporary files in one opened folder
// until Commit moves them into place. Add encodes and passes the bytes to AddPng, which creates,
// writes and records the file; WriteLater queues encoded bytes for up to four writer threads,
// which call the same AddPng. One mutex guards the finished files and the queue, and one condition
// variable announces changes to the queue, the number being written and the stop flag. Commit
// drains the queue and then joins the writers, so it can walk the finished files without the lock.
page::Status EncodePicture(const Picture& picture, std::string* png) {
    encode::PngImage image;
    image.pixels = picture.pixels.data();
    image.width = picture.width;
    image.height = picture.height;
    // Rows are packed without padding: 100 pixels take 300 bytes with three channels, 100 with
    // one. The product is made in std::size_t, not in 32 bits.
    image.strideBytes = std::size_t{picture.width} * picture.channels;
    image.resolution = picture.resolution;
    // Declared outside the branch because image keeps only a pointer to these bytes, which must
    // live until EncodePng has read them.
    std::vector<std::uint8_t> palette;
    if (!picture.palette.empty()) {
        for (const Rgb& colour : picture.palette) palette.insert(palette.end(), {colour.r, colour.g, colour.b});
        image.kind = encode::PngImage::Kind::Palette;
        image.palette = palette.data();
        image.paletteSize = picture.palette.size();
    } else {
        image.kind = picture.channels == 1 ? encode::PngImage::Kind::Gray : encode::PngImage::Kind::Rgb;
    }
    return encode::EncodePng(image, png);
}

page::Status WritePngBytes(encode::OutputFile& file, const std::string& png) {
    // From its start: a picture whose write failed before may be written again.
    page::Status written = file.Restart();
    if (written.ok()) written = file.Write(png);
    if (written.ok()) written = file.Seal();
    if (!written.ok()) return encode::OutputError("cannot write the file: " + written.message());
    return {};
}

page::Result<std::unique_ptr<PictureFolder>> PictureFolder::Open(const std::string& folder, bool replace) {
    std::error_code failure;
    const bool exists = std::filesystem::exists(folder, failure);
    if (exists && !std::filesystem::is_directory(folder, failure))
        return page::Status(page::Failure::Setup, "not a folder");
    if (!exists && !std::filesystem::create_directory(folder, failure))
        return page::Status(page::Failure::Setup, "cannot make the folder: " + failure.message());
    // Opened once: every picture is made and moved in it, whatever its path names later.
    page::Result<std::shared_ptr<system::Folder>> opened = system::Folder::Open(folder);
    if (!opened.ok()) {
        // Undoes only a folder made by this call; one that was there before stays.
        if (!exists) std::filesystem::remove(folder, failure);
        return page::Status(page::Failure::Setup, "cannot open the folder: " + opened.status().message());
    }
    return std::unique_ptr<PictureFolder>(new PictureFolder(folder, std::move(opened).value(), replace, !exists));
}

PictureFolder::~PictureFolder() {
    // The writers go first: they use the members destroyed after this, and destroying a
    // std::thread still joinable would end the program.
    StopWriters();
    pictures_.clear();  // their temporary files go first
    std::error_code ignored;
    if (made_ && std::filesystem::is_empty(folder_, ignored)) std::filesystem::remove(folder_, ignored);
}

std::string PictureFolder::Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

page::Status PictureFolder::Add(const std::string& name, const Picture& picture) {
    std::string png;
    page::Status encoded = EncodePicture(picture, &png);
    if (!encoded.ok()) return encoded;
    return AddPng(name, png);
}

page::Status PictureFolder::AddPng(const std::string& name, const std::string& png) {
    page::Result<std::unique_ptr<encode::OutputFile>> file = encode::OutputFile::Create(opened_, name, replace_);
    if (!file.ok()) return std::move(file).status();
    // Written, synced and closed now: a picture waiting for Commit holds no descriptor.
    page::Status written = WritePngBytes(*file.value(), png);
    if (!written.ok()) return written;
    // Locked only to record the finished file, so several threads can create and write theirs at
    // once. The list is therefore in order of completion, not of calls.
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::move(file).value());
    return {};
}

void PictureFolder::WriteLater(const std::string& name, std::string png, WriteFailed failed) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested and started under the lock, so two first callers cannot both start a set of writers.
    if (writers_.empty() && !stopping_) {
        try {
            for (std::size_t i = 0; i < kWriterThreads; ++i) writers_.emplace_back([this] { WritePictures(); });
        } catch (const std::system_error&) {
            // No thread to be had: those started write alone, or this thread does.
        }
    }
    if (writers_.empty()) {
        // AddPng takes the same mutex, which is not recursive, so it must be released first.
        lock.unlock();
        const page::Status added = AddPng(name, png);
        if (!added.ok() && failed) failed(added);
        return;
    }
    // Bounds the encoded bytes held in memory. Pictures already taken by a writer are not counted:
    // with 32 waiting and 4 being written, 36 are held.
    changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
    waiting_.push_back(WaitingPicture{name, std::move(png), std::move(failed)});
    changed_.notify_all();
}

void PictureFolder::WritePictures() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        WaitingPicture picture = std::move(waiting_.front());
        waiting_.pop_front();
        // Raised under the same lock as the removal from the queue, so Wait cannot see an empty
        // queue and a zero count while this picture is still in hand.
        ++writing_;
        changed_.notify_all();
        lock.unlock();
        const page::Status added = AddPng(picture.name, picture.png);
        // Called without the lock but before writing_ drops, so Wait returns only after the
        // callback has finished.
        if (!added.ok() && picture.failed) picture.failed(added);
        lock.lock();
        --writing_;
        changed_.notify_all();
    }
}

void PictureFolder::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && writing_ == 0; });
}

void PictureFolder::StopWriters() {
    {
        // Set under the lock so that a writer between testing the flag and going to sleep cannot
        // miss the change. The lock ends before the joins, since a waking writer needs it.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& writer : writers_) writer.join();
    writers_.clear();
}

page::Status PictureFolder::Commit() {
    Wait();
    StopWriters();
    for (const std::unique_ptr<encode::OutputFile>& picture : pictures_) {
        page::Status committed = picture->Commit(false);
        if (!committed.ok()) return std::move(committed).Prefixed(picture->Target() + ": ");
    }
    if (!pictures_.empty()) {
        page::Status synced = opened_->Sync();
        if (!synced.ok())
            return std::move(synced).Prefixed(
                folder_ + ": the pictures were moved into place, but the folder cannot be written to disk: ");
    }
    made_ = false;  // kept, empty or not
    return {};
}

}  // namespace blankpage::render
