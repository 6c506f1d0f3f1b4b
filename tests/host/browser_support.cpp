// The browser's helpers of the report's tests: fork and exec with pipes,
// DevTools messages closed by NUL bytes.
#include "browser_support.h"

#include "host_test_support.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Goes through PATH folder by folder and tries both names in each, so a chromium-browser in an
// earlier folder wins over a chromium in a later one.
std::string FindChromium() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    return {};
}

// The program's own path comes first, as argv expects. The switch for the DevTools pipe is not
// among these; a caller that wants to drive the browser adds it.
std::vector<std::string> BrowserArguments(const std::string& chromium, const std::string& profile) {
    std::vector<std::string> arguments = {chromium,
                                          "--headless",
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--user-data-dir=" + profile};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) arguments.push_back("--no-sandbox");
    return arguments;
}

// Reads until the output ends or the limit passes, and returns what has arrived by then. When no
// pipe can be made the result is empty and status is left as it was.
std::string Output(const std::vector<std::string>& arguments, std::chrono::seconds limit, int* status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(pipeFds[0]);
        const ExecArguments argv(arguments);
        execv(argv.Program(), argv.Get());
        // Reached only when execv failed. _exit leaves the buffers and exit handlers copied from
        // the parent alone; 127 is the shell's code for a command not found.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the output.
    close(pipeFds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        // Waits at most 200 ms at a time, so that a silent program cannot hold the loop past its
        // deadline.
        if (poll(&ready, 1, 200) <= 0) continue;
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    kill(pid, SIGKILL);  // past the limit; harmless once it has ended
    waitpid(pid, status, 0);
    return out;
}

DevTools::DevTools(const std::vector<std::string>& arguments) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The pipes' ends land on 3 and 4 whatever their numbers were.
        const int in = dup(commands[0]), out = dup(answers[1]);
        // Both copies exist before either dup2, so putting one on 3 cannot overwrite the source of
        // the other, as it would if answers[1] were 3.
        dup2(in, 3);
        dup2(out, 4);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const ExecArguments argv(arguments);
        execv(argv.Program(), argv.Get());
        _exit(127);
    }
    // With the child's ends closed here, the browser's death shows up as an end of file in Call.
    close(commands[0]);
    close(answers[1]);
    write_ = commands[1];
    read_ = answers[0];
}

DevTools::~DevTools() {
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Messages are taken off buffer_ one at a time until one carries this call's id; events and late
// answers to earlier calls are dropped. Bytes after the NUL stay in buffer_ for the next turn or
// the next call.
Json DevTools::Call(const std::string& method, const Json& params, bool inSession) {
    Json message = {{"id", ++lastId_}, {"method", method}, {"params", params}};
    if (inSession && !session_.empty()) message["sessionId"] = session_;
    const std::string text = message.dump() + std::string(1, '\0');
    if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return Json{{"error", "cannot write to the browser"}};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t end = buffer_.find('\0');
        if (end == std::string::npos) {
            pollfd ready{read_, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) continue;
            char chunk[65536];
            const ssize_t got = read(read_, chunk, sizeof chunk);
            if (got <= 0) return Json{{"error", "the browser closed its pipe"}};
            buffer_.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        // Parsing without exceptions turns a malformed message into a discarded value, which is no
        // object and so is skipped.
        const Json answer = Json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        // Events have no id and read as -1, which cannot match because ids start at 1.
        if (answer.is_object() && answer.value("id", -1) == lastId_)
            return answer.contains("error") ? answer : answer["result"];
    }
    return Json{{"error", "no answer to " + method + " within 30 s"}};
}

Json DevTools::Evaluate(const std::string& expression) {
    const Json result =
        Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // The value sits two levels down, in the result's own "result". A failed call, or an
    // expression without a value such as undefined, gives a null Json.
    return result.contains("result") ? result["result"].value("value", Json()) : Json();
}

bool DevTools::AttachToPage() {
    for (int attempt = 0; attempt < 300; ++attempt) {
        const Json targets = Call("Target.getTargets", Json::object(), false);
        // An error ends the wait at once; only a list without a page is worth another try.
        if (targets.contains("error")) return false;
        for (const Json& target : targets.value("targetInfos", Json::array()))
            if (target.value("type", "") == "page") {
                const Json attached =
                    Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
                // From here on Call adds this id to each message unless told not to.
                session_ = attached.value("sessionId", "");
                return !session_.empty();
            }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Collects six bits per character and emits a byte once eight are there. For "TWFu", T (19) and W
// (22) make 12 bits, 1238; shifted right by 4 that is 77, 'M', and 4 bits wait for the next
// character. Padding and line breaks are skipped, and leftover bits are dropped.
std::string Base64Decode(const std::string& text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}
