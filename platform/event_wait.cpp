#include "platform/event_wait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace quorvalix::platform {

using std::chrono::steady_clock;

TEventWait::TEventWait(std::chrono::milliseconds timeout)
    : fStart(steady_clock::now()), fTimeout(timeout), fTimer(std::make_unique<QTimer>()) {
    fDispatcher = QThread::currentThread()->eventDispatcher();
    if (fDispatcher == nullptr) {
        // Creating an event loop gives a thread without one its event dispatcher.
        fLoop = std::make_unique<QEventLoop>();
        fDispatcher = QThread::currentThread()->eventDispatcher();
    }
    fTimer->setSingleShot(true);
    // Coarse timers fire up to 5% early or late; the time-out must be kept to the millisecond.
    fTimer->setTimerType(Qt::PreciseTimer);
    Arm();
}

TEventWait::~TEventWait() = default;

std::chrono::nanoseconds TEventWait::Elapsed() const {
    return steady_clock::now() - fStart;
}

bool TEventWait::Expired() const {
    return Elapsed() > fTimeout;
}

void TEventWait::Arm() {
    // The timer only wakes the dispatcher at the deadline, plus a millisecond since the wait ends
    // when strictly more than the time-out has elapsed.
    auto remaining = fTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed());
    auto wake = std::max<std::chrono::milliseconds::rep>(remaining.count() + 1, 1);
    fTimer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wake, INT32_MAX)));
}

void TEventWait::PumpOnce() {
    // A timer that has fired while the deadline is not yet passed (rounding) is armed again, so the
    // dispatcher can never sleep past the deadline.
    if (!fTimer->isActive()) Arm();
    if (fDispatcher != nullptr)
        fDispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace quorvalix::platform
