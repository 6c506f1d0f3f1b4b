// The review report of the examples in a real browser: headless Chromium
// (Debian's chromium) loads it, and
//   - with --dump-dom, the page as its script left it: the page count shown,
//     and a filter named in the URL's fragment (report.html#filter=blank,
//     the bookmarkable form of a filter) hiding the other pages;
//   - through the DevTools protocol over a pipe (--remote-debugging-pipe: no
//     port, no network), a real mouse click on the "blank" filter, the
//     pages it hides, and a screenshot of the result.
// The browser is started with a new empty profile, without GPU, QUIC, first
// run, background networking, component updates or sync; --no-sandbox only
// when running as root, where Chromium's sandbox cannot start. Skipped,
// saying so, when chromium is not installed (scripts/install-deps.sh browser).
#include "browser_support.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// The examples: 12 pages, 4 of them blank, 1 uncertain (the stapled sheet).
constexpr int kExamplePages = 12, kExampleBlankPages = 4;

// The report of the examples, written once for the tests of this file.
struct ExampleReport {
    TempFolder folder;
    std::string html;
    RunResult run;

    ExampleReport() {
        html = folder.Path("report.html");
        std::vector<std::string> arguments = {"--quiet", "--report", html};
        for (const char* name : {"flyer-color-duplex.tif", "letter-bw-g4.tif", "blank-gray-noisy.png",
                                 "memo-gray-noisy.png", "scan-letter.pdf", "stapled-blank.tif"})
            arguments.push_back(std::string(kExamplesFolder) + "/" + name);
        run = RunBlankpage(arguments);
    }
    std::string Url(const std::string& fragment = "") const { return "file://" + html + fragment; }
};

// The <figure> start tags of the report's pages in a DOM dump.
std::vector<std::string> FigureTags(const std::string& dom) {
    std::vector<std::string> tags;
    const std::regex figure("<figure class=\"page [^\"]*\"[^>]*>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), figure); it != std::sregex_iterator(); ++it)
        tags.push_back(it->str());
    return tags;
}

}  // namespace

