#include "serial_transport.h"

#include <QSocketNotifier>
#include <utility>

namespace core {

namespace {
constexpr std::int64_t kReadChunk = 4096;
} // namespace

SerialTransport::SerialTransport(QObject* parent) : Transport(parent) {}

SerialTransport::~SerialTransport() {
    close();
}

bool SerialTransport::open(const QString& port, const platform::LineSettings& settings,
                           QString* errorText) {
    close();
    if (!line_.open(port, errorText)) return false;
    settings_ = settings;
    // A device that keeps only part of the settings still counts as open; a network server
    // that refuses them has said so, and a download on other settings would only garble.
    if (!line_.configure(settings_) && line_.isNetwork()) {
        if (errorText) *errorText = line_.failureReason();
        line_.close();
        return false;
    }
    failed_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(line_.fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SerialTransport::readAvailable);
    announcePendingInput();
    return true;
}

void SerialTransport::close() {
    notifier_.reset();
    line_.close();
    received_.clear();
}

void SerialTransport::announcePendingInput() {
    // A network line reads ahead while it waits for a server's answer; its socket then shows
    // nothing new, so the notifier would not fire for those bytes.
    if (line_.hasPendingInput())
        QMetaObject::invokeMethod(this, &SerialTransport::readAvailable, Qt::QueuedConnection);
}

void SerialTransport::checkNetwork() {
    const QString reason = line_.failureReason();
    if (!reason.isEmpty())
        fail(reason);
    else
        announcePendingInput();
}

void SerialTransport::readAvailable() {
    const qsizetype before = received_.size();
    char buffer[kReadChunk];
    for (;;) {
        const std::int64_t got = line_.read(buffer, kReadChunk);
        if (got < 0) {
            if (received_.size() > before) emit bytesArrived();
            const QString reason = line_.failureReason();
            fail(reason.isEmpty() ? QStringLiteral("the device has gone") : reason);
            return;
        }
        if (got == 0) break;
        received_.append(buffer, qsizetype(got));
        if (got < kReadChunk) break;
    }
    if (received_.size() > before) emit bytesArrived();
}

void SerialTransport::fail(const QString& reason) {
    if (failed_) return;
    failed_ = true;
    // A hung-up device stays readable for ever; stop watching it.
    if (notifier_) notifier_->setEnabled(false);
    emit lineFailed(reason);
}

std::int64_t SerialTransport::write(const QByteArray& bytes) {
    if (!line_.isOpen()) return -1;
    const std::int64_t put = line_.write(bytes.constData(), bytes.size(), writeStallMs_);
    if (put < 0 && !line_.isNetwork()) fail(QStringLiteral("the device has gone"));
    if (line_.isNetwork()) checkNetwork();
    return put;
}

QByteArray SerialTransport::takeReceived() {
    return std::exchange(received_, QByteArray());
}

bool SerialTransport::setModemLine(platform::ModemLine line, bool raised) {
    const bool taken = line_.setModemLine(line, raised);
    if (line_.isNetwork()) checkNetwork();
    return taken;
}

bool SerialTransport::setBaudRate(std::uint32_t baud) {
    settings_.baud = baud;
    return reconfigure();
}

bool SerialTransport::setParity(platform::Parity parity) {
    settings_.parity = parity;
    return reconfigure();
}

bool SerialTransport::reconfigure() {
    const bool taken = line_.configure(settings_);
    // A network server that refuses the settings has failed the line: tell why before the
    // caller reports the refusal in its own words.
    if (line_.isNetwork()) checkNetwork();
    return taken;
}

bool SerialTransport::purge(bool input, bool output) {
    if (input) received_.clear();
    const bool done = line_.purge(input, output);
    if (line_.isNetwork()) checkNetwork();
    return done;
}

} // namespace core
