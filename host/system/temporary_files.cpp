// The tracked temporary files: a list behind a mutex, for the abrupt end
// of CancelWatch on every system.
#include "host/system/host_system.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace blankpage::system {

namespace {

std::mutex trackedMutex;
std::vector<std::string> trackedPaths;  // guarded by trackedMutex

std::vector<std::string>& Tracked() { return trackedPaths; }

}  // namespace

void TrackTemporaryFile(const std::string& path) {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    std::vector<std::string>& paths = Tracked();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

void ForgetTemporaryFile(const std::string& path) {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    std::vector<std::string>& paths = Tracked();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

void RemoveTrackedFiles() {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    for (const std::string& path : Tracked()) RemoveFile(path);
    Tracked().clear();
}

}  // namespace blankpage::system
