#pragma once
// The STM32 download of the window: the core's Stm32Engine on the window's polled driver.
// The window's Timer5 and OvertimeT run the engine's judging and quiet count as well.

#include "family_download.h"
#include "stm32_engine.h"
#include "window_port_transport.h"

#include <memory>

class TMainForm;

class Stm32WindowDownload final : public FamilyDownload, private stm32::Stm32ImageSource {
public:
    explicit Stm32WindowDownload(TMainForm& form);
    ~Stm32WindowDownload() override;

    void start(const WindowDownloadRun& run, WindowReporter& reporter) override;
    bool downloadRunning() const override { return engine_->running(); }
    stm32::Stm32Engine& engine() { return *engine_; }

private:
    stm32::ImageVerdict load(std::vector<std::uint8_t>& image, QString& refusal) override;

    TMainForm& form_;
    std::unique_ptr<stm32::Stm32Engine> engine_;
    WindowPortTransport port_;
    bool timersConnected_ = false;
};
