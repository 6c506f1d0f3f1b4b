// The exit status of blankpage, chosen in one place: from the run's outcome
// (ok when every page was judged, else the failure that ended it or that
// its books found), by a table of the kinds of failure.
//
//   ExitStatusOf   the exit status of an outcome
//
// Today's statuses: 0 every page judged; 1 a page or file could not be
// read, an output or the results could not be written, or memory ran out;
// 2 a usage or set-up error; 130 cancelled.
#pragma once

#include "host/page/status.h"

namespace blankpage::cli {

// 0 for an ok outcome; else the table's status for its kind.
int ExitStatusOf(const page::Status& outcome);

}  // namespace blankpage::cli
