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
    line_.configure(settings_);
    failed_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(line_.fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SerialTransport::readAvailable);
    return true;
}

void SerialTransport::close() {
    notifier_.reset();
    line_.close();
    received_.clear();
}

void SerialTransport::readAvailable() {
    const qsizetype before = received_.size();
    char buffer[kReadChunk];
    for (;;) {
        const std::int64_t got = line_.read(buffer, kReadChunk);
        if (got < 0) {
            if (received_.size() > before) emit bytesArrived();
            fail(QStringLiteral("the device has gone"));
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
    if (put < 0) fail(QStringLiteral("the device has gone"));
    return put;
}

QByteArray SerialTransport::takeReceived() {
    return std::exchange(received_, QByteArray());
}

bool SerialTransport::setModemLine(platform::ModemLine line, bool raised) {
    return line_.setModemLine(line, raised);
}

bool SerialTransport::setBaudRate(std::uint32_t baud) {
    settings_.baud = baud;
    return line_.configure(settings_);
}

bool SerialTransport::setParity(platform::Parity parity) {
    settings_.parity = parity;
    return line_.configure(settings_);
}

bool SerialTransport::purge(bool input, bool output) {
    if (input) received_.clear();
    return line_.purge(input, output);
}

} // namespace core
