/*
 * Presents the threaded TComm component as a core::Transport. Bytes from the component's receive
 * handler collect in received_ and raise bytesArrived(), and takeReceived() hands them all over at
 * once. A change of rate or parity closes the component, sets the new value and opens it again;
 * any open failure is kept in lastError_.
 */
#include "stc_comm_transport.h"

#include <utility>

namespace {

// Any value not listed, including None, gives TParity::None.
TParity componentParity(platform::Parity parity) {
    switch (parity) {
    case platform::Parity::Odd:
        return TParity::Odd;
    case platform::Parity::Even:
        return TParity::Even;
    case platform::Parity::Mark:
        return TParity::Mark;
    case platform::Parity::Space:
        return TParity::Space;
    case platform::Parity::None:
        break;
    }
    return TParity::None;
}

} // namespace

StcCommTransport::StcCommTransport(TComm& comm, QObject* parent)
    : core::Transport(parent), comm_(comm) {}

void StcCommTransport::received(const char* buffer, std::uint16_t length) {
    received_.append(buffer, length);
    emit bytesArrived();
}

bool StcCommTransport::open(const QString& port, const platform::LineSettings& settings,
                            QString* errorText) {
    comm_.setCommName(port);
    comm_.setBaudRate(settings.baud);
    // The component takes its parity when it sets the line up, at opening.
    comm_.setParity(componentParity(settings.parity));
    try {
        comm_.OpenComm();
    } catch (const std::exception& e) {
        lastError_ = QString::fromLocal8Bit(e.what());
        if (errorText) *errorText = lastError_;
        return false;
    }
    // The rate is set once more after OpenComm has returned.
    comm_.setBaudRate(settings.baud);
    settings_ = settings;
    received_.clear();
    lastError_.clear();
    return true;
}

void StcCommTransport::close() {
    comm_.CloseComm();
    received_.clear();
}

std::int64_t StcCommTransport::write(const QByteArray& bytes) {
    const bool sent = comm_.SendBuffer(bytes.constData(), static_cast<std::uint16_t>(bytes.size()));
    return sent ? bytes.size() : -1;
}

QByteArray StcCommTransport::takeReceived() {
    // Returns everything collected so far and leaves received_ empty in one step, so no byte is
    // handed over twice.
    return std::exchange(received_, QByteArray());
}

bool StcCommTransport::setModemLine(platform::ModemLine line, bool raised) {
    if (line == platform::ModemLine::Rts)
        comm_.setRtsControl(raised ? TRtsControl::RtsEnable : TRtsControl::RtsDisable);
    else
        comm_.setDtrControl(raised ? TDtrControl::DtrEnable : TDtrControl::DtrDisable);
    // Always reports success, since the component's setters return nothing to check.
    return true;
}

bool StcCommTransport::setBaudRate(std::uint32_t baud) {
    comm_.CloseComm();
    comm_.setBaudRate(baud);
    settings_.baud = baud;
    // reopen() clears received_, so bytes received at the old rate are dropped.
    return reopen();
}

bool StcCommTransport::setParity(platform::Parity parity) {
    comm_.CloseComm();
    comm_.setParity(componentParity(parity));
    settings_.parity = parity;
    return reopen();
}

bool StcCommTransport::reopen() {
    received_.clear();
    try {
        comm_.OpenComm();
    } catch (const std::exception& e) {
        lastError_ = QString::fromLocal8Bit(e.what());
        return false;
    }
    lastError_.clear();
    return true;
}

int StcCommTransport::queuedOutput() const {
    // Tells only whether anything is still queued: 1 stands for a send queue that is not empty,
    // not for a byte count.
    return comm_.SendQueueEmpty() ? 0 : 1;
}

// Only the local input buffer is cleared; the output request is ignored.
bool StcCommTransport::purge(bool input, bool) {
    if (input) received_.clear();
    return true;
}
