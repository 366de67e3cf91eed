#pragma once
// Runs the STM32 engine on a serial transport over a pseudo-terminal, with the simulated boot
// loader at the other end and a small stand-in for the main window: it records what the
// engine reports and loads the image as the window does when the chip has acknowledged the
// erase command.

#include "firmware_loader.h"
#include "pty.h"
#include "serial_transport.h"
#include "stm32_engine.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

class Stm32Rig : public core::DownloadReporter, public stm32::Stm32ImageSource {
public:
    // `quietTickMs`: one tick of the quiet-line count (1000 in the window; shorter here so a
    // time-out does not take seven seconds; the engine counts ticks either way).
    explicit Stm32Rig(stm32sim::Options options, int quietTickMs = 100) {
        engine.setQuietTickMs(quietTickMs);
        engine.setImageSource(this);
        sim = std::make_unique<stm32sim::Simulator>(std::move(options), pty.masterFd(),
                                                    [this] { pty.hangUp(); });
        sim->start();
    }
    ~Stm32Rig() override {
        engine.cancel();
        transport.close();
        sim->stop();
    }

    // Runs one download of `file` to its end; false if it did not end in `timeoutMs`.
    bool run(const QString& file, int timeoutMs = 60000) {
        fileName = file;
        ended = false;
        // As the window does: a damaged file is refused before the port opens.
        if (checkBeforeOpening) {
            if (const QString refusal = firmware::damagedHexRefusal(file); !refusal.isEmpty()) {
                positions.push_back(0);
                statuses << refusal;
                lines << refusal;
                return true;
            }
        }
        core::DownloadRequest request;
        request.portPath = pty.slavePath();
        request.reset.pulse = reset;
        request.reset.pulseMs = 500;
        request.verify = verify;
        request.startAddress = startAddress;
        request.unprotect = unprotect;
        started = true;
        engine.start(request, transport, *this);
        return testing_support::waitUntil([this] { return ended || dropped(); }, timeoutMs);
    }
    bool dropped() const { return !engine.running() && transport.isOpen(); }

    void status(const QString& text) override { statuses << text; }
    void logLine(const QString& line) override {
        // The first line of a run replaces the output area.
        if (std::exchange(started, false)) lines.clear();
        lines << line;
    }
    void progress(int) override { positions.push_back(engine.progressPosition()); }
    void finished(core::DownloadResult r, const QString& message) override {
        result = r;
        endMessage = message;
        ended = true;
        succeeded = r == core::DownloadResult::Programmed;
    }
    stm32::ImageVerdict load(std::vector<std::uint8_t>& image, QString& refusal) override {
        std::vector<std::uint8_t> stream;
        const auto loaded = firmware::loadFirmware(fileName, stream, image_.data());
        if (loaded.outcome == firmware::LoadOutcome::HexDamaged) {
            refusal = loaded.statusText;
            return stm32::ImageVerdict::Refused;
        }
        if (!loaded.statusText.isEmpty()) statuses << loaded.statusText;
        if (loaded.outcome == firmware::LoadOutcome::FileMissing)
            return stm32::ImageVerdict::Dropped;
        if (loaded.outcome != firmware::LoadOutcome::Loaded) return stm32::ImageVerdict::Held;
        lines << firmware::sizeLine(loaded.size);
        image.assign(image_.begin(), image_.begin() + std::ptrdiff_t(loaded.size));
        return stm32::ImageVerdict::Loaded;
    }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.back(); }

    platform::PtyPair pty;
    core::SerialTransport transport;
    stm32::Stm32Engine engine;
    std::unique_ptr<stm32sim::Simulator> sim;

    QString fileName;
    bool reset = false;
    bool verify = false;
    std::optional<std::uint32_t> startAddress;
    bool unprotect = false;
    bool checkBeforeOpening = true; // false: as if the file were damaged after that check
    bool started = false;
    bool ended = false;
    bool succeeded = false;
    core::DownloadResult result = core::DownloadResult::Cancelled;
    QString endMessage;
    QStringList statuses;
    QStringList lines;
    std::vector<int> positions; // the progress bar's position, in image bytes

private:
    std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(firmware::kFirmwareImageSize);
};
