#pragma once
// The STC window's threaded serial component ComPort1 as a core::Transport, so the core's
// STC89 engine downloads over it. The port name is the window's COM name; a change of rate
// or parity closes the port and opens it again, as the component's line threads need. A port that
// will not open or reopen leaves its reason in lastError() for the window's message box.

#include "thread_comm.h"
#include "transport.h"

class StcCommTransport final : public core::Transport {
    Q_OBJECT
public:
    explicit StcCommTransport(TComm& comm, QObject* parent = nullptr);

    // What the component's receive handler hands over.
    void received(const char* buffer, std::uint16_t length);
    // The component saw the device hang up (the adapter was pulled).
    void hungUp() { emit lineFailed(QStringLiteral("设备已不在（适配器被拔出？）")); }
    // Why the last open or change of rate failed.
    const QString& lastError() const { return lastError_; }

    bool open(const QString& port, const platform::LineSettings& settings,
              QString* errorText = nullptr) override;
    void close() override;
    bool isOpen() const override { return comm_.isOpen(); }
    platform::LineSettings settings() const override { return settings_; }
    std::int64_t write(const QByteArray& bytes) override;
    QByteArray takeReceived() override;
    qsizetype receivedCount() const override { return received_.size(); }
    bool setModemLine(platform::ModemLine line, bool raised) override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setParity(platform::Parity parity) override;
    int queuedOutput() const override;
    bool purge(bool input, bool output) override;

private:
    // Opens the closed component again with its settings now.
    bool reopen();

    TComm& comm_;
    platform::LineSettings settings_;
    QByteArray received_;
    QString lastError_;
};
