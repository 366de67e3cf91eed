#pragma once
// Helpers for the LPC2000 download tests: firmware files, and a download runner that
// drives the core's download engine on a pseudo-terminal with a recording window stand-in.

#include "lpc2000_engine.h"
#include "serial_transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

namespace lpctest {

// Deterministic bytes; with `validVectors` the word at 0x14 makes the vectors sum to zero.
std::vector<std::uint8_t> makeImage(std::size_t size, unsigned seed, bool validVectors = true);
// Intel HEX text for the image: 32-byte records, extended linear address records as needed.
QByteArray toHex(const std::vector<std::uint8_t>& image);
// The image as the loader pads it.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image);

// The core's LPC2000 engine on a real serial line, reading the file at the part ID as the
// window does, with a recording stand-in for the window's status panel, Memo1, progress bar
// and Download button.
class LogicRunner : public core::DownloadReporter {
public:
    LogicRunner();
    ~LogicRunner() override;

    // Settings of the window stand-in.
    QString fileName;
    QString waitFactor = "1";
    bool reset = false;
    bool autoDl = false;
    std::uint32_t baud = 57600;
    const devices::Device* device = nullptr; // the device chosen; none: the chip decides
    bool verify = false;                     // read the flash back after writing

    // Opens the line COM1 is mapped to and starts, as the Download button does.
    void start();
    bool idle() const { return buttonEnabled; }
    // Runs the event loop until the download button is enabled again.
    bool waitDone(int timeoutMs);

    QStringList memo;
    QStringList shown;          // every text the status panel showed
    std::vector<int> positions; // every position the progress bar took
    bool buttonEnabled = true;
    int minimised = 0;
    core::DownloadResult result = core::DownloadResult::Programmed;

    core::SerialTransport line;
    lpc2000::Lpc2000Engine engine;

    QString shownText() const { return shown.isEmpty() ? QString() : shown.back(); }

    // core::DownloadReporter
    void status(const QString& text) override { shown.push_back(text); }
    void logLine(const QString& text) override { memo.push_back(text); }
    void progress(int position) override { positions.push_back(position); }
    void finished(core::DownloadResult r, const QString& message) override;
};

// Writes `bytes` to a file in `dir` and returns its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

} // namespace lpctest
