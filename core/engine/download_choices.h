#pragma once
// What the user chooses for a download, in the terms both front ends share (the window's
// ISP page and mcu-flash's options), and the one place that turns those choices into a
// DownloadRequest. Each front end then adds what only it knows (the command line's read-out
// and EEPROM files, the window's DTR/RTS settings).

#include "download_engine.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace core {

struct DownloadChoices {
    const devices::Device* device = nullptr;
    QString firmwarePath;
    // The rate: none leaves the request's default. `baudNamed`: the user named this exact
    // rate; otherwise it is the highest a family that picks its own rate may take.
    std::optional<std::uint32_t> baud;
    bool baudNamed = false;
    bool resetPulse = false;         // the family's entry pulse runs before the download
    std::optional<int> resetMs;      // its length; none: the request's default
    std::optional<int> waitFactor;   // LPC2000: wait after each data line, x 3 ms
    std::optional<bool> doubleSpeed; // STC89: 6T (true) or 12T; none: 12T
    bool verify = false;
    std::optional<double> clockMHz;         // STC15, STC8: the RC trim target
    std::optional<int> connectLimitSeconds; // STC: how long to look for the chip
};

DownloadRequest buildDownloadRequest(const DownloadChoices& choices);

} // namespace core
