// The drawer mode: its signals and memory limit set, then one request after
// another from the socket, each answered from the documents it keeps open.
#include "host/decode/pdf_drawer_process.h"

#include "host/decode/pdf_drawer_protocol.h"
#include "host/system/worker_processes.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace blankpage::decode {

namespace {

constexpr int kChannel = system::kWorkerChannelDescriptor;
// Documents kept open: the files of the pages the decode threads read side
// by side, at the seam of two files.
constexpr std::size_t kOpenDocuments = 4;

bool ReadLimit(const std::string& text, std::uint64_t* bytes) {
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *bytes = number;
    return true;
}

DrawerReply Refused(const page::Status& failure) {
    DrawerReply reply;
    reply.answer = DrawerAnswer::Refused;
    reply.failure = failure.kind();
    reply.message = failure.message();
    return reply;
}

class Drawer {
public:
    // Answers request; false when the channel is gone or broken.
    bool Answer(const DrawerRequest& request) {
        if (request.ask != DrawerAsk::Measure && request.ask != DrawerAsk::Draw) return false;
        PopplerPages& pages = Document(request.path, request.password);
        if (request.ask == DrawerAsk::Measure) {
            page::Result<PagePoints> measured = pages.Measure(request.index);
            if (!measured.ok()) return SendDrawerMessage(kChannel, Refused(measured.status()));
            DrawerReply reply;
            reply.answer = DrawerAnswer::Measured;
            reply.points = measured.value();
            return SendDrawerMessage(kChannel, reply);
        }
        const page::Status drawn = pages.Draw(request.index, request.dpi);
        if (!drawn.ok()) return SendDrawerMessage(kChannel, Refused(drawn));
        const DrawnImage image = pages.Image();
        if (image.pixels == nullptr) {
            pages.DropImage();
            return SendDrawerMessage(kChannel, Refused(page::Status(page::Failure::Input,
                                                                    "the page cannot be rendered: no gray image")));
        }
        DrawerReply reply;
        reply.answer = DrawerAnswer::Drawn;
        reply.width = image.width;
        reply.height = image.height;
        reply.pixelsAddress = reinterpret_cast<std::uintptr_t>(image.pixels);
        reply.bytesPerRow = image.bytesPerRow;
        // The image stays until the starter has its pixels: copied out of
        // this process's memory, or sent here.
        bool sent = SendDrawerMessage(kChannel, reply);
        DrawerRequest taken;
        if (sent &&
            ReadDrawerMessage(kChannel, &taken, std::chrono::steady_clock::time_point::max()) != DrawerRead::Done)
            sent = false;
        if (sent && taken.ask == DrawerAsk::SendPixels) {
            // The rows as they lie in Poppler's image, without their padding.
            std::vector<system::ByteSpan> rows;
            if (image.bytesPerRow == image.width) {
                rows.push_back({image.pixels, std::size_t{image.width} * image.height});
            } else {
                rows.reserve(image.height);
                for (std::uint32_t y = 0; y < image.height; ++y)
                    rows.push_back({image.pixels + image.bytesPerRow * y, image.width});
            }
            sent = system::WriteToChannel(kChannel, rows);
        } else if (sent && taken.ask != DrawerAsk::Copied) {
            sent = false;  // the starter asks out of turn: the channel is broken
        }
        pages.DropImage();
        return sent;
    }

private:
    PopplerPages& Document(const std::string& path, const std::string& password) {
        for (auto open = documents_.begin(); open != documents_.end(); ++open) {
            if ((*open)->Path() != path || (*open)->Password() != password) continue;
            std::unique_ptr<PopplerPages> found = std::move(*open);
            documents_.erase(open);
            documents_.insert(documents_.begin(), std::move(found));
            return *documents_.front();
        }
        if (documents_.size() >= kOpenDocuments) documents_.pop_back();
        documents_.insert(documents_.begin(), std::make_unique<PopplerPages>(path, password));
        return *documents_.front();
    }

    std::vector<std::unique_ptr<PopplerPages>> documents_;  // the most recent first
};

}  // namespace

std::vector<std::string> PdfDrawerArguments(std::uint64_t dataLimitBytes) {
    return {"blankpage", kPdfDrawerModeArgument, std::to_string(dataLimitBytes)};
}

namespace {

// Poppler lets some allocation failures through functions that may not
// throw: the process ends with the status that tells its starter it ran
// out of memory, without the runtime's message.
[[noreturn]] void EndOnUncaught() {
    try {
        if (std::current_exception()) std::rethrow_exception(std::current_exception());
    } catch (const std::bad_alloc&) {
        std::_Exit(kPdfDrawerOutOfMemory);
    } catch (...) {
    }
    std::abort();
}

}  // namespace

int RunPdfDrawer(const std::vector<std::string>& arguments) {
    std::uint64_t limitBytes = 0;
    if (arguments.size() != 1 || !ReadLimit(arguments[0], &limitBytes)) {
        std::fprintf(stderr, "blankpage: %s is started by blankpage itself, not by hand\n", kPdfDrawerModeArgument);
        return 2;
    }
    if (!system::BecomeHelperProcess(kChannel)) return 2;
    std::set_terminate(EndOnUncaught);
    // After the watcher thread took its stack: the limit is for Poppler.
    if (limitBytes != 0 && system::LimitDataMemory(limitBytes)) system::ExitOnAbortAtTheLimit(kPdfDrawerOutOfMemory);
    Drawer drawer;
    for (;;) {
        DrawerRequest request;
        const DrawerRead read = ReadDrawerMessage(kChannel, &request, std::chrono::steady_clock::time_point::max());
        if (read == DrawerRead::Closed) return 0;
        if (read != DrawerRead::Done) return 2;
        bool answered = false;
        try {
            answered = drawer.Answer(request);
        } catch (const std::bad_alloc&) {
            // Poppler's state after a failed allocation is not to be
            // trusted: the starter is told, and the next page gets a new drawer.
            [[maybe_unused]] const bool told = SendDrawerMessage(
                kChannel, Refused(page::Status(page::Failure::OutOfMemory,
                                               "the PDF renderer ran out of memory drawing the page")));
            std::_Exit(kPdfDrawerOutOfMemory);
        } catch (const std::exception& failure) {
            answered = SendDrawerMessage(
                kChannel, Refused(page::Status(page::Failure::Input,
                                               std::string("the page cannot be rendered: ") + failure.what())));
        }
        if (!answered) return 0;  // the starter is gone
    }
}

}  // namespace blankpage::decode
