// CgroupCpuQuotaCores over control-group trees made in a folder, as cgroup v2
// and v1 lay them out: the tightest quota of the group and its parents.
#include "host/system/cpu_quota.h"
#include "fixtures/fixture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using blankpage::system::CgroupCpuQuotaCores;

namespace {

// Creates the missing folders of path first, since a group's files lie several levels deep;
// folders that exist already are no error, so two files can go into one group.
void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, text);
}

}  // namespace

TEST(CpuQuota, TheTightestQuotaOfTheGroupAndItsParentsRoundedUpToCores) {
    struct Case {
        const char* name;
        // In the form of /proc/self/cgroup, "id:controllers:path" on each line; v2 has id 0 and no
        // controllers.
        const char* procCgroup;
        std::vector<std::pair<const char*, const char*>> files;  // under the root
        // Quota divided by period, rounded up: 250000 / 100000 = 2.5 gives 3. 0 stands for no
        // quota found.
        unsigned cores;
    };
    // With a parent, the smaller result counts: 200000 / 100000 = 2 in pod beats 8 in pod/job. In
    // "mounted as cpu" the folder's name differs from the controller list "cpuacct,cpu", and the
    // quota must still be found.
    const Case cases[] = {
        {"v2, no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
        {"v2, 4 cores", "0::/job\n", {{"job/cpu.max", "400000 100000\n"}}, 4},
        {"v2, 2.5 cores round up", "0::/job\n", {{"job/cpu.max", "250000 100000\n"}}, 3},
        {"v2, half a core is one", "0::/job\n", {{"job/cpu.max", "50000 100000\n"}}, 1},
        {"v2, a parent's tighter quota",
         "0::/pod/job\n",
         {{"pod/cpu.max", "200000 100000\n"}, {"pod/job/cpu.max", "800000 100000\n"}},
         2},
        {"v2, the root group of a container", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
        {"v2, no files at all", "0::/job\n", {}, 0},
        {"v1, cpu,cpuacct",
         "4:cpu,cpuacct:/docker/x\n3:memory:/docker/x\n",
         {{"cpu,cpuacct/docker/x/cpu.cfs_quota_us", "150000\n"}, {"cpu,cpuacct/docker/x/cpu.cfs_period_us", "50000\n"}},
         3},
        {"v1, no quota (-1)",
         "4:cpu,cpuacct:/x\n",
         {{"cpu,cpuacct/x/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1, mounted as cpu",
         "2:cpuacct,cpu:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "200000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
         2},
        {"garbage", "no colons here\n0::relative\n", {{"cpu.max", "nonsense\n"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case: in a shared one, "no files at all" would find the job/cpu.max
        // of an earlier case.
        TempFolder root;
        for (const auto& file : c.files) Put(root.Path(file.first), file.second);
        EXPECT_EQ(CgroupCpuQuotaCores(c.procCgroup, root.Path()), c.cores);
    }
}
