// OpenPdfFileSource: a system::InputFile (read by offset, its descriptor
// closed while other inputs are read and opened again when needed, checked
// to be the same file), a 64-KiB window over it, and the position kept
// here, so that a seek costs nothing until the next read needs bytes
// outside the window. An InputSource tells qpdf of a failure only by
// throwing (as qpdf's own sources do); RunQpdf, around every call into
// qpdf, takes it.
#include "host/encode/pdf_file_source.h"

#include "host/system/input_file.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace blankpage::encode {

namespace {

constexpr std::size_t kWindowBytes = 64 * 1024;
constexpr std::size_t kEolScanBytes = 10240;  // the pieces qpdf's own source looks for an end of line in

class WindowedFileSource final : public InputSource {
public:
    // Throws std::runtime_error ("open PATH: REASON", as qpdf's own source
    // words it) when the file cannot be opened.
    explicit WindowedFileSource(const std::string& path) : name_(path), window_(kWindowBytes) {
        page::Result<std::unique_ptr<system::InputFile>> opened = system::InputFile::Open(path);
        if (!opened.ok()) throw std::runtime_error("open " + path + ": " + opened.status().message());
        file_ = std::move(opened).value();
    }
    WindowedFileSource(const WindowedFileSource&) = delete;
    WindowedFileSource& operator=(const WindowedFileSource&) = delete;

    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }

    void seek(qpdf_offset_t offset, int whence) override {
        const qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : Size();
        const qpdf_offset_t target = base + offset;
        if (target < 0 || (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)) {
            // Refused as stdio refuses it, in the words of qpdf's own source.
            errno = EINVAL;
            QUtil::throw_system_error("seek to " + name_ + ", offset " + QUtil::int_to_string(offset) + " (" +
                                      QUtil::int_to_string(whence) + ")");
        }
        position_ = target;
        hasUnread_ = false;
    }

    void rewind() override { seek(0, SEEK_SET); }

    size_t read(char* to, size_t length) override {
        last_offset = position_;
        std::size_t done = 0;
        if (length > 0 && hasUnread_) {
            to[done++] = unread_;
            ++position_;
            hasUnread_ = false;
        }
        while (done < length) {
            if (position_ >= windowStart_ && position_ < windowStart_ + static_cast<qpdf_offset_t>(windowBytes_)) {
                const std::size_t at = static_cast<std::size_t>(position_ - windowStart_);
                const std::size_t count = std::min(length - done, windowBytes_ - at);
                std::memcpy(to + done, window_.data() + at, count);
                done += count;
                position_ += static_cast<qpdf_offset_t>(count);
                continue;
            }
            std::size_t got = 0;
            if (length - done >= window_.size()) {
                got = ReadAt(position_, to + done, length - done, length);
                done += got;
                position_ += static_cast<qpdf_offset_t>(got);
            } else {
                got = ReadAt(position_, window_.data(), window_.size(), length);
                windowStart_ = position_;
                windowBytes_ = got;
            }
            if (got == 0) break;  // the end of the file
        }
        if (done == 0 && length > 0) {
            position_ = Size();
            last_offset = position_;
        }
        return done;
    }

    // The byte given back is the one the next read returns (as ungetc).
    void unreadCh(char ch) override {
        --position_;
        unread_ = ch;
        hasUnread_ = true;
    }

    // Finds the next \r or \n from here, returns its offset and leaves the
    // position after the run of \r and \n it starts; at the end of the file
    // without one, returns the file's size.
    qpdf_offset_t findAndSkipNextEOL() override {
        char piece[kEolScanBytes];
        for (;;) {
            const qpdf_offset_t pieceStart = tell();
            const std::size_t got = read(piece, sizeof piece);
            if (got == 0) return tell();
            const char* begin = piece;
            const char* end = piece + got;
            const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
            if (eol == end) continue;
            const qpdf_offset_t found = pieceStart + (eol - begin);
            seek(found + 1, SEEK_SET);
            for (char c = 0; read(&c, 1) == 1;) {
                if (c != '\r' && c != '\n') {
                    unreadCh(c);
                    break;
                }
            }
            return found;
        }
    }

private:
    // Up to count bytes at offset into to; fewer at the end of the file.
    // Throws as qpdf's source does when the system cannot read them
    // (wanted: the length the caller asked for, for the message), and
    // std::runtime_error naming the file when it changed during the run.
    std::size_t ReadAt(qpdf_offset_t offset, char* to, std::size_t count, std::size_t wanted) {
        page::Result<std::size_t> got = file_->ReadAt(static_cast<std::uint64_t>(offset), to, count);
        if (got.ok()) return got.value();
        if (file_->Changed()) throw std::runtime_error(got.status().message());
        throw QPDFExc(qpdf_e_system, name_, "", last_offset,
                      "read " + QUtil::uint_to_string(wanted) + " bytes: " + got.status().message());
    }

    qpdf_offset_t Size() const { return static_cast<qpdf_offset_t>(file_->SizeBytes()); }

    std::string name_;
    std::unique_ptr<system::InputFile> file_;
    std::vector<char> window_;
    qpdf_offset_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
    qpdf_offset_t position_ = 0;  // where the next read starts
    char unread_ = 0;
    bool hasUnread_ = false;
};

}  // namespace

std::shared_ptr<InputSource> OpenPdfFileSource(const std::string& path) {
    return std::make_shared<WindowedFileSource>(path);
}

}  // namespace blankpage::encode
