// Headless Chromium (Debian's chromium) for the tests of the review
// report: where it is, the arguments it is started with, a run of it to its
// end, and a driver over its DevTools pipe (--remote-debugging-pipe: no
// port, no network).
//
//   FindChromium / BrowserArguments   the browser and its arguments (--no-sandbox only as root)
//   Output                            a program run to its end with a time limit; its standard output
//   DevTools                          commands and answers over the pipe, the page attached to
//   Base64Decode                      the bytes of a screenshot
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// The chromium on PATH (or chromium-browser), "" when none.
std::string FindChromium();
// chromium headless with a new empty profile, without GPU, QUIC, first run,
// background networking, component updates or sync.
std::vector<std::string> BrowserArguments(const std::string& chromium, const std::string& profile);
// Runs a program to its end with a time limit; its standard output.
std::string Output(const std::vector<std::string>& arguments, std::chrono::seconds limit, int* status);

// Chromium driven over its DevTools pipe: commands on its descriptor 3,
// answers and events on its descriptor 4, each message closed by a NUL.
class DevTools {
public:
    using Json = nlohmann::json;
    explicit DevTools(const std::vector<std::string>& arguments);
    ~DevTools();
    DevTools(const DevTools&) = delete;
    DevTools& operator=(const DevTools&) = delete;

    // Sends method with params (in the page's session once attached) and
    // waits for its answer; the result, or an object with "error".
    Json Call(const std::string& method, const Json& params = Json::object(), bool inSession = true);
    // The value of a JavaScript expression in the page (awaited when a promise).
    Json Evaluate(const std::string& expression);
    // Attaches to the first page the browser shows, waiting up to 30 s for
    // it to show one (a loaded machine starts the browser slowly).
    bool AttachToPage();

private:
    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    int lastId_ = 0;
    std::string session_;
    std::string buffer_;
};

std::string Base64Decode(const std::string& text);
