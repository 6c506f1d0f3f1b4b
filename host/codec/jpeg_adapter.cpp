// The libjpeg adapter: the one error manager of the host's decoders, its
// warnings judged by the rule of the decode, each libjpeg call under its own
// setjmp, and libjpeg's memory for the budget.
#include "host/codec/jpeg_adapter.h"

#include "host/codec/decoder_warnings.h"
#include "host/page/memory_budget.h"

#include <jerror.h>
#include <setjmp.h>

namespace blankpage::codec {

// What libjpeg's callbacks reach through client_data. Only plain data: the
// jumps back into the steps skip no destructor.
struct JpegDecoder::State {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    jmp_buf onError{};
    JpegMessages* messages = nullptr;
    JpegWarningRule rule = JpegWarningRule::None;
    int mostScans = 0;
    bool created = false;
    bool failed = false;      // libjpeg raised an error: no step goes on
    bool headerRead = false;  // jpeg_read_header has returned: what follows is image data
    bool tooManyScans = false;

    bool Usable() const { return created && !failed; }
};

namespace {

JpegDecoder::State* StateOf(j_common_ptr info) { return static_cast<JpegDecoder::State*>(info->client_data); }

// Keeps the current message, unless one is kept already.
void Keep(JpegDecoder::State* state, j_common_ptr info, bool warning) {
    JpegMessages& messages = *state->messages;
    if (!messages.text.empty()) return;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    messages.text = text;
    messages.code = info->err->msg_code;
    messages.warning = warning;
}

[[noreturn]] void Stop(JpegDecoder::State* state) {
    state->failed = true;
    longjmp(state->onError, 1);
}

[[noreturn]] void OnError(j_common_ptr info) {
    JpegDecoder::State* state = StateOf(info);
    Keep(state, info, false);
    Stop(state);
}

bool LosesPixels(const JpegDecoder::State& state, int code) {
    switch (state.rule) {
        case JpegWarningRule::None: return false;
        case JpegWarningRule::JpegFile: return JpegWarningLosesPixels(code, state.headerRead);
        case JpegWarningRule::PdfData: return PdfJpegWarningLosesPixels(code);
    }
    return false;
}

// Trace messages (level 0 and up) are dropped; warnings are counted, as
// libjpeg's own handler counts them, and those the rule finds losing pixels
// end the decode.
void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    ++info->err->num_warnings;
    JpegDecoder::State* state = StateOf(info);
    if (!LosesPixels(*state, info->err->msg_code)) return;
    Keep(state, info, true);
    Stop(state);
}

void OnProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    JpegDecoder::State* state = StateOf(info);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= state->mostScans) return;
    state->tooManyScans = true;
    Stop(state);
}

}  // namespace

JpegDecoder::JpegDecoder(JpegMessages& messages, JpegWarningRule rule, int mostScans)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.messages = &messages;
    state.rule = rule;
    state.mostScans = mostScans;
    state.decoder.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = OnError;
    state.errors.emit_message = OnMessage;
    state.decoder.client_data = &state;
    if (setjmp(state_->onError) != 0) return;
    jpeg_create_decompress(&state_->decoder);  // keeps err and client_data, clears the rest
    state_->created = true;
    if (mostScans > 0) {
        state_->progress.progress_monitor = OnProgress;
        state_->decoder.progress = &state_->progress;
    }
}

JpegDecoder::~JpegDecoder() {
    if (state_->created) jpeg_destroy_decompress(&state_->decoder);
}

bool JpegDecoder::ReadFrom(const std::string& bytes) {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_mem_src(&state_->decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    return true;
}

bool JpegDecoder::ReadFrom(std::FILE* file) {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_stdio_src(&state_->decoder, file);
    return true;
}

bool JpegDecoder::ReadHeader() {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_read_header(&state_->decoder, TRUE);
    state_->headerRead = true;
    return true;
}

bool JpegDecoder::Start() {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_start_decompress(&state_->decoder);
    return true;
}

bool JpegDecoder::ReadRow(JSAMPROW row) {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_read_scanlines(&state_->decoder, &row, 1);
    return true;
}

bool JpegDecoder::Finish() {
    if (!state_->Usable()) return false;
    if (setjmp(state_->onError) != 0) return false;
    jpeg_finish_decompress(&state_->decoder);
    return true;
}

jpeg_decompress_struct& JpegDecoder::Decompressor() { return state_->decoder; }
const jpeg_decompress_struct& JpegDecoder::Decompressor() const { return state_->decoder; }
bool JpegDecoder::TooManyScans() const { return state_->tooManyScans; }

std::uint64_t LibjpegDecodeBytes(const jpeg_decompress_struct& decoder) {
    std::uint64_t bytes = std::uint64_t{1} << 20;
    const std::uint64_t rowSamples =
        page::MultiplyBytes(decoder.image_width, static_cast<std::uint64_t>(decoder.num_components));
    bytes = page::AddBytes(bytes, page::MultiplyBytes(rowSamples, 64));
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&decoder))) return bytes;
    auto roundUp = [](std::uint64_t value, std::uint64_t step) {
        return step == 0 ? value : (value + step - 1) / step * step;
    };
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info& component = decoder.comp_info[c];
        const std::uint64_t blocks = page::MultiplyBytes(roundUp(component.width_in_blocks, component.h_samp_factor),
                                                         roundUp(component.height_in_blocks, component.v_samp_factor));
        bytes = page::AddBytes(bytes, page::MultiplyBytes(blocks, sizeof(JBLOCK)));
    }
    return bytes;
}

}  // namespace blankpage::codec
