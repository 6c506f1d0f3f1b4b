// DecodeJbig2: jbig2dec on an embedded stream with optional globals, under
// a memory ceiling, its messages to the decode's own sink.
#include "host/codec/jbig2_adapter.h"

#include "host/codec/decoder_warnings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// Last: jbig2.h defines the keyword inline away when it is not a macro,
// which breaks every header after it; the definition is undone at once.
#include <jbig2.h>

namespace blankpage::codec {

#undef inline

namespace {

// jbig2dec's allocations, each with its size in front, under a ceiling, so
// that a page information segment claiming a huge page cannot take memory.
struct Jbig2Memory {
    Jbig2Allocator callbacks;  // first: the allocator is found from its callbacks
    std::uint64_t used;
    std::uint64_t ceiling;

    static Jbig2Memory* Of(Jbig2Allocator* a) { return reinterpret_cast<Jbig2Memory*>(a); }
    static constexpr std::size_t kHeader = 16;

    static void* Alloc(Jbig2Allocator* a, std::size_t size) {
        Jbig2Memory* m = Of(a);
        if (size > m->ceiling - std::min(m->used, m->ceiling)) return nullptr;
        auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (block == nullptr) return nullptr;
        std::memcpy(block, &size, sizeof size);
        m->used += size;
        return block + kHeader;
    }
    static void Free(Jbig2Allocator* a, void* p) {
        if (p == nullptr) return;
        auto* block = static_cast<unsigned char*>(p) - kHeader;
        std::size_t size;
        std::memcpy(&size, block, sizeof size);
        Of(a)->used -= size;
        std::free(block);
    }
    static void* Realloc(Jbig2Allocator* a, void* p, std::size_t size) {
        if (p == nullptr) return Alloc(a, size);
        auto* block = static_cast<unsigned char*>(p) - kHeader;
        std::size_t old;
        std::memcpy(&old, block, sizeof old);
        void* fresh = Alloc(a, size);
        if (fresh == nullptr) return nullptr;
        std::memcpy(fresh, p, std::min(old, size));
        Free(a, p);
        return fresh;
    }
};
static_assert(std::is_standard_layout<Jbig2Memory>::value, "the allocator is found from its callbacks");

// The sink of one decode: jbig2dec's first message that means a damaged
// page (decoder_warnings.h), from the contexts made with it as user data.
struct Jbig2Messages {
    std::string errors;
    static void OnMessage(void* self, const char* message, Jbig2Severity severity, std::uint32_t) {
        auto* m = static_cast<Jbig2Messages*>(self);
        if (Jbig2MessageLosesPixels(severity) && m->errors.empty()) m->errors = message != nullptr ? message : "?";
    }
};

// jbig2dec decodes the segments that are whole and drops, silently, one the
// data ends inside; the segment headers are walked here to tell that apart.
// True when every segment's data lies within the stream (or a segment of
// unknown length, which only the last may be, runs to its end).
bool SegmentsAreWhole(const std::string& data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t size = data.size();
    auto read32 = [&](std::size_t at) {
        return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
    };
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 6) return false;
        const std::uint32_t number = read32(at);
        const bool longPage = (p[at + 4] & 0x40) != 0;
        std::size_t cursor = at + 5;
        std::uint64_t referred = p[cursor] >> 5;
        std::size_t referredBytes = 1;
        if (referred == 7) {
            if (size - cursor < 4) return false;
            referred = read32(cursor) & 0x1FFFFFFF;
            referredBytes = 4 + (referred + 8) / 8;
        }
        cursor += referredBytes;
        const std::uint64_t numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        const std::uint64_t rest = referred * numberBytes + (longPage ? 4 : 1) + 4;
        if (cursor > size || size - cursor < rest) return false;
        cursor += static_cast<std::size_t>(rest);
        const std::uint32_t length = read32(cursor - 4);
        if (length == 0xFFFFFFFF) return true;  // runs to the end of the stream
        if (size - cursor < length) return false;
        at = cursor + length;
    }
    return true;
}

}  // namespace

std::uint64_t Jbig2CeilingBytes(std::uint32_t width, std::uint32_t height) {
    // The page, the region being decoded and the symbols: a few pages'
    // worth, and room for the symbol dictionaries of a page of text.
    return (std::uint64_t{16} << 20) + 4 * ((std::uint64_t{width} + 7) / 8) * height;
}

page::Result<CodecOutcome> DecodeJbig2(const std::string& data, const std::string& globals, std::uint32_t width,
                                       std::uint32_t height, const PrepareRows& prepare) {
    page::Result<RowTarget*> prepared = prepare(1, Jbig2CeilingBytes(width, height));
    if (!prepared.ok()) return std::move(prepared).status();
    RowTarget* target = prepared.value();
    const auto damaged = [](std::string what) { return page::Status(page::Failure::Input, std::move(what)); };
    Jbig2Memory memory{Jbig2Allocator{Jbig2Memory::Alloc, Jbig2Memory::Free, Jbig2Memory::Realloc}, 0,
                       Jbig2CeilingBytes(width, height)};
    Jbig2Messages messages;
    Jbig2GlobalCtx* globalContext = nullptr;
    if (!globals.empty()) {
        Jbig2Ctx* reader =
            jbig2_ctx_new(&memory.callbacks, JBIG2_OPTIONS_EMBEDDED, nullptr, Jbig2Messages::OnMessage, &messages);
        if (reader == nullptr) return CodecOutOfMemory();
        jbig2_data_in(reader, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
        globalContext = jbig2_make_global_ctx(reader);
        if (!messages.errors.empty()) {
            jbig2_global_ctx_free(globalContext);
            return damaged("the JBIG2 globals are damaged: " + messages.errors);
        }
    }
    if (!SegmentsAreWhole(data)) {
        jbig2_global_ctx_free(globalContext);
        return damaged("the JBIG2 data is damaged: it ends inside a segment");
    }
    Jbig2Ctx* context =
        jbig2_ctx_new(&memory.callbacks, JBIG2_OPTIONS_EMBEDDED, globalContext, Jbig2Messages::OnMessage, &messages);
    if (context == nullptr) {
        jbig2_global_ctx_free(globalContext);
        return CodecOutOfMemory();
    }
    jbig2_data_in(context, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jbig2_complete_page(context);
    Jbig2Image* page = messages.errors.empty() ? jbig2_page_out(context) : nullptr;
    page::Status failure;
    if (page == nullptr) {
        failure = damaged("the JBIG2 data is damaged: " +
                          (messages.errors.empty() ? std::string("it holds no page") : messages.errors));
    } else if (page->width < width || page->height < height) {
        failure = damaged("the JBIG2 page is " + std::to_string(page->width) + " x " + std::to_string(page->height) +
                          " pixels, the image " + std::to_string(width) + " x " + std::to_string(height));
    } else {
        // jbig2dec gives 1 for black; the filter gives 0 for black.
        const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* out = target->Row(y);
            const std::uint8_t* in = page->data + std::size_t{page->stride} * y;
            for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
            target->RowDone(y);
        }
    }
    if (page != nullptr) jbig2_release_page(context, page);
    jbig2_ctx_free(context);
    jbig2_global_ctx_free(globalContext);
    if (!failure.ok()) return failure;
    return CodecOutcome::Decoded;
}

}  // namespace blankpage::codec
