#pragma once
// Running the event loop in the core's tests until something has happened.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace core_testing {

// Runs the event loop until `done()` or `timeoutMs` passed; returns done().
template <typename Done> bool waitUntil(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void pumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
}

} // namespace core_testing
