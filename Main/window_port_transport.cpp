#include "window_port_transport.h"

#include "main_form.h"
#include "nox_comm_driver.h"

WindowPortTransport::WindowPortTransport(TMainForm& form, QObject* parent)
    : core::Transport(parent), form_(form), driver_(*form.ComDriver) {
    connect(&driver_, &TNoxCommDriver::received, this, &core::Transport::bytesArrived);
    // A pulled adapter ends a download at once, not at the step's time-out.
    connect(&driver_, &TNoxCommDriver::lineFailed, this, [this] {
        if (openedByUs_) emit lineFailed(QStringLiteral("设备已不在（适配器被拔出？）"));
    });
}

bool WindowPortTransport::open(const QString&, const platform::LineSettings& settings, QString*) {
    settings_ = settings;
    // ComPort_Open shows its own message when the port cannot be had.
    openedByUs_ = form_.ComPort_Open();
    return openedByUs_;
}

void WindowPortTransport::close() {
    openedByUs_ = false;
    form_.ComPort_Close();
}

bool WindowPortTransport::isOpen() const {
    return driver_.IsOpen();
}

std::int64_t WindowPortTransport::write(const QByteArray& bytes) {
    return driver_.WriteBytes(bytes.constData(), std::int32_t(bytes.size()));
}

QByteArray WindowPortTransport::takeReceived() {
    const QByteArray taken(reinterpret_cast<const char*>(driver_.RxAccum), driver_.RxAccumCount);
    driver_.RxAccumCount = 0;
    return taken;
}

qsizetype WindowPortTransport::receivedCount() const {
    return driver_.RxAccumCount;
}

bool WindowPortTransport::setModemLine(platform::ModemLine line, bool raised) {
    if (line == platform::ModemLine::Dtr)
        driver_.SetDTRLine(raised);
    else
        driver_.SetRTSLine(raised);
    return true;
}

bool WindowPortTransport::setBaudRate(std::uint32_t) {
    return false; // the window's rate is the one of its list
}

bool WindowPortTransport::setParity(platform::Parity) {
    return false; // the window's parity is the one of its list
}

bool WindowPortTransport::purge(bool input, bool output) {
    driver_.PurgeQueues(input, output);
    if (input) driver_.RxAccumCount = 0;
    return true;
}
