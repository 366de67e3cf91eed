#pragma once
// Helpers for the LPC2000 download tests: firmware files, and a download runner that
// drives the download logic through a recording window stand-in and the real polled
// driver on a pseudo-terminal.

#include "form_timer.h"
#include "lpc_download.h"
#include "nox_comm_driver.h"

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

class LogicRunner : public LpcDownloadHost {
public:
    LogicRunner();
    ~LogicRunner() override;

    // Settings of the window stand-in.
    QString fileName;
    QString waitFactor = "1";
    bool reset = false;
    bool autoDl = false;
    TComPortBaudRate baud = br57600;

    void start() { download.BitBtn1Click(); }
    bool idle() const { return buttonEnabled; }
    // Runs the event loop until the download button is enabled again.
    bool waitDone(int timeoutMs);

    QStringList memo;
    QStringList shown; // every text the status panel showed
    std::vector<int> progress;
    bool buttonEnabled = true;
    int minimised = 0;
    int openFailures = 0;

    TNoxCommDriver driver;
    platform::FormTimer Timer1{nullptr, 8000, false};
    platform::FormTimer Timer2{nullptr, 200, false};
    platform::FormTimer Timer3{nullptr, 300, false};
    platform::FormTimer Timer4{nullptr, 300, true};
    platform::FormTimer Timer5{nullptr, 3, false};
    LpcDownload download;

    // LpcDownloadHost
    bool ComPort_Open() override;
    void ComPort_Close() override { driver.ClosePort(); }
    void showText(const QString& text) override { shown.push_back(text); }
    QString shownText() const override { return shown.isEmpty() ? QString() : shown.back(); }
    void appendLine(const QString& line) override { memo.push_back(line); }
    void setProgress(int position) override { progress.push_back(position); }
    void setDownloadEnabled(bool on) override { buttonEnabled = on; }
    bool autoReset() const override { return reset; }
    bool autoDownload() const override { return autoDl; }
    QString waitFactorText() const override { return waitFactor; }
    QString targetFileName() const override { return fileName; }
    void finishSuccessfulDownload() override { ++minimised; }
};

// Writes `bytes` to a file in `dir` and returns its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

} // namespace lpctest
