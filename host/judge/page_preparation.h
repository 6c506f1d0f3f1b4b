// --prepare in the batch: each page's cleaned copy for the module to judge,
// and for the showthrough step the pairing of duplex pages.
//
//   PagePreparation           what preparing one page did, for its JSON record
//   PagePreparer::Prepare     the copy to judge, or null to judge the page itself
//   PagePreparer::WantsFront  whether a judged page is a front side to keep for its back
//   PagePreparer::KeepFront   keep that front until its back is prepared
//   PagePreparer::Forget      drop the front kept (its back will not come)
//
// Pairing (duplex order): in a file of more than one page, an even page N
// is the back side of the sheet whose front is page N - 1 of the same file,
// judged just before it in the same run; with --duplex the sheets are
// counted over the pages of all the inputs in order (SheetOf), so a back
// may be the next file's page. The front's own record (as it was
// scanned, not its prepared copy) is kept from its judging until its back
// is prepared: one page's record at a time, held beside the decoders'
// --max-memory budget. The last page of a file with an odd page count and
// the page of a one-page file have no other side (with --duplex: the last
// page of an odd count of the run's pages).
#pragma once

#include "host/judge/script_host.h"
#include "host/page/scan_page.h"
#include "host/prepare/prepare_page.h"

#include <cstdint>
#include <string>

namespace blankpage::judge {

struct PagePreparation {
    prepare::PrepareReport report;  // the library's report; the showthrough note says why no front was used
    double milliseconds = 0;        // the time PreparePage took
    std::uint32_t frontPage = 0;    // the page whose show-through was subtracted from this one; 0: none
    std::string frontFile;          // its file when that is another input (--duplex); "": the page's own
};

class PagePreparer {
public:
    // steps: the steps of --prepare (Any() true); duplex: --duplex, the
    // sides counted over all the inputs (PageFacts::back and sheet say which).
    PagePreparer(const prepare::PrepareSteps& steps, bool duplex) : steps_(steps), duplex_(duplex) {}

    // Prepares page, the record of facts' page, and returns its cleaned copy
    // (gray, from AllocBuffer, for the module to own), or null when the page
    // itself is to be judged (nothing changed, or it could not be prepared:
    // result->report.error says why). page is not changed. A back side is
    // prepared with its kept front, which is dropped afterwards.
    page::PageRecord Prepare(const PageFacts& facts, const BitmapData& page, PagePreparation* result);
    // Whether the page of facts is the front of a sheet whose back follows:
    // showthrough asked for, a front that is not its file's last page (with
    // --duplex any front: the run's last is forgotten with the run).
    bool WantsFront(const PageFacts& facts) const;
    // Keeps record (the front's own, as scanned) for the back after it;
    // null record: the back is told that the front's image was gone.
    void KeepFront(const PageFacts& facts, page::PageRecord record);
    void Forget();

private:
    prepare::PrepareSteps steps_;
    bool duplex_ = false;
    std::string frontFile_;
    std::uint32_t frontNumber_ = 0;  // 0: no front is kept
    std::uint64_t frontSheet_ = 0;
    page::PageRecord front_;  // null with frontNumber_ set: the script deleted its image
};

}  // namespace blankpage::judge
