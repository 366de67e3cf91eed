/*
 * Polls a condition or simply waits while still delivering queued Qt events, sleeping about a
 * millisecond between event-loop passes.
 */
#include "event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testing_support {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // done() is asked once more here, so a condition met during the last pass still counts.
        if (clock.elapsed() >= timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void pumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace testing_support
