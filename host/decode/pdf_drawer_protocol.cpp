// The drawer's messages: one fixed header of plain fields, then the text.
#include "host/decode/pdf_drawer_protocol.h"

#include <cstring>
#include <type_traits>

namespace blankpage::decode {

namespace {

// Packs a request or a reply into one fixed-size header followed by its text, and unpacks and
// checks it at the other end. Both senders fill a Header and write it with the text in one channel
// call. Both readers go through Read, which takes the header, checks it and then reads as many
// text bytes as it announces. The caller's object is written only once every check has passed, so
// any result but Done leaves it as it was. No state is kept between calls.
constexpr std::uint32_t kMark = 0x4B445257;  // "KDRW"

// Fields that a message does not use keep their 0, so nothing uninitialised is sent in them. The
// order and types of the fields are the wire layout.
struct Header {
    std::uint32_t mark = kMark;
    std::uint32_t kind = 0;            // DrawerAsk or DrawerAnswer
    std::uint32_t index = 0, dpi = 0;  // a request's
    std::uint32_t width = 0, height = 0;
    std::uint32_t failure = 0;        // page::Failure
    std::uint32_t textBytes = 0;      // the path (and the password after it), or the message
    // With a path of 20 bytes and a password of 6, textBytes is 26 and passwordBytes 6; the path's
    // length is the difference.
    std::uint32_t passwordBytes = 0;  // a request's password, at the end of its text
    double widthPoints = 0, heightPoints = 0;
    std::uint64_t address = 0, rowBytes = 0;  // a drawn image's rows in the drawer's memory
};
static_assert(std::is_trivially_copyable<Header>::value, "the header travels as its bytes");

bool Send(int channel, const Header& header, const std::string& text) {
    return system::WriteToChannel(channel, {{&header, sizeof header}, {text.data(), text.size()}});
}

// Without a default label a compiler can warn about a new ChannelRead value; Failed leaves the
// switch and becomes Broken.
DrawerRead ReadOf(system::ChannelRead read) {
    switch (read) {
        case system::ChannelRead::Done: return DrawerRead::Done;
        case system::ChannelRead::Closed: return DrawerRead::Closed;
        case system::ChannelRead::TimedOut: return DrawerRead::TimedOut;
        case system::ChannelRead::Failed: break;
    }
    return DrawerRead::Broken;
}

// The header and its text, checked.
DrawerRead Read(int channel, Header* header, std::string* text, std::chrono::steady_clock::time_point deadline) {
    // The deadline is a point in time shared with the read of the text below, so the text gets no
    // fresh allowance.
    DrawerRead read = ReadOf(system::ReadFromChannel(channel, header, sizeof *header, deadline));
    if (read != DrawerRead::Done) return read;
    // The length is checked before the text is allocated, so a garbled header cannot ask for more
    // than 1 MiB.
    if (header->mark != kMark || header->textBytes > kMostDrawerText) return DrawerRead::Broken;
    text->assign(header->textBytes, '\0');
    if (header->textBytes == 0) return DrawerRead::Done;
    return ReadOf(system::ReadFromChannel(channel, &(*text)[0], text->size(), deadline));
}

}  // namespace

bool SendDrawerMessage(int channel, const DrawerRequest& request) {
    // Refused before anything is written: the reader would take the longer text for a broken
    // channel.
    if (request.path.size() + request.password.size() > kMostDrawerText) return false;
    Header header;
    header.kind = static_cast<std::uint32_t>(request.ask);
    header.index = request.index;
    header.dpi = request.dpi;
    header.textBytes = static_cast<std::uint32_t>(request.path.size() + request.password.size());
    header.passwordBytes = static_cast<std::uint32_t>(request.password.size());
    return Send(channel, header, request.path + request.password);
}

bool SendDrawerMessage(int channel, const DrawerReply& reply) {
    // A long message is cut rather than refused, so that the answer itself still gets through.
    const std::string message = reply.message.substr(0, kMostDrawerText);
    Header header;
    header.kind = static_cast<std::uint32_t>(reply.answer);
    header.width = reply.width;
    header.height = reply.height;
    header.failure = static_cast<std::uint32_t>(reply.failure);
    header.textBytes = static_cast<std::uint32_t>(message.size());
    header.widthPoints = reply.points.width;
    header.heightPoints = reply.points.height;
    header.address = reply.pixelsAddress;
    header.rowBytes = reply.bytesPerRow;
    return Send(channel, header, message);
}

DrawerRead ReadDrawerMessage(int channel, DrawerRequest* request, std::chrono::steady_clock::time_point deadline) {
    Header header;
    std::string text;
    const DrawerRead read = Read(channel, &header, &text, deadline);
    if (read != DrawerRead::Done) return read;
    // The enumerators run from 1 to 4 without gaps, so 0 and 5 are both Broken. A new one needs
    // this bound moved.
    if (header.kind < static_cast<std::uint32_t>(DrawerAsk::Measure) ||
        header.kind > static_cast<std::uint32_t>(DrawerAsk::SendPixels))
        return DrawerRead::Broken;
    // Without this the subtraction below would wrap around and substr would throw.
    if (header.passwordBytes > text.size()) return DrawerRead::Broken;
    request->ask = static_cast<DrawerAsk>(header.kind);
    request->index = header.index;
    request->dpi = header.dpi;
    // The password is copied off the end before the text is shortened to the path.
    request->password = text.substr(text.size() - header.passwordBytes);
    text.resize(text.size() - header.passwordBytes);
    request->path = std::move(text);
    return DrawerRead::Done;
}

DrawerRead ReadDrawerMessage(int channel, DrawerReply* reply, std::chrono::steady_clock::time_point deadline) {
    Header header;
    std::string text;
    const DrawerRead read = Read(channel, &header, &text, deadline);
    if (read != DrawerRead::Done) return read;
    // The failure is checked along with the kind, since both are cast to enums below.
    if (header.kind < static_cast<std::uint32_t>(DrawerAnswer::Measured) ||
        header.kind > static_cast<std::uint32_t>(DrawerAnswer::Refused) ||
        header.failure > static_cast<std::uint32_t>(page::kLastFailure))
        return DrawerRead::Broken;
    reply->answer = static_cast<DrawerAnswer>(header.kind);
    reply->points = PagePoints{header.widthPoints, header.heightPoints};
    reply->width = header.width;
    reply->height = header.height;
    reply->pixelsAddress = header.address;
    reply->bytesPerRow = header.rowBytes;
    reply->failure = static_cast<page::Failure>(header.failure);
    reply->message = std::move(text);
    return DrawerRead::Done;
}

}  // namespace blankpage::decode
