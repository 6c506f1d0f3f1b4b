// A folder of pictures written safely, for --explain DIR and the report's
// OUT_files/: the folder is opened once, each picture goes to a temporary
// file in it (written through its descriptor, then closed) and is moved
// into place when the run ends (Commit), so an interrupted run leaves no
// half-written picture and a link planted in the folder is never written
// through; a folder this run made and left empty is removed. WriteLater
// hands a picture to the folder's own writer threads, so the thread that
// draws or receives pictures never waits for the file system (making a
// file, syncing it) and several files are made and synced at once.
//
//   PictureFolder::Open     the folder, made when missing
//   PictureFolder::Add      write one picture under its name (AddPng: one already encoded)
//   PictureFolder::WriteLater / Wait   the same on the writer threads, and the wait for them
//   PictureFolder::Commit   move every picture into place, sync the folder once
//   EncodePicture / WritePngBytes   a Picture (RGB, gray or indexed) as PNG bytes, then into its file
#pragma once

#include "host/encode/output_file.h"
#include "host/render/explain.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace blankpage::render {

// The PNG bytes of picture into *png; an Output failure (OutOfMemory) when
// they cannot be made.
page::Status EncodePicture(const Picture& picture, std::string* png);
// Writes png (a PNG file's bytes) to file, an output not yet written, and
// seals it (complete, on disk, no descriptor held until its Commit); an
// Output failure when it cannot.
page::Status WritePngBytes(encode::OutputFile& file, const std::string& png);

class PictureFolder {
public:
    // Opens folder, making it (one level) when it does not exist. replace:
    // pictures may replace files of the same name. A Setup failure when
    // folder is something other than a folder or cannot be made.
    static page::Result<std::unique_ptr<PictureFolder>> Open(const std::string& folder, bool replace);
    // Removes the pictures not committed, and the folder when this run made
    // it and it is empty.
    ~PictureFolder();
    // The writer threads, started with the first WriteLater, and how many
    // pictures may wait for one before WriteLater waits.
    static constexpr std::size_t kWriterThreads = 4;
    static constexpr std::size_t kMostWaiting = 32;
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    const std::string& Path() const { return folder_; }
    // folder/name.
    std::string PathOf(const std::string& name) const { return Join(folder_, name); }
    // folder/name, or foldername when folder ends in a slash (or is empty).
    static std::string Join(const std::string& folder, const std::string& name);
    // Writes picture (RGB, gray or indexed) as a PNG to be named name. A
    // failure (OutputFile::Create's, or Output) when it cannot be written;
    // the others are not affected. Safe to call from several threads at once.
    page::Status Add(const std::string& name, const Picture& picture);
    // The same for a picture already encoded as PNG bytes (EncodePicture).
    page::Status AddPng(const std::string& name, const std::string& png);
    // Called with the failure of a picture that cannot be written, on a writer thread.
    using WriteFailed = std::function<void(const page::Status&)>;
    // AddPng on a writer thread: returns when the picture is handed over
    // (waiting while kMostWaiting wait). failed gets AddPng's failure, if
    // any, before Wait returns (on this thread when no writer thread can be
    // started). Safe to call from several threads at once.
    void WriteLater(const std::string& name, std::string png, WriteFailed failed);
    // Waits until every picture handed to WriteLater is written or failed.
    void Wait();
    // How many pictures were added (and written, of those handed to WriteLater).
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures_.size();
    }
    // Waits for the writer threads, moves every picture into place and
    // syncs the folder. The failure (naming the picture) of the first that
    // fails; those after it are not moved.
    page::Status Commit();

private:
    struct WaitingPicture {
        std::string name, png;
        WriteFailed failed;
    };
    // A writer thread: writes the waiting pictures until stopping_.
    void WritePictures();
    // Ends the writer threads; the pictures still waiting are not written.
    void StopWriters();

    PictureFolder(std::string folder, std::shared_ptr<system::Folder> opened, bool replace, bool made)
        : folder_(std::move(folder)), opened_(std::move(opened)), replace_(replace), made_(made) {}

    std::string folder_;
    std::shared_ptr<system::Folder> opened_;  // where every picture is made and moved
    bool replace_;
    bool made_;         // the folder did not exist before this run
    std::mutex mutex_;  // guards pictures_ and the writers' state below
    std::vector<std::unique_ptr<encode::OutputFile>> pictures_;
    std::condition_variable changed_;  // a picture handed over or written, or stopping_
    std::deque<WaitingPicture> waiting_;
    std::size_t writing_ = 0;  // pictures a writer thread is writing now
    bool stopping_ = false;
    std::vector<std::thread> writers_;
};

}  // namespace blankpage::render
