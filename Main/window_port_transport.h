#pragma once
// The main window's own port as a core::Transport, so the LPC2000 and STM32 engines download
// over the polled driver the window and the assistant share. Opening and closing go through
// the window's ComPort_Open and ComPort_Close, with their message boxes and lamp, but with
// the port and line settings the engine asks for: the assistant's lists are not read back.
// The port is a COM name ("COM1".."COM8"); a rate must be one of the driver's list.

#include "transport.h"

class TMainForm;
class TNoxCommDriver;

class WindowPortTransport final : public core::Transport {
    Q_OBJECT
public:
    explicit WindowPortTransport(TMainForm& form, QObject* parent = nullptr);

    // Whether the last open() succeeded and no close() followed.
    bool openedByUs() const { return openedByUs_; }

    bool open(const QString& port, const platform::LineSettings& settings,
              QString* errorText = nullptr) override;
    void close() override;
    bool isOpen() const override;
    platform::LineSettings settings() const override { return settings_; }
    std::int64_t write(const QByteArray& bytes) override;
    QByteArray takeReceived() override;
    qsizetype receivedCount() const override;
    bool setModemLine(platform::ModemLine line, bool raised) override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setParity(platform::Parity parity) override;
    int queuedOutput() const override { return -1; }
    bool purge(bool input, bool output) override;

private:
    TMainForm& form_;
    TNoxCommDriver& driver_;
    platform::LineSettings settings_;
    bool openedByUs_ = false;
};
