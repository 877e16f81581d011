#pragma once

// Pieces the benchmarks that drive a window or a simulator share: wall time, waiting while the
// thread's events run, and the CPU probes of the platform layer.

#include <chrono>

#include "platform/event_wait.h"
#include "platform/process_stats.h"

namespace quorvalix::bench {

using platform::ProcessCpuSeconds;
using platform::ThreadCpuSeconds;

// Seconds on the steady clock.
inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Processes the thread's events until the condition holds or the time is up.
template <class Predicate>
bool WaitUntil(Predicate done, int ms) {
    platform::TEventWait wait{std::chrono::milliseconds(ms)};
    while (!done()) {
        if (wait.Expired()) return false;
        wait.PumpOnce();
    }
    return true;
}

}  // namespace quorvalix::bench
