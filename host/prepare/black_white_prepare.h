// Preparation of a black-and-white page told from its packed rows, without
// the gray copy PreparePage reads first: 1-bit scans without punch holes,
// whose paper is white, need at most their borders and margin bands painted.
//
//   PrepareBlackWhitePage   PreparePage's copy and report for such a page, or false
#pragma once

#include "host/prepare/prepare_page.h"

namespace blankpage::prepare {

// For a black-and-white page (format 6) and steps among holes, borders,
// margins and paper, on which no punch hole is found: true, with *copy and
// *report as PreparePage gives them (null when no step changes a pixel;
// else the page made gray with its borders and margin bands painted white),
// the same paper estimate, steps run, notes, pixels and regions. False, with
// *report and *copy untouched, for any other page or steps, when a hole is
// found, or when memory is short: PreparePage then does the whole work on
// the gray copy.
bool PrepareBlackWhitePage(const BitmapData& page, const PrepareSteps& steps, PrepareReport* report, RecordPtr* copy);

}  // namespace blankpage::prepare
