// Frames over a worker's socket, and the tasks as CBOR (nlohmann-json);
// every string goes as a CBOR byte string, since file names need not be UTF-8.
#include "host/workers/worker_protocol.h"

#include "host/judge/status_json.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <exception>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace blankpage::workers {

namespace {

using Json = nlohmann::json;

// Builds a CBOR byte string rather than a text string, since nlohmann-json throws when it
// serializes text that is not UTF-8.
Json Bytes(const std::string& text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); }

// Undoes Bytes. get_binary throws when value is of another type; DecodeWorkerTasks catches that
// and turns it into a Setup failure.
std::string Text(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

page::Status SendFrame(int fd, FrameType type, const std::string& bytes) {
    // The length on the wire also counts the type byte, so bytes must stay one below the limit:
    // 2^31 - 1 bytes give a length of exactly 2^31, which FrameReader::Read still accepts.
    if (bytes.size() >= kMostFrameBytes) return page::Status(page::Failure::Output, "a frame too large to send");
    const auto length = static_cast<std::uint32_t>(bytes.size() + 1);
    // Lowest byte first. With 300 bytes of payload, length is 301 and the head is 2d 01 00 00,
    // then the type.
    char head[5] = {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                    static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff),
                    static_cast<char>(type)};
    const std::string* parts[2] = {nullptr, &bytes};
    // The size is passed explicitly because the head usually holds zero bytes, at which a C string
    // would end.
    const std::string headBytes(head, sizeof head);
    parts[0] = &headBytes;
    // Head and payload go out in turn, so a large payload is not copied just to put five bytes
    // before it. A failure part way leaves a cut frame on the socket, and nothing can follow it in
    // step.
    for (const std::string* part : parts) {
        std::size_t sent = 0;
        while (sent < part->size()) {
#if defined(_WIN32)
            const int done = -1;  // no worker processes on Windows (WorkerProcessesAvailable)
            (void)fd;
#else
            const ssize_t done = send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
#endif
            if (done < 0 && errno == EINTR) continue;
#if !defined(_WIN32)
            if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a non-blocking socket, full for now
                pollfd wait{fd, POLLOUT, 0};
                // Waits without a time limit, so the call blocks even on a non-blocking socket.
                // The result of poll is not needed: the next send reports whatever is wrong.
                poll(&wait, 1, -1);
                continue;
            }
#endif
            if (done <= 0) return page::Status(page::Failure::Output, "the other end of the socket is gone");
            sent += static_cast<std::size_t>(done);
        }
    }
    return {};
}

// A frame is taken only when all of it has arrived; otherwise the buffer, *type and *bytes stay as
// they were.
bool FrameReader::Take(FrameType* type, std::string* bytes) {
    const std::size_t have = buffer_.size() - start_;
    if (have < 5) return false;
    const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::uint32_t length = head[0] | (std::uint32_t{head[1]} << 8) | (std::uint32_t{head[2]} << 16) |
                                 (std::uint32_t{head[3]} << 24);
    // have is at least 5 here, so the subtraction cannot wrap. A length of 0 has no room for the
    // type byte and is left for Read to report as Broken.
    if (length == 0 || have - 4 < length) return false;
    *type = static_cast<FrameType>(head[4]);
    // With length 4, three payload bytes are copied and start_ moves on by 8: four for the length,
    // one for the type, three for the payload.
    bytes->assign(buffer_, start_ + 5, length - 1);
    start_ += 4 + std::size_t{length};
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return true;
}

