#pragma once

// The application object and an event wait shared by the tests that run sockets and devices.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace quorvalix::test {

// One application object for the whole test program (sockets and devices need an event loop);
// an application made earlier by the test program is used as it is.
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "quorvalix-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs this thread's event loop until done() or the time-out (ms); returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    App();
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the blocking wait below so that the deadline is seen
    tick.start(5);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs the event loop for a while, for "nothing more arrives" checks.
inline void Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

}  // namespace quorvalix::test
