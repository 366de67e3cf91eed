#pragma once
// Runs the STM32 download state machine on the polled driver over a pseudo-terminal, with
// the simulated boot loader at the other end and a small stand-in for the main window.

#include "clock.h"
#include "firmware_loader.h"
#include "form_timer.h"
#include "nox_comm_driver.h"
#include "pty.h"
#include "settings_store.h"
#include "stm32_protocol.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QStringList>
#include <memory>

class Stm32Rig : public stm32::Stm32Host {
public:
    // `overtimeMs`: period of the OvertimeT stand-in (1000 in the window; shorter here so a
    // time-out does not take seven seconds; the state machine counts ticks either way).
    explicit Stm32Rig(stm32sim::Options options, int overtimeMs = 100)
        : timer5(nullptr, 3), overtime(nullptr, overtimeMs), download(*this, driver) {
        platform::SettingsStore::setPortMapping("COM1", pty.slavePath());
        QObject::connect(&timer5, &platform::FormTimer::timeout,
                         [this] { download.Timer5Timer(); });
        QObject::connect(&overtime, &platform::FormTimer::timeout,
                         [this] { download.OvertimeTTimer(); });
        sim = std::make_unique<stm32sim::Simulator>(std::move(options), pty.masterFd(),
                                                    [this] { pty.hangUp(); });
        sim->start();
    }
    ~Stm32Rig() override {
        timer5.setEnabled(false);
        overtime.setEnabled(false);
        driver.ClosePort();
        sim->stop();
    }

    // Runs one download of `file` to its end; false if it did not end in `timeoutMs`.
    bool run(const QString& file, int timeoutMs = 60000) {
        fileName = file;
        ended = false;
        download.STM32UP();
        return testing_support::waitUntil([this] { return ended; }, timeoutMs);
    }

    bool openPort() override {
        driver.setComPort(pnCOM1);
        driver.setComPortSpeed(br115200);
        driver.setComPortParity(ptEVEN);
        driver.RxAccumCount = 0;
        portOpen = driver.OpenPort();
        return portOpen;
    }
    void closePort() override {
        driver.ClosePort();
        portOpen = false;
    }
    bool autoReset() const override { return reset; }
    void setDownloadEnabled(bool on) override {
        downloadEnabled = on;
        if (on) ended = true;
    }
    void enablePortBoxes() override { boxesEnabled = true; }
    void setStatus(const QString& text) override { statuses << text; }
    void setMemoText(const QString& text) override { lines = QStringList{text}; }
    void appendLine(const QString& line) override { lines << line; }
    void setProgress(int position) override { progress.push_back(position); }
    void setTimer5(bool on) override { timer5.setEnabled(on); }
    void setOvertimeT(bool on) override { overtime.setEnabled(on); }
    QString targetFileRefusal() override {
        return checkBeforeOpening ? firmware::damagedHexRefusal(fileName) : QString();
    }
    bool loadImage(QString& refusal) override {
        const auto result = firmware::loadFirmware(fileName, stream, image_.data());
        if (result.outcome == firmware::LoadOutcome::HexDamaged) {
            refusal = result.statusText;
            return false;
        }
        if (!result.statusText.isEmpty()) statuses << result.statusText;
        if (result.outcome == firmware::LoadOutcome::FileMissing) {
            overtime.setEnabled(false);
            setDownloadEnabled(true);
        }
        if (result.outcome != firmware::LoadOutcome::Loaded) return false;
        lines << firmware::sizeLine(result.size);
        size_ = result.size;
        return true;
    }
    const std::uint8_t* image() const override { return image_.data(); }
    std::size_t imageSize() const override { return size_; }
    void downloadSucceeded() override { succeeded = true; }
    void blockFor(int ms) override { platform::sleepMs(ms); }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.back(); }

    platform::PtyPair pty;
    TNoxCommDriver driver;
    platform::FormTimer timer5;
    platform::FormTimer overtime;
    stm32::Stm32Download download;
    std::unique_ptr<stm32sim::Simulator> sim;

    QString fileName;
    bool reset = false;
    bool checkBeforeOpening = true; // false: as if the file were damaged after that check
    bool ended = false;
    bool portOpen = false;
    bool downloadEnabled = true;
    bool boxesEnabled = false;
    bool succeeded = false;
    QStringList statuses;
    QStringList lines;
    std::vector<int> progress;

private:
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(firmware::kFirmwareImageSize);
    std::size_t size_ = 0;
};
