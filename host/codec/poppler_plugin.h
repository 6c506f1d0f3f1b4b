// The interface of the Poppler plug-in (libkto_host_poppler.so): the PDF
// reader's rendered path draws through it, and blankpage loads it, with
// Poppler and the libraries Poppler needs, only when a page must be
// rendered. A run that renders nothing never loads Poppler.
//
//   PopplerDocument       one PDF file as Poppler sees it: its pages, one drawn at a time
//   PopplerPluginApi      what the plug-in exports (kto_poppler_plugin_api)
//
// The host loads it with LoadPopplerPlugin (poppler_adapter.h).
//
// Both sides are built together from this source with the same compiler and
// C++ runtime, so the interface passes C++ objects. Every call into it is
// made inside a PopplerCall (poppler_adapter.h), which holds the process-wide
// mutex Poppler needs and routes its messages.
#pragma once

#include <cstdint>
#include <string>

namespace blankpage::codec {

class PopplerDocument {
public:
    virtual ~PopplerDocument() = default;
    virtual int Pages() = 0;
    // Makes page index (0-based) the current one; its crop box in points,
    // sides swapped for a page turned a quarter; false when it cannot be read.
    virtual bool LoadPage(int index, double* widthPoints, double* heightPoints) = 0;
    virtual void DropPage() = 0;
    // Draws the current page in 8-bit gray at dpi on white (antialiased) and
    // drops the page; false when Poppler gives no gray image.
    virtual bool Draw(std::uint32_t dpi) = 0;
    // The drawn image: width and height in pixels, bytes between rows, pixels.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int BytesPerRow() const = 0;
    virtual const char* Pixels() const = 0;
    virtual void DropImage() = 0;
};

// Poppler's messages go to sink(message, context) from the call that made
// them; the sink is Poppler's process-wide error callback, set once by
// PopplerCall.
using PopplerMessageSink = void (*)(const std::string& message, void* context);

struct PopplerPluginApi {
    std::uint32_t version;  // kPopplerPluginVersion
    // The document at path, opened with password (the owner or user
    // password; "" the empty one), or null when Poppler cannot open it or it
    // stays locked.
    PopplerDocument* (*open)(const std::string& path, const std::string& password);
    void (*setMessageSink)(PopplerMessageSink sink, void* context);
};

constexpr std::uint32_t kPopplerPluginVersion = 2;

extern "C" {
// The plug-in's one export.
const PopplerPluginApi* kto_poppler_plugin_api();
}

}  // namespace blankpage::codec
