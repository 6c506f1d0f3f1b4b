// One page as the judging left it, for the run's books: its result line,
// verdict and evidence, the page encoded for the output files it goes to,
// and what its pictures are drawn from (or, from a worker process, the
// pictures drawn). Made where the page was judged (the engine's thread of
// a run in one process, or a worker process) and taken by the books in
// input order; between processes it travels as CBOR (nlohmann-json).
//
//   JudgedPage               everything the books need of one page
//   EncodeJudgedPage / DecodeJudgedPage   the CBOR form, for the worker processes
#pragma once

#include "host/encode/output_file.h"
#include "host/encode/page_output.h"
#include "host/judge/page_evidence.h"
#include "host/judge/picture_work.h"
#include "host/page/page_identity.h"
#include "host/page/scan_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::judge {

struct JudgedPage {
    enum class Kind {
        FileError,  // the file cannot be read (number 0)
        PageError,  // the page cannot be read, or its judging failed
        Judged,
        Dropped,  // stopped by a request to cancel: not reported
    };
    Kind kind = Kind::Dropped;
    page::PageId id;  // which page (number 0: FileError)
    // Lines for standard error made while the page was judged (the
    // script's log lines, a page that could not be prepared), in order,
    // written before its result.
    std::vector<std::string> notes;

    // FileError and PageError: why (data, reported by the books).
    page::Status status;
    bool fileUnusable = false;  // PageError: the file's later pages cannot be reached

    // Judged pages.
    bool blank = false;
    bool analysed = false;      // the module's evidence is known
    EvidenceFacts evidence;     // with analysed; as made otherwise
    std::string line;           // the result line, text or JSON
    std::string explainedLine;  // --explain OUT.png: the line when this page is the one explained
    bool recordGone = false;    // the engine script deleted the page's image
    // Left out of --remove-blank: the subtypes of its annotations that go
    // with it (PageResult::annotations: notes, attachments, stamps...).
    std::vector<std::string> removedAnnotations;
    std::uint32_t grayWidth = 0, grayHeight = 0;  // of the gray pixels pictures are drawn from; 0: none

    // Outputs: the page encoded for each format its outputs have.
    encode::OutputPageData forTiff, forPdf;

    // --explain: why the page could not be explained (ok when it was, or was not asked).
    page::Status explainStatus;
    // --explain OUT.png, when this page may be the one explained: what to
    // draw, drawn right after judging (render::DrawJudgedPictures) into the
    // picture's PNG bytes.
    std::unique_ptr<PictureWork> onePictureWork;  // never leaves its process
    std::string onePicture;
    // --explain DIR and --report: what to draw (in a run of one process,
    // left to the books' background jobs) or what was drawn (in a worker).
    bool explainsInFolder = false;             // a picture in the --explain folder
    bool wantsPictures = false;                // explanation or thumbnail asked
    std::unique_ptr<PictureWork> pictureWork;  // to draw; never leaves its process
    bool picturesDrawn = false;
    PicturePngs pictures;  // drawn, with picturesDrawn
};

// The CBOR bytes of page (the works to draw are left out). Of its identity only
// the task and the number go: the run knows its own pages.
std::string EncodeJudgedPage(const JudgedPage& page);
// page from EncodeJudgedPage's bytes; an Input failure ("a page's result
// could not be read: ...") when they are not such bytes. page->id has its
// task and number, and no file: the receiver sets the identity of the task
// from its own list.
page::Status DecodeJudgedPage(const std::string& bytes, JudgedPage* page);

}  // namespace blankpage::judge
