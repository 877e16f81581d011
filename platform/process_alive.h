#pragma once

// Whether a process of this machine still runs: lets a program tell a record left by a crashed
// writer from one that another program is still writing.

#include <cstdint>

namespace quorvalix::platform {

// True when a process with this id exists (including one we may not signal). Ids below 1 never do.
bool ProcessExists(int64_t pid);

}  // namespace quorvalix::platform
