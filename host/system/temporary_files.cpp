// The tracked temporary files: a list behind a mutex, for the abrupt end
// of CancelWatch on every system. Each is a name in an open Folder, removed
// there (never through the folder's path again).
#include "host/system/host_system.h"
#include "host/system/temporary_file.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace blankpage::system {

namespace {

using Tracked = std::pair<const Folder*, std::string>;

std::mutex trackedMutex;
std::vector<Tracked> trackedFiles;  // guarded by trackedMutex

}  // namespace

void TrackTemporaryFile(const Folder& folder, const std::string& name) {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    const Tracked entry(&folder, name);
    if (std::find(trackedFiles.begin(), trackedFiles.end(), entry) == trackedFiles.end()) trackedFiles.push_back(entry);
}

void ForgetTemporaryFile(const Folder& folder, const std::string& name) {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    const Tracked entry(&folder, name);
    trackedFiles.erase(std::remove(trackedFiles.begin(), trackedFiles.end(), entry), trackedFiles.end());
}

void RemoveTrackedFiles() {
    const std::lock_guard<std::mutex> lock(trackedMutex);
    for (const Tracked& entry : trackedFiles) entry.first->Remove(entry.second);
    trackedFiles.clear();
}

}  // namespace blankpage::system
