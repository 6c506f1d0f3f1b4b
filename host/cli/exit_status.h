// The exit status of blankpage, chosen in one place: from the run's outcome
// (ok when every page was judged and every output written, else the
// failures that ended it or that its books found), by a table of the kinds
// of failure and an order among the statuses when several apply.
//
//   ExitStatusOf   the exit status of an outcome
//
// The statuses: 0 every page judged and every output written (with
// --status: and every page blank); 1 data: some file or page could not be
// read (recorded; retrying fails again); 2 usage or set-up error; 3 nothing
// to write: an output would hold no page and is not written; 4 an output
// exists and --force was not given (nothing read or written); 5 --status:
// some page has content; 6 the --resume log is held by another run (after
// --lock-timeout); 7 temporary failure: the input list could not be read,
// or the results or an output could not be written; 130 cancelled. When
// several apply, the first of 2, 130, 7, 6, 4, 1, 3, 5 wins.
#pragma once

#include "host/page/status.h"

namespace blankpage::cli {

// 0 for an ok outcome; else the status of the kinds it carries
// (page::Status::Kinds) that comes first in the order of precedence.
int ExitStatusOf(const page::Status& outcome);

}  // namespace blankpage::cli
