// The CPU time a control group grants this process, as a number of cores:
// the quota a container runtime or a scheduler sets (a Kubernetes CPU limit,
// systemd's CPUQuota=, Slurm with cgroup task binding) is not visible in the
// affinity mask, and more busy threads than the quota allows only take
// turns.
//
//   CgroupCpuQuotaCores   the cores of the tightest CPU quota of a cgroup and its parents, or 0
//
// cgroup v2: cpu.max ("QUOTA PERIOD" in microseconds, or "max PERIOD") in the
// process's group and every group above it; cgroup v1: cpu.cfs_quota_us and
// cpu.cfs_period_us of the cpu controller's hierarchy (quota -1: none). The
// tightest quota wins, rounded up to whole cores.
#pragma once

#include <string>

namespace blankpage::system {

// procCgroup: the text of /proc/self/cgroup; cgroupRoot: where the cgroup
// file systems are mounted ("/sys/fs/cgroup"). 0 when no quota applies or
// none can be read.
unsigned CgroupCpuQuotaCores(const std::string& procCgroup, const std::string& cgroupRoot);

}  // namespace blankpage::system