// Frames already buffered come first, without touching the socket. One recv may bring several
// frames, so a caller that waits for readiness should empty the buffer with Take before it waits
// again.
FrameReader::Got FrameReader::Read(int fd, FrameType* type, std::string* bytes) {
    if (Take(type, bytes)) return Got::Frame;
    // Take found no whole frame, so the length is checked as soon as its four bytes are there,
    // before more is gathered for a frame that could never be valid.
    if (buffer_.size() - start_ >= 4) {
        const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
        const std::uint32_t length = head[0] | (std::uint32_t{head[1]} << 8) | (std::uint32_t{head[2]} << 16) |
                                     (std::uint32_t{head[3]} << 24);
        if (length == 0 || length > kMostFrameBytes) return Got::Broken;
    }
    // Drops the consumed front only once it is more than half the buffer, so fewer bytes are moved
    // than dropped and many small frames do not each shift the rest.
    if (start_ > 0 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // One call takes at most 65536 bytes, so a larger frame needs several calls, with More in
    // between.
    char chunk[1 << 16];
#if defined(_WIN32)
    const int got = -1;  // no worker processes on Windows
    (void)fd;
    (void)chunk;
#else
    ssize_t got = -1;
    do got = recv(fd, chunk, sizeof chunk, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::More;
#endif
    if (got < 0) return Got::Broken;
    // An end of stream is clean only between frames; leftover bytes mean the peer stopped in the
    // middle of one.
    if (got == 0) return buffer_.size() == start_ ? Got::Closed : Got::Broken;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return Take(type, bytes) ? Got::Frame : Got::More;
}

namespace {

Json FileJson(const page::FileFacts& file) {
    Json facts = {{"path", Bytes(file.path)},
                  {"source", Bytes(file.source)},
                  {"pages", file.pages},
                  {"size", file.sizeBytes},
                  {"kind", static_cast<int>(file.kind)},
                  {"error", judge::StatusJson(file.status)},
                  {"notice", Bytes(file.notice)},
                  {"first_run_page", file.firstRunPage},
                  {"sha256", file.Sha256()}};
    // Without an index both keys are left out, and FileOf then leaves index null.
    if (file.index != nullptr) {
        facts["offsets"] = file.index->offsets;
        facts["broken"] = judge::StatusJson(file.index->brokenChain);
    }
    return facts;
}

// Throws nlohmann's exceptions when j is no file's facts; null when its
// kind is none of ScanFileKind's.
std::shared_ptr<const page::FileFacts> FileOf(const Json& j, std::uint64_t input) {
    // The place among the inputs is not part of the file's own JSON; it comes from the task that
    // carries the facts.
    auto file = std::make_shared<page::FileFacts>();
    file->path = Text(j.at("path"));
    file->source = Text(j.at("source"));
    file->input = static_cast<std::size_t>(input);
    file->pages = j.at("pages").get<std::uint32_t>();
    file->sizeBytes = j.at("size").get<std::uint64_t>();
    file->firstRunPage = j.at("first_run_page").get<std::uint64_t>();
    const int kind = j.at("kind").get<int>();
    // Checked before the cast, so that no value outside the enum's range gets into the facts.
    if (kind < 0 || kind > static_cast<int>(page::ScanFileKind::Unknown)) return nullptr;
    file->kind = static_cast<page::ScanFileKind>(kind);
    file->status = judge::StatusOfJson(j.at("error"));
    file->notice = Text(j.at("notice"));
    file->sha256 = j.at("sha256").get<std::string>();
    if (j.contains("offsets")) {
        auto index = std::make_shared<page::PageIndex>();
        index->offsets = j.at("offsets").get<std::vector<std::uint64_t>>();
        index->brokenChain = judge::StatusOfJson(j.at("broken"));
        file->index = std::move(index);
    }
    return file;
}

}  // namespace

std::string EncodeWorkerTasks(const std::vector<WorkerTask>& tasks) {
    Json list = Json::array();
    for (const WorkerTask& task : tasks) {
        list.push_back(Json{{"task", task.id.task},
                            {"number", task.id.number},
                            {"input", task.id.file->input},
                            {"picture", Bytes(task.picture)},
                            {"one", task.onePictureWanted}});
        if (task.withFile) list.back()["file"] = FileJson(*task.id.file);
    }
    const std::vector<std::uint8_t> cbor = Json::to_cbor(list);
    return std::string(cbor.begin(), cbor.end());
}

// On failure *tasks is untouched, but facts already added to *files stay there.
page::Status DecodeWorkerTasks(const std::string& bytes, KnownFiles* files, std::vector<WorkerTask>* tasks) {
    const auto unreadable = [](const std::string& why) {
        return page::Status(page::Failure::Setup, "the run's tasks are not readable: " + why);
    };
    // nlohmann-json tells of what is not there, or not of its type, by its
    // exceptions only.
    try {
        const Json list = Json::from_cbor(bytes.begin(), bytes.end());
        std::vector<WorkerTask> decoded;
        for (const Json& o : list) {
            WorkerTask task;
            const std::uint64_t input = o.at("input").get<std::uint64_t>();
            // Facts are stored before the lookup below, so a task that brings its file finds it at
            // once, and later tasks, in this chunk or another, share the same object.
            if (o.contains("file")) {
                std::shared_ptr<const page::FileFacts> file = FileOf(o.at("file"), input);
                if (file == nullptr) return unreadable("a file of an unknown kind");
                (*files)[input] = std::move(file);
                task.withFile = true;
            }
            const auto known = files->find(input);
            if (known == files->end()) return unreadable("a file whose facts never came");
            task.id =
                page::PageId{known->second, o.at("number").get<std::uint32_t>(), o.at("task").get<std::uint64_t>()};
            task.picture = Text(o.at("picture"));
            task.onePictureWanted = o.at("one").get<bool>();
            decoded.push_back(std::move(task));
        }
        *tasks = std::move(decoded);
        return {};
    } catch (const std::exception& failure) {
        return unreadable(failure.what());
    }
}

}  // namespace blankpage::workers
