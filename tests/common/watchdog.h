#pragma once

// Ends the test program when a test that guards against a hang hangs after all: a regression then
// fails the suite with a line naming the test, instead of blocking it until CTest's time-out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quorvalix::test {

class TWatchdog {
  public:
    explicit TWatchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(20))
        : fWhat(std::move(what)), fThread([this, limit] { Watch(limit); }) {}
    ~TWatchdog() {
        {
            std::lock_guard lock(fMutex);
            fDone = true;
        }
        fChanged.notify_all();
        fThread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

  private:
    void Watch(std::chrono::seconds limit) {
        std::unique_lock lock(fMutex);
        if (fChanged.wait_for(lock, limit, [this] { return fDone.load(); })) return;
        std::fprintf(stderr, "watchdog: %s still blocked after %lld s\n", fWhat.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(70);
    }

    std::string fWhat;
    std::mutex fMutex;
    std::condition_variable fChanged;
    // Atomic as well as locked: consecutive watchdogs share a stack address, and the sanitizer
    // would otherwise pair a new watch with the last write of the old one.
    std::atomic<bool> fDone{false};
    std::thread fThread;  // last: starts once the rest is ready
};

}  // namespace quorvalix::test
