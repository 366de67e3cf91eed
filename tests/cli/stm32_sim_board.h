#pragma once
// A board for the command line's end-to-end tests: the simulated STM32 on its own
// pseudo-terminal.

#include "pty.h"
#include "stm32_sim_core.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

struct SimBoard {
    platform::PtyPair pty;
    std::unique_ptr<stm32sim::Simulator> sim;
    explicit SimBoard(stm32sim::Options options = {}) {
        sim = std::make_unique<stm32sim::Simulator>(std::move(options), pty.masterFd(),
                                                    [this] { pty.hangUp(); });
        sim->start();
    }
    ~SimBoard() { sim->stop(); }
    QString port() const { return pty.slavePath(); }
    // `bytes` of flash from `offset` (fewer where the flash ends).
    std::vector<std::uint8_t> flashAt(std::size_t offset, std::size_t bytes) const {
        const std::vector<std::uint8_t> flash = sim->flash();
        const std::size_t begin = std::min(offset, flash.size());
        const std::size_t end = std::min(offset + bytes, flash.size());
        return {flash.begin() + qsizetype(begin), flash.begin() + qsizetype(end)};
    }
    std::vector<std::uint8_t> flashStart(std::size_t bytes) const { return flashAt(0, bytes); }
};
