#pragma once
// The transport on a real serial device (or a pseudo-terminal), over the termios layer, or
// on a serial port served over the network (rfc2217:// or socket://, see network_line.h).
// A socket notifier watches the device, so received bytes are read and announced as soon
// as the event loop sees them; no timer polls the line.

#include "transport.h"

#include <memory>

class QSocketNotifier;

namespace core {

class SerialTransport final : public Transport {
    Q_OBJECT
public:
    explicit SerialTransport(QObject* parent = nullptr);
    ~SerialTransport() override;

    bool open(const QString& port, const platform::LineSettings& settings,
              QString* errorText = nullptr) override;
    void close() override;
    bool isOpen() const override { return line_.isOpen(); }
    platform::LineSettings settings() const override { return settings_; }

    std::int64_t write(const QByteArray& bytes) override;
    QByteArray takeReceived() override;
    qsizetype receivedCount() const override { return received_.size(); }

    bool setModemLine(platform::ModemLine line, bool raised) override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setParity(platform::Parity parity) override;
    int queuedOutput() const override { return line_.queuedOutput(); }
    bool purge(bool input, bool output) override;

    // How long a write may make no progress before it gives up (the device's queue stays
    // full, for instance under hardware flow control with nobody listening).
    void setWriteStallMs(int ms) { writeStallMs_ = ms; }

private:
    void readAvailable();
    bool reconfigure();
    // A network line: reports its failure, or has bytes it read ahead announced.
    void checkNetwork();
    void announcePendingInput();
    void fail(const QString& reason);

    platform::SerialLine line_;
    platform::LineSettings settings_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray received_;
    bool failed_ = false;
    int writeStallMs_ = 4000;
};

} // namespace core
