// CgroupCpuQuotaCores: the quota files of the process's groups, read from the
// innermost group up to the hierarchy's root.
#include "host/system/cpu_quota.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace blankpage::system {
namespace {

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whole cores for quota over period, rounded up; 0 for no quota.
unsigned CoresOf(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    const std::int64_t cores = (quota + period - 1) / period;
    return cores > 1 << 20 ? 1u << 20 : static_cast<unsigned>(cores);
}

// The tighter of two limits, where 0 means none.
unsigned Tighter(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : a < b ? a : b; }

// The folders of a group and of every group above it, innermost first:
// "/a/b" under root gives root/a/b, root/a, root.
std::vector<std::string> GroupAndParents(const std::string& root, std::string group) {
    std::vector<std::string> folders;
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (;;) {
        folders.push_back(root + group);
        if (group.empty()) break;
        group.erase(group.rfind('/'));
    }
    return folders;
}

unsigned QuotaV2(const std::string& folder) {
    std::istringstream text(FileText(folder + "/cpu.max"));
    std::string quota;
    std::int64_t period = 0;
    if (!(text >> quota >> period) || quota == "max") return 0;
    try {
        return CoresOf(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;
    }
}

unsigned QuotaV1(const std::string& folder) {
    std::int64_t quota = 0, period = 0;
    std::istringstream quotaText(FileText(folder + "/cpu.cfs_quota_us"));
    std::istringstream periodText(FileText(folder + "/cpu.cfs_period_us"));
    if (!(quotaText >> quota) || !(periodText >> period)) return 0;
    return CoresOf(quota, period);
}

}  // namespace

unsigned CgroupCpuQuotaCores(const std::string& procCgroup, const std::string& cgroupRoot) {
    unsigned cores = 0;
    std::istringstream lines(procCgroup);
    std::string line;
    // Lines "ID:CONTROLLERS:PATH"; v2's unified hierarchy is "0::PATH".
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (group.empty() || group[0] != '/') continue;
        if (controllers.empty()) {
            for (const std::string& folder : GroupAndParents(cgroupRoot, group))
                cores = Tighter(cores, QuotaV2(folder));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // The hierarchy is mounted under its controllers' names ("cpu,cpuacct"),
        // often also as "cpu".
        for (const std::string& mount : {controllers, std::string("cpu")})
            for (const std::string& folder : GroupAndParents(cgroupRoot + "/" + mount, group))
                cores = Tighter(cores, QuotaV1(folder));
    }
    return cores;
}

}  // namespace blankpage::system
