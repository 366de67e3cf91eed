#include "watched_transport.h"

#include <utility>

namespace core {

WatchedTransport::WatchedTransport(LineWatcher& watcher, QObject* parent)
    : Transport(parent), watcher_(watcher) {}

WatchedTransport::~WatchedTransport() {
    disconnect(arrived_);
    disconnect(failed_);
}

void WatchedTransport::attach(Transport& inner) {
    // Connected afresh each time: a line at the address of an earlier one is another line.
    disconnect(arrived_);
    disconnect(failed_);
    inner_ = &inner;
    received_.clear();
    arrived_ = connect(inner_, &Transport::bytesArrived, this, &WatchedTransport::takeFromInner);
    failed_ = connect(inner_, &Transport::lineFailed, this, [this](const QString& reason) {
        // Bytes that came with the failure are still an answer.
        takeFromInner();
        emit lineFailed(reason);
    });
}

void WatchedTransport::takeFromInner() {
    if (!inner_) return;
    const QByteArray got = inner_->takeReceived();
    if (got.isEmpty()) return;
    watcher_.received(got);
    received_ += got;
    emit bytesArrived();
}

bool WatchedTransport::open(const QString& port, const platform::LineSettings& settings,
                            QString* errorText) {
    if (!inner_) return false;
    received_.clear();
    if (!inner_->open(port, settings, errorText)) return false;
    watcher_.opened(port, settings);
    return true;
}

void WatchedTransport::close() {
    if (!inner_) return;
    const bool wasOpen = inner_->isOpen();
    inner_->close();
    received_.clear();
    if (wasOpen) watcher_.closed();
}

platform::LineSettings WatchedTransport::settings() const {
    return inner_ ? inner_->settings() : platform::LineSettings{};
}

std::int64_t WatchedTransport::write(const QByteArray& bytes) {
    if (!inner_) return -1;
    // Told before the write: an echo may come back inside it.
    watcher_.sent(bytes);
    return inner_->write(bytes);
}

QByteArray WatchedTransport::takeReceived() {
    // Bytes the inner line holds but has not announced yet (announced later, or never, as
    // a line in a tight loop may) are taken as well.
    if (inner_ && inner_->receivedCount() > 0) {
        const QByteArray got = inner_->takeReceived();
        watcher_.received(got);
        received_ += got;
    }
    return std::exchange(received_, QByteArray());
}

bool WatchedTransport::setModemLine(platform::ModemLine line, bool raised) {
    if (!inner_) return false;
    watcher_.modemLine(line, raised);
    return inner_->setModemLine(line, raised);
}

bool WatchedTransport::setBaudRate(std::uint32_t baud) {
    if (!inner_) return false;
    watcher_.baudRate(baud);
    return inner_->setBaudRate(baud);
}

bool WatchedTransport::setParity(platform::Parity parity) {
    if (!inner_) return false;
    watcher_.parity(parity);
    return inner_->setParity(parity);
}

bool WatchedTransport::purge(bool input, bool output) {
    if (!inner_) return false;
    watcher_.purged(input, output);
    if (input) received_.clear();
    return inner_->purge(input, output);
}

} // namespace core
