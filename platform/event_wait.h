#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class QAbstractEventDispatcher;
class QEventLoop;
class QTimer;

namespace quorvalix::platform {

// Pumps the calling thread's event loop while a caller waits for something that an event
// handler will report (an answer, a disconnect). Each PumpOnce processes what is pending and,
// when nothing is, sleeps in the event dispatcher until an event arrives or the deadline
// passes; it never spins. Works on any thread that may run a Qt event loop.
class TEventWait {
  public:
    explicit TEventWait(std::chrono::milliseconds timeout);
    ~TEventWait();
    TEventWait(const TEventWait&) = delete;
    TEventWait& operator=(const TEventWait&) = delete;

    // Processes the pending events once, blocking until at least one arrives when none are
    // pending, but never beyond the deadline.
    void PumpOnce();
    // True once strictly more than the time-out has elapsed since construction.
    bool Expired() const;
    std::chrono::nanoseconds Elapsed() const;

  private:
    void Arm();

    std::chrono::steady_clock::time_point fStart;
    std::chrono::milliseconds fTimeout;
    QAbstractEventDispatcher* fDispatcher = nullptr;
    std::unique_ptr<QEventLoop> fLoop;
    std::unique_ptr<QTimer> fTimer;
};

}  // namespace quorvalix::platform
