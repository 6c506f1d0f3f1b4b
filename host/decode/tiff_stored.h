// A TIFF page's data as stored, for a TIFF output that copies it
// (page::StoredTiffPage): whether the current directory's page can be
// copied, what its strips or tiles take, and reading them.
//
//   CanCopyStored      the page's compression is copied, and its data means the same in the output's byte order
//   StoredDataBytes    the bytes its strips or tiles (and tables, profile) take, no more than the file holds
//   ReadStoredPage     its tags and its strips or tiles, one at a time, byte for byte
#pragma once

#include "host/decode/tiff_layout.h"
#include "host/page/stored_tiff_page.h"

#include <tiffio.h>

#include <cstdint>

namespace blankpage::decode {

// True when the current directory's page is one a TIFF output copies as it
// came: its compression is one of CopiesStoredTiff's, and samples wider than
// 8 bits are stored in this machine's byte order (the output's: its decoded
// data would mean other values in a file of the other order).
bool CanCopyStored(TIFF* tif, const PageFields& page);

// What ReadStoredPage keeps of the current directory's page: the bytes its
// strips or tiles hold (each as much of it as lies inside the file), its
// JPEG tables and its ICC profile.
std::uint64_t StoredDataBytes(TIFF* tif);

// Reads the current directory's tags and its strips or tiles, raw, into
// *stored. resolution: the record's (used when the file gives none or
// --dpi overrides it: overridden true). False when a strip or tile cannot
// be read whole (the page is then encoded again instead).
bool ReadStoredPage(TIFF* tif, std::uint32_t resolution, bool overridden, page::StoredTiffPage* stored);

}  // namespace blankpage::decode
