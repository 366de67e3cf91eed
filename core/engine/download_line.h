#pragma once
// What every download engine does with its line and its pauses, kept in one place: opening
// the line for a download, listening to it while the download runs, and going on after a
// pause without blocking.

#include "download_engine.h"
#include "serial_line.h"
#include "transport.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace core {

// Opens `transport` at 8 data bits and one stop bit. When it will not open, reports
// finished(PortError) with the reason and returns false.
bool openDownloadLine(Transport& transport, const QString& path, std::uint32_t baud,
                      platform::Parity parity, DownloadReporter& reporter);

// The connections of one download to its line: bytes arriving and the line failing. They
// end with release(), or with the watch.
class LineWatch {
public:
    LineWatch() = default;
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;
    ~LineWatch() { release(); }

    template <typename Receiver, typename OnBytes, typename OnFailed>
    void watch(Transport& transport, Receiver* receiver, OnBytes onBytes, OnFailed onFailed) {
        release();
        arrived_ = QObject::connect(&transport, &Transport::bytesArrived, receiver, onBytes);
        failed_ = QObject::connect(&transport, &Transport::lineFailed, receiver, onFailed);
    }
    void release() {
        QObject::disconnect(arrived_);
        QObject::disconnect(failed_);
    }

private:
    QMetaObject::Connection arrived_;
    QMetaObject::Connection failed_;
};

// A pause after which the download goes on: one single-shot timer and the step it starts.
class PauseThen {
public:
    explicit PauseThen(Qt::TimerType type = Qt::CoarseTimer);
    PauseThen(const PauseThen&) = delete;
    PauseThen& operator=(const PauseThen&) = delete;

    // Replaces any step still waiting.
    void start(int ms, std::function<void()> next);
    // Drops the waiting step.
    void stop();
    bool isActive() const { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> next_;
};

} // namespace core
