// The module's native analysis entries, for hosts that show how a page was
// judged (the reference host's evidence, --explain, --report). Plain C,
// exported beside register_in_engine; compiles alone as C99 and as C++.
//
//   kto_analyze_page         judge an 8-bit gray page, reporting the grid and each tile
//                            judged up to the first that is not blank
//   kto_analyze_page_tiles   the same scan, to the verdict or over every tile, with a
//                            visitor that may end the reports
//   kto_lend_gray_page       lend IsBlankPage the gray copy of a record a host analysed,
//                            so the command neither converts nor scans it again
//
// The verdict is the one IsBlankPage reaches on the same gray pixels: all
// run the same tile scan. These entries send no message and do not probe
// the cancellation event.
#pragma once

#include "platform/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The tile grid of a page: tiles start at margin + k * tileWidth across and
// margin + k * tileHeight down, columns by rows of them; the last ones are cut
// at the image's edge on a page without margin. Sizes in pixels. An A4 page at
// 300 dpi (2480 x 3508) has margin 75, tiles of 68 x 71, 35 columns, 48 rows.
struct KtoTileGrid {
    int32_t margin;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t columns;
    int32_t rows;
};

// One judged tile. threshold is -1, dark and bright 0, when the mode alone
// decided (a mode below 160).
struct KtoTileReport {
    int32_t x, y;           // first column and row
    int32_t width, height;  // pixels
    int32_t mode;           // most frequent gray level, 0..255
    int32_t threshold;      // highest level counted as dark, or -1
    uint32_t dark;          // pixels at or below threshold
    uint32_t bright;        // pixels above threshold
    int32_t blank;          // 1 blank, 0 not blank
};

// Receives each judged tile in scan order; the last one received decided the
// verdict when it is not blank.
typedef void (*KtoTileCallback)(const struct KtoTileReport* tile, void* context);

// The structures under their plain names in C too.
typedef struct KtoTileGrid KtoTileGrid;
typedef struct KtoTileReport KtoTileReport;

// Judges the gray page of height rows of stride bytes at pixels (one byte per
// pixel, 0 black .. 255 white), resolution in dots per inch.
//   grid     when not null, receives the page's tile grid
//   onTile   when not null, called for each tile judged, with context
// Returns 1 when the page is blank, 0 when it is not, -1 when the arguments
// cannot describe a readable page (negative sizes, stride below width, no
// pixels for a page with pixels); on -1 nothing is called or written.
KTO_EXPORT int32_t kto_analyze_page(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                    int32_t resolution, struct KtoTileGrid* grid, KtoTileCallback onTile,
                                    void* context);

// The type of kto_analyze_page, for hosts that look it up at run time.
typedef int32_t (*KtoAnalyzePageFunction)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, struct KtoTileGrid*,
                                          KtoTileCallback, void*);

// How far kto_analyze_page_tiles scans.
#define KTO_SCAN_TO_VERDICT 0  // up to the first tile that is not blank, as the detector
#define KTO_SCAN_ALL_TILES 1   // every tile of the grid, past the deciding one too

// Receives each judged tile in scan order; returns 0 for the next one, any
// other value when no more tiles are wanted.
typedef int32_t (*KtoTileVisitor)(const struct KtoTileReport* tile, void* context);

// Judges the gray page as kto_analyze_page does and reports its tiles:
//   scan     KTO_SCAN_TO_VERDICT: the tiles the detector judges (those of
//            kto_analyze_page); KTO_SCAN_ALL_TILES: every tile of the grid in
//            scan order, the ones after the deciding tile judged by the same
//            rule. Each reported tile is the one the detector's scan would
//            report at its place.
//   grid     when not null, receives the page's tile grid
//   onTile   when not null, called for each tile with context until it
//            returns nonzero; the verdict is reached all the same (the scan
//            goes on to the deciding tile without reporting)
// Returns 1 when the page is blank, 0 when it is not (the detector's
// verdict, whatever was reported), -1 when the arguments cannot describe a
// readable page or scan is neither value; on -1 nothing is called or
// written.
KTO_EXPORT int32_t kto_analyze_page_tiles(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                          int32_t resolution, int32_t scan, struct KtoTileGrid* grid,
                                          KtoTileVisitor onTile, void* context);

// The type of kto_analyze_page_tiles, for hosts that look it up at run time.
typedef int32_t (*KtoAnalyzePageTilesFunction)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                               struct KtoTileGrid*, KtoTileVisitor, void*);

// Lends IsBlankPage, on the calling thread, the gray page a host made of
// record (a record's address, as an LBitmapData handle holds it) and judges
// before the engine's script runs: pixels, width, height and stride
// describe it (for a gray record, the record's own pixels). Until the next
// call on this thread, IsBlankPage given a handle holding record judges
// these pixels, at the record's resolution, instead of converting the
// record again; and a page whose pixels, sizes and resolution are those of
// a kto_analyze_page or kto_analyze_page_tiles call made on this thread
// since the lend takes that call's verdict instead of being scanned again.
// The messages and the verdict are those the command gives without the
// lend. The caller keeps the pixels alive and unchanged, and the record
// alive, until it lends again; a null record (or pixels that cannot
// describe a page) ends the lend.
KTO_EXPORT void kto_lend_gray_page(const void* record, const uint8_t* pixels, int32_t width, int32_t height,
                                   int32_t stride);

// The type of kto_lend_gray_page, for hosts that look it up at run time.
typedef void (*KtoLendGrayPageFunction)(const void*, const uint8_t*, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}  // extern "C"
#endif
