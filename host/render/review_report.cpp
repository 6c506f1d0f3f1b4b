// ReportHtml (markup, style and script of the review page) and ReviewReport.
#include "host/render/review_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace blankpage::render {

namespace {

// text as valid UTF-8: every byte that starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
    // Works through the text one sequence at a time. A sequence that fails a check costs only its
    // first byte, and reading resumes at the next one, so the bytes C3 41 become U+FFFD followed
    // by "A" and no readable character after a bad byte is lost.
    std::string valid;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the sequence's length: E2 is 1110 0010, shifted
        // right by 4 it is 14, so three bytes. A continuation byte such as 80 matches no case and
        // gets 0, which marks it as no valid start.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        // The length is held against the text's end before the next loop reads ahead, so a
        // sequence cut off at the end is refused without reading past it.
        bool ok = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        if (ok && length > 1) {
            // No overlong forms, surrogates or values past U+10FFFF.
            std::uint32_t code = byte & (0xFF >> (length + 1));
            // Each continuation byte adds its low six bits. E2 82 AC starts with 2 from the first
            // byte, becomes 0x82 and then 0x20AC, the euro sign.
            for (std::size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            // Indexed by length, the smallest code that needs that many bytes; entries 0 and 1
            // only fill the places before 2. C0 AF decodes to 0x2F, which is below 0x80 and so
            // refused as an overlong "/".
            const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = code >= lowest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (ok) {
            valid.append(text, i, length);
            i += length;
        } else {
            // The three bytes are U+FFFD in UTF-8. Every refused byte gets one of its own: E2 82
            // at the end of the text gives two.
            valid += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return valid;
}

// Makes text fit for element content and for quoted attribute values alike. Each character is
// replaced in a single pass, so the "&" of an entity just written is not escaped again. Going byte
// by byte is enough: in valid UTF-8 the bytes of a longer sequence are all 80 or above and never
// equal one of the five characters.
std::string Escaped(const std::string& text) {
    std::string html;
    for (char c : ValidUtf8(text)) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\'': html += "&#39;"; break;
            default: html += c;
        }
    }
    return html;
}

// A fraction of the page as a CSS length: 0.125 gives "12.500%". The buffer's size is passed
// along, so an extreme value is cut short instead of running over.
std::string Percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", 100.0 * fraction);
    return text;
}

