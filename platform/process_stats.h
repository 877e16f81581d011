#pragma once

// The calling process's resident memory and open file descriptors, for checks that long runs
// give back what they take.

#include <cstdint>
#include <optional>

namespace quorvalix::platform {

struct TProcessStats {
    uint64_t residentKb = 0;
    uint32_t openFds = 0;
};

// nullopt where the system does not tell.
std::optional<TProcessStats> CurrentProcessStats();

}  // namespace quorvalix::platform
