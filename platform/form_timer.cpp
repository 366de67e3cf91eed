/*
 * Keeps a precise QTimer in step with an enabled flag and an interval and forwards its timeout.
 * Every change that takes effect goes through update(), which restarts the timer.
 */
#include "form_timer.h"

namespace platform {

FormTimer::FormTimer(QObject* parent, int intervalMs, bool enabled)
    : QObject(parent), interval_(intervalMs), enabled_(enabled) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FormTimer::timeout);
    update();
}

void FormTimer::setEnabled(bool on) {
    // An unchanged value returns early, so a running interval is not restarted.
    if (on == enabled_) return;
    enabled_ = on;
    update();
}

void FormTimer::setInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    update();
}

void FormTimer::update() {
    timer_.stop();
    if (enabled_ && interval_ > 0) timer_.start(interval_);
}

} // namespace platform
