#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace quorvalix::test {

// One application object for the whole test program (the sockets need an event loop).
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_net";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() or the time-out (ms); returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    App();
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the wait below so the deadline is seen
    tick.start(10);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Runs the event loop for a while, for "nothing more arrives" checks.
inline void Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

}  // namespace quorvalix::test
