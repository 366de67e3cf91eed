#pragma once
// One serial transport for every download engine: the engines speak to a chip only through
// this interface, so the same engine runs on a real line (SerialTransport) and on a script
// of chip answers in tests (ScriptedTransport).
//
// Received bytes are collected by the transport and announced with bytesArrived() the
// moment they come in; the engine takes them with takeReceived(). Nothing here blocks
// waiting for the chip.

#include "serial_line.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>

namespace core {

class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Transport() override = default;

    // Opens `port` (a device path) with `settings`. False with a short reason in
    // `errorText` when the port cannot be had. A line that keeps only part of the settings
    // (a pseudo-terminal drops parity) still counts as open, as the drivers always did.
    virtual bool open(const QString& port, const platform::LineSettings& settings,
                      QString* errorText = nullptr) = 0;
    // Releases the line; bytes not yet taken are dropped. Safe to call when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual platform::LineSettings settings() const = 0;

    // Hands all bytes to the line; waits only while the device's own queue is full, and not
    // past a few seconds without progress. Returns the count taken (less than asked when it
    // gave up), or -1 when the line failed (lineFailed() is emitted as well).
    virtual std::int64_t write(const QByteArray& bytes) = 0;
    // The bytes received since the last call, oldest first.
    virtual QByteArray takeReceived() = 0;
    // Bytes received and not yet taken.
    virtual qsizetype receivedCount() const = 0;

    // Raises or lowers DTR or RTS. False when the line refused (a pseudo-terminal has no
    // modem lines); callers may go on, as the families' reset pulses always have.
    virtual bool setModemLine(platform::ModemLine line, bool raised) = 0;
    // Changes the rate, keeping the other settings. False when the line did not take them
    // all (on a pseudo-terminal, any parity).
    virtual bool setBaudRate(std::uint32_t baud) = 0;
    // Changes the parity, keeping the other settings. False when the line did not take them
    // all (a pseudo-terminal drops parity) or could not be set up again; a line that is
    // still open afterwards goes on as before.
    virtual bool setParity(platform::Parity parity) = 0;
    // Bytes written but not yet on the wire; -1 when it cannot be told.
    virtual int queuedOutput() const = 0;
    // Drops what waits to be sent and/or what was received and not yet taken.
    virtual bool purge(bool input, bool output) = 0;

signals:
    // New bytes wait in takeReceived().
    void bytesArrived();
    // The line stopped working (the device vanished, a write failed). The transport stays
    // "open" until close(), but nothing more arrives.
    void lineFailed(const QString& reason);
};

} // namespace core
