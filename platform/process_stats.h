#pragma once

// The calling process's resident memory and open file descriptors, for checks that long runs
// give back what they take, and the CPU time it has used, for benchmarks that measure a share of
// a core.

#include <cstdint>
#include <optional>

namespace quorvalix::platform {

struct TProcessStats {
    uint64_t residentKb = 0;
    uint32_t openFds = 0;
};

// nullopt where the system does not tell.
std::optional<TProcessStats> CurrentProcessStats();

// CPU time (user and system) used so far, in seconds: by the whole process, by the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

}  // namespace quorvalix::platform
