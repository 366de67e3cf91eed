/*
 * Opens the download's serial line and runs a single-shot timer that starts the next step after a
 * pause.
 */
#include "download_line.h"

#include <algorithm>
#include <utility>

namespace core {

bool openDownloadLine(Transport& transport, const QString& path, std::uint32_t baud,
                      platform::Parity parity, DownloadReporter& reporter) {
    platform::LineSettings settings;
    settings.baud = baud;
    settings.dataBits = 8;
    settings.parity = parity;
    settings.stopBits = platform::StopBits::One;
    QString why;
    if (transport.open(path, settings, &why)) return true;
    // The reporter hears finished(PortError) here, so the caller only has to stop when false comes
    // back.
    reporter.finished(DownloadResult::PortError,
                      why.isEmpty() ? QStringLiteral("无法打开串口") : why);
    return false;
}

PauseThen::PauseThen(Qt::TimerType type) {
    timer_.setSingleShot(true);
    timer_.setTimerType(type);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // next_ is cleared before it runs, so the step can start a new pause without that pause
        // being dropped afterwards.
        auto next = std::exchange(next_, {});
        if (next) next();
    });
}

void PauseThen::start(int ms, std::function<void()> next) {
    next_ = std::move(next);
    // A negative pause is clamped to zero and fires on the next event-loop pass.
    timer_.start(std::max(0, ms));
}

void PauseThen::stop() {
    timer_.stop();
    next_ = {};
}

} // namespace core
