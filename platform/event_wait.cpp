#include "platform/event_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace quorvalix::platform {

using std::chrono::steady_clock;

TEventWait::TEventWait(std::chrono::milliseconds timeout)
    : fStart(steady_clock::now()),
      fTimeout(timeout),
      // Creating an event loop also gives a thread without one its event dispatcher.
      fLoop(std::make_unique<QEventLoop>()),
      fTimer(std::make_unique<QTimer>()) {
    fTimer->setSingleShot(true);
    // Coarse timers fire up to 5% early or late; the time-out must be kept to the millisecond.
    fTimer->setTimerType(Qt::PreciseTimer);
}

TEventWait::~TEventWait() = default;

std::chrono::nanoseconds TEventWait::Elapsed() const {
    return steady_clock::now() - fStart;
}

bool TEventWait::Expired() const {
    return Elapsed() > fTimeout;
}

void TEventWait::PumpOnce() {
    // The timer only wakes the dispatcher at the deadline (plus a millisecond, since the wait ends
    // when strictly more than the time-out has elapsed); it is re-armed on every pass because the
    // dispatcher may return early for an event that was not ours.
    auto remaining = fTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed());
    auto wake = std::max<std::chrono::milliseconds::rep>(remaining.count() + 1, 1);
    fTimer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wake, INT32_MAX)));
    fLoop->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    fTimer->stop();
}

}  // namespace quorvalix::platform