TEST(ReportInBrowser, TheDomShowsThePageCountAndAFragmentFilterHidesTheContentPages) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser): the report is "
                        "not checked in a browser";
    const ExampleReport report;
    ASSERT_EQ(report.run.exitCode, 0) << report.run.err;
    struct Case {
        const char* fragment;
        int shown;
        const char* visibleClass;  // the pages shown are those of this class; null: all
        const char* shownText;
    };
    const Case cases[] = {
        {"", kExamplePages, nullptr, "Showing 12 of 12 pages"},
        {"#filter=blank", kExampleBlankPages, "blank", "Showing 4 of 12 pages (blank)"},
        {"#filter=content", kExamplePages - kExampleBlankPages, "content", "Showing 8 of 12 pages (content)"},
        {"#filter=uncertain", 1, "uncertain", "Showing 1 of 12 pages (uncertain)"},
        {"#filter=errors", 0, "error", "Showing 0 of 12 pages (errors)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(report.Url(c.fragment));
        TempFolder profile;
        std::vector<std::string> arguments = BrowserArguments(chromium, profile.Path());
        arguments.push_back("--dump-dom");
        arguments.push_back(report.Url(c.fragment));
        int status = 0;
        const std::string dom = Output(arguments, 60s, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "chromium failed: " << status;
        EXPECT_TRUE(Contains(dom, "<span id=\"total\">12 pages</span>")) << dom.substr(0, 2000);
        EXPECT_TRUE(Contains(dom, c.shownText)) << dom.substr(0, 2000);
        const std::vector<std::string> figures = FigureTags(dom);
        ASSERT_EQ(figures.size(), static_cast<std::size_t>(kExamplePages));
        int shown = 0;
        for (const std::string& figure : figures) {
            const bool hidden = Contains(figure, " hidden");
            shown += !hidden;
            const std::string classes = figure.substr(0, figure.find("\" id="));
            const bool wanted = c.visibleClass == nullptr ||
                                Contains(classes + " ", std::string(" ") + c.visibleClass + " ");
            EXPECT_EQ(hidden, !wanted) << figure;
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(ReportInBrowser, AClickOnTheBlankFilterHidesTheContentPages) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser): the report is "
                        "not checked in a browser";
    const ExampleReport report;
    ASSERT_EQ(report.run.exitCode, 0) << report.run.err;
    TempFolder profile;
    std::vector<std::string> arguments = BrowserArguments(chromium, profile.Path());
    arguments.push_back("--remote-debugging-pipe");
    arguments.push_back("--window-size=1280,900");
    arguments.push_back(report.Url());
    DevTools browser(arguments);
    ASSERT_TRUE(browser.AttachToPage()) << "no page to attach to";
    // The page loaded, with every thumbnail.
    Json loaded;
    for (int i = 0; i < 300 && loaded != true; ++i) {  // up to 30 s
        loaded = browser.Evaluate(
            "document.readyState === 'complete' && location.href.indexOf('report.html') >= 0 && "
            "Array.prototype.every.call(document.images, function (i) { return i.complete && i.naturalWidth > 0; })");
        if (loaded != true) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(loaded, true) << "the report did not load with its thumbnails";
    EXPECT_EQ(browser.Evaluate("document.getElementById('total').textContent"), "12 pages");
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#pages > figure:not([hidden])').length"), kExamplePages);
    // A real click, where the "blank" filter is drawn.
    const Json box = browser.Evaluate(
        "(function () { var r = document.querySelector('#filters a[data-filter=\"blank\"]').getBoundingClientRect();"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    ASSERT_TRUE(box.is_object()) << box.dump();
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        const Json clicked =
            browser.Call("Input.dispatchMouseEvent",
                         {{"type", type}, {"x", box["x"]}, {"y", box["y"]}, {"button", "left"}, {"clickCount", 1}});
        ASSERT_FALSE(clicked.contains("error")) << clicked.dump();
    }
    Json state;
    for (int i = 0; i < 200; ++i) {  // up to 20 s
        state = browser.Evaluate("(function () { var pages = document.querySelectorAll('#pages > figure');"
                                 " return {hash: location.hash, shown: document.getElementById('shown').textContent,"
                                 " pages: Array.prototype.map.call(pages, function (p) {"
                                 "   return {blank: p.classList.contains('blank'), hidden: p.hidden,"
                                 "           visible: p.getBoundingClientRect().height > 0}; })}; })()");
        // The fragment changes at the click; the filter follows on the hashchange event.
        if (state.is_object() && state["hash"] == "#filter=blank" && state["shown"] == "Showing 4 of 12 pages (blank)")
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["hash"], "#filter=blank");
    EXPECT_EQ(state["shown"], "Showing 4 of 12 pages (blank)");
    ASSERT_EQ(state["pages"].size(), static_cast<std::size_t>(kExamplePages));
    for (const Json& page : state["pages"]) {
        EXPECT_EQ(page["hidden"], !page["blank"].get<bool>()) << page.dump();
        EXPECT_EQ(page["visible"], page["blank"].get<bool>()) << "hidden means not laid out: " << page.dump();
    }
    // The screenshot of the filtered report.
    const Json shot = browser.Call("Page.captureScreenshot", {{"format", "png"}});
    ASSERT_TRUE(shot.contains("data")) << shot.dump().substr(0, 500);
    const std::string png = Base64Decode(shot["data"].get<std::string>());
    const std::string path = report.folder.Path("screenshot.png");
    WriteWholeFile(path, png);
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    const PageRecord image = opened.file->ReadPage(0).record;
    ASSERT_NE(image, nullptr);
    EXPECT_GE(image->width, 800u);
    // The page is drawn: the header's dark text and the blank pages' green borders.
    std::size_t dark = 0, green = 0;
    for (std::uint32_t y = 0; y < image->height; ++y)
        for (std::uint32_t x = 0; x < image->width; ++x) {
            const int r = image->GetRed(x, y), g = image->GetGreen(x, y), b = image->GetBlue(x, y);
            dark += r < 80 && g < 80 && b < 80;
            green += g > r + 60 && g > b + 60;
        }
    EXPECT_GT(dark, 500u);
    EXPECT_GT(green, 200u);
    browser.Call("Browser.close", Json::object(), false);
}
