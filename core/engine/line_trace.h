#pragma once
// A raw trace of one download for bug reports: every frame in both directions as hex, every
// DTR/RTS change and line-rate change, each with a time stamp in milliseconds since the
// trace began.
//
//   # mcu-flash line trace
//   # time_ms  what  details
//        0.000  OPEN  /dev/ttyUSB0 115200 8E1
//        0.021  DTR   1
//      105.420  TX    7F
//      106.998  RX    79
//      ...
//      940.114  NOTE  写地址: 0x08000000
//      950.300  CLOSE
//
// Lines are kept in memory and go to the file in large pieces (and at close), so writing the
// trace never holds up the download.

#include "serial_line.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

namespace core {

class LineTrace {
public:
    LineTrace() = default;
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    // Creates (truncates) the file. False, with the reason, when it cannot be written.
    bool begin(const QString& path, QString* errorText = nullptr);
    bool active() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }

    void opened(const QString& port, const platform::LineSettings& settings);
    void closed();
    void sent(const QByteArray& bytes);
    void received(const QByteArray& bytes);
    void modemLine(platform::ModemLine line, bool raised);
    void baudRate(std::uint32_t baud);
    void parity(platform::Parity parity);
    void purged(bool input, bool output);
    // A line of the download's own (a block's address, the end), for reading alongside.
    void note(const QString& text);
    // Writes what is kept and closes the file.
    void end();

private:
    void line(const char* what, const QByteArray& details);
    void flushIfLarge();

    QFile file_;
    QElapsedTimer clock_;
    QByteArray pending_;
};

// The settings as the trace writes them: "115200 8E1".
QByteArray lineSettingsText(const platform::LineSettings& settings);

} // namespace core
