// Poppler's adapter, the host's side: the plug-in loaded, every call serialised, its messages to the caller's sink.
//
//   LoadPopplerPlugin   finds and loads the plug-in (poppler_plugin.h) once per process
//   PopplerMessages     what Poppler said during the calls it was the sink of
//   PopplerCall         a scope of calls into the plug-in: holds the lock, sends Poppler's messages to a sink
//
// Poppler keeps process-wide state that it builds lazily without a lock
// (its colour-management profiles, its error callback), so every call into
// the plug-in, from any thread, is made inside a PopplerCall, which holds
// one process-wide mutex: renderings run one at a time. Poppler's error
// callback is process-wide too: the first PopplerCall installs one
// forwarding callback, which hands each message to the sink of the
// PopplerCall of its thread (Poppler calls back on the thread that called
// it), or drops it outside any.
#pragma once

#include "host/codec/poppler_plugin.h"
#include "host/page/status.h"

#include <mutex>
#include <string>
#include <vector>

namespace blankpage::codec {

// The plug-in's API, loaded on the first call (beside blankpage, in the
// installed library folder, or in the build tree), or an Input failure
// ("cannot load the PDF renderer (...): <the loader's words>": the page
// cannot be drawn) when it cannot be loaded. Thread-safe; the plug-in
// stays loaded.
page::Result<const PopplerPluginApi*> LoadPopplerPlugin();

class PopplerMessages {
public:
    static constexpr std::size_t kMostKept = 32;

    // Keeps message, unless kMostKept are kept already.
    void Add(const std::string& message);
    // ": " and the first message, or "" when Poppler said nothing.
    std::string First() const;
    // The first message that means damage (decoder_warnings.h), or "".
    std::string Damage() const;

private:
    std::vector<std::string> messages_;
};

class PopplerCall {
public:
    // api: the loaded plug-in. Waits for the lock; Poppler's messages on
    // this thread go to sink (which outlives the call) until the call ends.
    PopplerCall(const PopplerPluginApi& api, PopplerMessages& sink);
    ~PopplerCall();
    PopplerCall(const PopplerCall&) = delete;
    PopplerCall& operator=(const PopplerCall&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace blankpage::codec