// The selectors rest on the classes and ids that PageFigure and ReportHtml write, so a name
// changed there must change here and in kScript too. Order matters: an uncertain page carries its
// verdict's class as well, and figure.uncertain wins over figure.blank and figure.content only
// because it comes later at equal weight. The relative position of .thumb is what the percentages
// of .box are measured against.
const char* const kStyle = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; background: #f4f4f2; }
header { position: sticky; top: 0; background: #fff; border-bottom: 1px solid #ccc; padding: 8px 16px; z-index: 1; }
h1 { font-size: 18px; margin: 0 0 4px; }
#counts, #shown { margin: 2px 0; }
#filters a { display: inline-block; margin: 4px 6px 0 0; padding: 3px 10px; border: 1px solid #888;
             border-radius: 12px; color: #222; text-decoration: none; }
#filters a[aria-current="true"] { background: #333; color: #fff; }
#pages { display: flex; flex-wrap: wrap; gap: 12px; padding: 16px; }
figure.page { margin: 0; width: 180px; background: #fff; border: 3px solid #999; border-radius: 4px; padding: 6px; }
figure.page[hidden] { display: none; }
figure.blank { border-color: #2e9e3e; }
figure.content { border-color: #777; }
figure.uncertain { border-color: #e08a00; border-style: dashed; }
figure.error { border-color: #c62828; }
.thumb { position: relative; display: block; margin: 0 auto; }
.thumb img { display: block; width: 100%; height: 100%; }
.box { position: absolute; border: 2px solid #dc0000; box-sizing: border-box; }
figure.blank .box { border-color: #005adc; }
figcaption { margin-top: 4px; font-size: 12px; overflow-wrap: anywhere; }
.verdict { font-weight: bold; text-transform: uppercase; }
figure.blank .verdict { color: #1f7a2b; }
figure.error .verdict { color: #c62828; }
.flag { font-weight: bold; color: #fff; background: #e08a00; border-radius: 3px; padding: 0 4px; }
.why { color: #555; }
#tools { margin: 4px 0 0; }
#tools button, .decide button { font: inherit; padding: 2px 10px; border: 1px solid #888; border-radius: 4px;
                                background: #fff; color: #222; cursor: pointer; }
.decide { display: flex; gap: 6px; margin-top: 4px; }
.decide button[aria-pressed="true"] { background: #333; color: #fff; }
.decide button[data-decide="remove"][aria-pressed="true"] { background: #c62828; border-color: #c62828; }
figure.changed { box-shadow: 0 0 0 3px #7b1fa2; }
.decision { font-size: 12px; color: #7b1fa2; font-weight: bold; }
)css";

// Shows the pages of the filter named in the fragment (#filter=NAME); the
// keep/remove buttons of each page, and the decisions saved as JSON Lines
// (a Blob downloaded through an <a download>, nothing sent anywhere).
const char* const kScript = R"js(
(function () {
  var pages = document.querySelectorAll('#pages > figure');
  var links = document.querySelectorAll('#filters a');
  var records = JSON.parse(document.getElementById('decisions-data').textContent);
  // Per page: 'keep' or 'remove' (null for a page that could not be read), and whether a person chose it.
  var decided = [], chosen = [];
  for (var k = 0; k < records.length; ++k) {
    decided.push(records[k] === null ? null : (records[k].blank ? 'remove' : 'keep'));
    chosen.push(false);
  }
  function changed(i) { return records[i] !== null && (decided[i] === 'remove') !== records[i].blank; }
  function show(i) {
    var page = pages[i], buttons = page.querySelectorAll('.decide button');
    for (var b = 0; b < buttons.length; ++b)
      buttons[b].setAttribute('aria-pressed', buttons[b].getAttribute('data-decide') === decided[i] ? 'true' : 'false');
    page.classList.toggle('changed', changed(i));
    var note = page.querySelector('.decision');
    if (note) note.textContent = changed(i) ? 'decided: ' + decided[i] : '';
  }
  function apply() {
    var found = /(?:^#|&)filter=(all|blank|uncertain|content|errors|changed)(?:&|$)/.exec(location.hash);
    var filter = found ? found[1] : 'all';
    var kind = filter === 'errors' ? 'error' : filter;
    var shown = 0, changes = 0;
    for (var i = 0; i < pages.length; ++i) {
      var show = filter === 'all' || (filter === 'changed' ? changed(i) : pages[i].classList.contains(kind));
      pages[i].hidden = !show;
      if (show) ++shown;
      if (changed(i)) ++changes;
    }
    document.getElementById('shown').textContent =
        'Showing ' + shown + ' of ' + pages.length + (pages.length === 1 ? ' page' : ' pages') +
        (filter === 'all' ? '' : ' (' + filter + ')');
    document.getElementById('changed-count').textContent = String(changes);
    for (var j = 0; j < links.length; ++j)
      links[j].setAttribute('aria-current', links[j].getAttribute('data-filter') === filter ? 'true' : 'false');
  }
  function decide(event) {
    var button = event.target.closest('.decide button');
    if (!button) return;
    var i = Number(button.closest('figure').getAttribute('data-index'));
    decided[i] = button.getAttribute('data-decide');
    chosen[i] = true;
    show(i);
    apply();
  }
  // One record per page that could be read: the verdict's record with the
  // decision as "blank"; a page a person chose is no longer uncertain.
  function save() {
    var lines = '';
    for (var i = 0; i < records.length; ++i) {
      if (records[i] === null) continue;
      var r = records[i], out = {};
      for (var key in r) if (Object.prototype.hasOwnProperty.call(r, key)) out[key] = r[key];
      out.blank = decided[i] === 'remove';
      out.uncertain = chosen[i] ? false : r.uncertain;
      out.judged_blank = r.blank;
      out.reviewed = chosen[i];
      lines += JSON.stringify(out) + '\n';
    }
    var url = URL.createObjectURL(new Blob([lines], {type: 'application/x-ndjson'}));
    var link = document.createElement('a');
    link.href = url;
    link.download = 'decisions.jsonl';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }
  document.getElementById('pages').addEventListener('click', decide);
  document.getElementById('save-decisions').addEventListener('click', save);
  for (var p = 0; p < pages.length; ++p) show(p);
  window.addEventListener('hashchange', apply);
  apply();
})();
)js";

// Only a count of exactly one takes the singular, so zero reads "0 errors".
std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The index ties the figure to its record: the script reads data-index and uses it for the array
// DecisionRecords writes, and it also pairs the figures with that array by their order. Both must
// therefore be made from the same pages in the same order, one entry each.
std::string PageFigure(const ReportPage& page, std::size_t index) {
    // The word serves three ends: the caption, the CSS class and the class the script filters by.
    // The script turns the filter name "errors" into "error" to match it.
    const char* verdict = page.kind == ReportPage::Kind::Blank     ? "blank"
                          : page.kind == ReportPage::Kind::Content ? "content"
                                                                   : "error";
    const judge::EvidenceFacts& evidence = page.evidence;
    const std::uint32_t number = page.id.number;
    // The element id counts from 1 and data-index from 0: the first page is page-1 with data-index
    // 0.
    std::string html = "<figure class=\"page " + std::string(verdict) + (evidence.uncertain ? " uncertain" : "") +
                       "\" id=\"page-" + std::to_string(index + 1) + "\" data-index=\"" + std::to_string(index) + "\">";
    // A page whose thumbnail was never set or was taken out by DropLinks keeps its caption and
    // buttons, but has no image and so no box either.
    if (!page.thumbnail.empty()) {
        // The size is fixed on the span and the image because images load lazily: the figure takes
        // its final height before its picture arrives, and the pages below do not jump while
        // scrolling.
        std::string thumb = "<span class=\"thumb\" style=\"width:" + std::to_string(page.thumbnailWidth) +
                            "px;height:" + std::to_string(page.thumbnailHeight) + "px\"><img src=\"" +
                            Escaped(page.thumbnail) + "\" width=\"" + std::to_string(page.thumbnailWidth) +
                            "\" height=\"" + std::to_string(page.thumbnailHeight) + "\" alt=\"page " +
                            std::to_string(number) + "\" loading=\"lazy\">";
        // The box is given in fractions of the page and drawn in percent of the thumbnail, so it
        // fits whatever size the thumbnail has: a boxLeft of 0.25 lies 40 pixels in on a thumbnail
        // 160 pixels wide.
        if (evidence.hasBox)
            thumb += "<span class=\"box\" title=\"the deciding tile\" style=\"left:" + Percent(evidence.boxLeft) +
                     ";top:" + Percent(evidence.boxTop) + ";width:" + Percent(evidence.boxWidth) +
                     ";height:" + Percent(evidence.boxHeight) + "\"></span>";
        thumb += "</span>";
        html += page.picture.empty()
                    ? thumb
                    : "<a href=\"" + Escaped(page.picture) + "\" title=\"the full explanation\">" + thumb + "</a>";
    }
    html += "<figcaption><span class=\"verdict\">" + std::string(verdict) + "</span>";
    if (evidence.uncertain) html += " <span class=\"flag\">uncertain</span>";
    // Number 0 stands for the whole file, so it is worded differently instead of shown as "page
    // 0".
    html += "<br><span class=\"where\">" + Escaped(page.id.Path()) +
            (number == 0 ? std::string(" (the whole file)") : " page " + std::to_string(number)) + "</span>";
    if (!evidence.why.empty()) html += "<br><span class=\"why\">" + Escaped(evidence.why) + "</span>";
    // A negative count means none is known and leaves the line out; zero is a real count and is
    // shown.
    if (evidence.contentTiles >= 0)
        html += "<br><span class=\"tiles\">content tiles " + std::to_string(evidence.contentTiles) + " of " +
                std::to_string(evidence.tiles) + "</span>";
    // The caption repeats the link around the thumbnail, so the explanation can still be reached
    // when there is no thumbnail.
    if (!page.picture.empty()) html += "<br><a href=\"" + Escaped(page.picture) + "\">explanation</a>";
    // An error page has no verdict to overrule and gets no buttons; the script allows for the
    // absent decision note. Both buttons start unpressed here, and the script presses the one that
    // matches the verdict when it loads.
    if (page.kind != ReportPage::Kind::Error)
        html += "<br><span class=\"decide\" role=\"group\" aria-label=\"decision\">"
                "<button type=\"button\" data-decide=\"keep\" aria-pressed=\"false\">keep</button>"
                "<button type=\"button\" data-decide=\"remove\" aria-pressed=\"false\">remove</button></span>"
                "<span class=\"decision\"></span>";
    html += "</figcaption></figure>\n";
    return html;
}

// The records the page's "Save decisions" writes, one per page in order
// (null for a page that could not be read): the fields of a --json record
// that --decisions reads, the verdict as "blank". As the text of a
// <script type="application/json">: ASCII only, and "<", ">" and "&" as
// \u escapes, so that no file name can close the element or start markup.
std::string DecisionRecords(const std::vector<ReportPage>& pages) {
    using Json = nlohmann::ordered_json;
    // The ordered JSON type keeps the fields in the order they are set below, and the script
    // copies them in that order into the saved lines.
    Json records = Json::array();
    for (const ReportPage& page : pages) {
        if (page.kind == ReportPage::Kind::Error) {
            // The null holds the page's place. Leaving the entry out would shift each later record
            // onto the wrong figure.
            records.push_back(nullptr);
            continue;
        }
        // The file's facts are dereferenced unchecked, so every page that is not an Error must
        // carry them in its id.
        const page::FileFacts& file = *page.id.file;
        Json record;
        record["file"] = file.path;
        // A JSON string cannot hold a path that is not valid UTF-8; dumping replaces the bad
        // bytes, and the name could no longer be told from others. For such a path the whole name
        // is added in hex as well, two digits a byte: E9 gives "e9".
        if (ValidUtf8(file.path) != file.path) {
            static const char kDigits[] = "0123456789abcdef";
            std::string hex;
            // The loop variable is unsigned so that the shift gives 0 to 15; a negative char would
            // index before the digits.
            for (unsigned char byte : file.path) {
                hex += kDigits[byte >> 4];
                hex += kDigits[byte & 15];
            }
            record["file_bytes"] = hex;
        }
        record["page"] = page.id.number;
        record["pages"] = file.pages;
        record["file_size"] = file.sizeBytes;
        // This is the verdict, not a decision. The script compares against it to find changed
        // pages, and on saving moves it to judged_blank and puts the decision in its place.
        record["blank"] = page.kind == ReportPage::Kind::Blank;
        record["uncertain"] = page.evidence.uncertain;
        record["file_sha256"] = file.Sha256();
        records.push_back(std::move(record));
    }
    // Indent -1 keeps everything on one line, and true escapes all that is not ASCII. The replace
    // handler matters for paths with invalid UTF-8, on which the library's default handler throws.
    const std::string dumped = records.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string text;
    text.reserve(dumped.size());
    for (char c : dumped) {
        switch (c) {
            case '<': text += "\\u003c"; break;
            case '>': text += "\\u003e"; break;
            case '&': text += "\\u0026"; break;
            default: text += c;
        }
    }
    return text;
}

}  // namespace

// Works on bytes, so a character of several bytes gives several escapes: "a b" becomes "a%20b" and
// é in UTF-8 "%C3%A9". A "%" in a name is itself escaped, to "%25", so the path must not be
// encoded already. A colon becomes "%3A", which keeps a name like "a:b" from being read as a URL
// scheme.
std::string UrlOfPath(const std::string& path) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string url;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kDigits[c >> 4];
            url += kDigits[c & 15];
        }
    }
    return url;
}

// Builds the page from top to bottom as one string. The counts and links are plain markup, filled
// in here, so they can be read before the script runs. An empty list is allowed and gives a page
// with zero counts and no figures.
std::string ReportHtml(const std::vector<ReportPage>& pages, const std::string& title) {
    std::size_t blank = 0, content = 0, uncertain = 0, errors = 0;
    for (const ReportPage& page : pages) {
        // Each comparison adds 0 or 1. Blank, content and errors add up to the number of pages;
        // uncertain is counted apart from the kind, so a page can be in it and in one of the
        // others too.
        blank += page.kind == ReportPage::Kind::Blank;
        content += page.kind == ReportPage::Kind::Content;
        errors += page.kind == ReportPage::Kind::Error;
        uncertain += page.evidence.uncertain;
    }
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       Escaped(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    html += "<header>\n<h1>" + Escaped(title) + "</h1>\n";
    html += "<p id=\"counts\"><span id=\"total\">" + Plural(pages.size(), "page", "pages") +
            "</span>: " + std::to_string(blank) + " blank, " + std::to_string(content) + " content, " +
            std::to_string(uncertain) + " uncertain, " + Plural(errors, "error", "errors") + "</p>\n";
    html += "<nav id=\"filters\">";
    // The names must be among those the script's pattern for the fragment accepts; it treats a
    // name it does not know as "all".
    const std::pair<const char*, std::size_t> filters[] = {
        {"all", pages.size()}, {"blank", blank}, {"uncertain", uncertain}, {"content", content}, {"errors", errors}};
    for (const auto& [name, count] : filters)
        html += "<a href=\"#filter=" + std::string(name) + "\" data-filter=\"" + name + "\">" + name + " (" +
                std::to_string(count) + ")</a>";
    // The pages whose decision differs from the verdict; the script keeps the count.
    html += "<a href=\"#filter=changed\" data-filter=\"changed\">changed (<span id=\"changed-count\">0</span>)</a>";
    // The same words the script writes for the filter "all"; it replaces them as soon as it runs.
    html += "</nav>\n<p id=\"shown\">Showing " + std::to_string(pages.size()) + " of " +
            Plural(pages.size(), "page", "pages") + "</p>\n";
    html += "<p id=\"tools\"><button type=\"button\" id=\"save-decisions\">Save decisions</button> "
            "keep or remove each page, then save the decisions (decisions.jsonl) for "
            "<code>blankpage --decisions decisions.jsonl</code></p>\n</header>\n<main id=\"pages\">\n";
    for (std::size_t i = 0; i < pages.size(); ++i) html += PageFigure(pages[i], i);
    // The data and the script come last because the script looks up the figures and the records as
    // it runs, and they must be in the document by then.
    html += "</main>\n<script type=\"application/json\" id=\"decisions-data\">" + DecisionRecords(pages) +
            "</script>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
    return html;
}

// A dot counts as the start of an ending only after the last slash: "out/r.html" gives
// "out/r_files", but "a.b/out" gives "a.b/out_files", as its dot belongs to a folder.
std::string ReviewReport::FolderOf(const std::string& target) {
    const std::size_t dot = target.rfind('.');
    const std::size_t slash = target.rfind('/');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasEnding ? target.substr(0, dot) : target) + "_files";
}

page::Result<std::unique_ptr<ReviewReport>> ReviewReport::Create(const std::string& target, bool replace) {
    // The name is checked before the output file or the folder is opened, so a wrong ending is
    // reported without touching either.
    if (encode::OutputFormatFromName(target, encode::OutputRole::Report) != encode::OutputFormat::Html)
        return page::Status(page::Failure::Usage,
                            "the name must end in " + encode::AcceptedEndings(encode::OutputRole::Report));
    page::Result<std::unique_ptr<encode::OutputFile>> html = encode::OutputFile::Create(target, replace);
    if (!html.ok()) return std::move(html).status();
    const std::string folder = FolderOf(target);
    page::Result<std::unique_ptr<PictureFolder>> pictures = PictureFolder::Open(folder, replace);
    // The caller named only the report, so the folder derived from it is put before the message to
    // show which path failed.
    if (!pictures.ok()) return std::move(pictures).status().Prefixed(folder + ": ");
    // The constructor is private, which std::make_unique cannot reach, hence the plain new, owned
    // at once.
    return std::unique_ptr<ReviewReport>(new ReviewReport(std::move(html).value(), std::move(pictures).value()));
}

// Only the last part of the folder's path is used, since the folder lies beside the report: for
// "out/r_files" and "p1.png" the link is "r_files/p1.png". Report and folder can thus be moved
// together without breaking it.
std::string ReviewReport::PictureUrl(const std::string& name) const {
    return UrlOfPath(std::filesystem::path(pictures_->Path()).filename().string() + "/" + name);
}

std::string ReviewReport::UrlOf(const std::string& path) const {
    std::error_code failure;
    const std::filesystem::path from = std::filesystem::absolute(Target(), failure).parent_path();
    const std::filesystem::path to = std::filesystem::absolute(path, failure);
    const std::filesystem::path relative = to.lexically_relative(from);
    return UrlOfPath(relative.empty() ? path : relative.generic_string());
}

// Pages appear in the order in which calls get the lock. The caller receives an index and not a
// reference, because a later push_back may move the pages in memory; no method takes pages out, so
// the index stays valid.
std::size_t ReviewReport::Add(ReportPage page) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.push_back(std::move(page));
    return pages_.size() - 1;
}

// An index that no page has is ignored. The count shows only if it is set before Commit, which
// builds the text from the pages as they are then.
void ReviewReport::SetContentTiles(std::size_t index, std::int64_t contentTiles) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < pages_.size()) pages_[index].evidence.contentTiles = contentTiles;
}

std::size_t ReviewReport::PageCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pages_.size();
}

// The URLs must be spelled as stored in the pages, escapes included, as PictureUrl and UrlOf
// return them. The page itself stays, with its verdict and buttons; only the image or link goes.
// It has to run before Commit to have an effect.
void ReviewReport::DropLinks(const std::set<std::string>& urls) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ReportPage& page : pages_) {
        if (urls.count(page.thumbnail) != 0) page.thumbnail.clear();
        if (urls.count(page.picture) != 0) page.picture.clear();
    }
}

page::Status ReviewReport::Commit(const std::string& title) {
    {
        // The lock covers only the building and writing of the text and is released before files
        // are moved, so other threads do not wait for that. A page added later is not in the
        // report.
        std::lock_guard<std::mutex> lock(mutex_);
        page::Status written = html_->Write(ReportHtml(pages_, title));
        if (!written.ok()) return encode::OutputError("cannot write the report: " + written.message());
    }
    // The pictures go first and the report last, so that a report in place does not point to
    // pictures still to be moved. If the pictures fail, the report is not committed.
    page::Status pictures = pictures_->Commit();
    if (!pictures.ok()) return pictures;
    return html_->Commit();
}

}  // namespace blankpage::render
