// The gray page a host lends IsBlankPage (kto_lend_gray_page): the gray
// pixels it made of a record and analysed, so that the command judges them
// instead of converting the record a second time, and takes the verdict of
// the host's scan of those very pixels instead of scanning them again.
//
//   LendGrayPage       start (or with a null record end) this thread's lend
//   LentGrayPageOf     the lent gray page of a record, or null
//   RememberLentScan   the verdict of a scan, kept when it ran on the lent pixels
//   LentVerdict        that verdict for a page of the same pixels, sizes and resolution
//
// The lend belongs to the calling thread, the one that runs the engine's
// scripts; nothing of it outlives the next lend.
#pragma once

#include "Enhancements/kto_BlankPage/blank_page_detector.h"

#include <cstdint>

// record: the record the pixels are the gray conversion of (or, for a gray
// record, its own pixels); pixels, width, height, stride: the gray page.
void LendGrayPage(const void* record, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                  std::int32_t stride);

// The lent gray page of record (resolution left 0: the record's counts), or
// null when record is not the lent one.
const GrayPage* LentGrayPageOf(const void* record);

// Keeps blank as the verdict on page when page is the lent gray page.
void RememberLentScan(const GrayPage& page, bool blank);

// True, with the verdict in *blank, when a scan of this page's pixels,
// sizes and resolution was remembered during the current lend.
bool LentVerdict(const GrayPage& page, bool* blank);
