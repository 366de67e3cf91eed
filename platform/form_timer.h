#pragma once
// A window timer with the semantics the download procedures rely on:
// enabling a timer that already runs does not restart its interval; disabling and
// enabling again does; a new interval restarts a running timer; interval 0 never fires.

#include <QObject>
#include <QTimer>

namespace platform {

class FormTimer : public QObject {
    Q_OBJECT
public:
    explicit FormTimer(QObject* parent = nullptr, int intervalMs = 1000, bool enabled = false);

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    int interval() const { return interval_; }
    void setInterval(int ms);
    // Milliseconds until the next tick; -1 when the timer does not run.
    int remainingMs() const { return timer_.isActive() ? timer_.remainingTime() : -1; }

signals:
    void timeout();

private:
    void update();

    QTimer timer_;
    int interval_;
    bool enabled_;
};

} // namespace platform
