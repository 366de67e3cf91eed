#pragma once
// The STC chips of today (STC12, STC15, STC8), known by the two-byte "magic" their boot
// loader puts in its status frame. Each family's session differs (how the clock is set,
// how the rate is switched), and the frame alone cannot tell the families apart: the
// magic, looked up here, decides. Sizes in bytes.
//
// Each series has one profile row here that the sessions, the refusals and the rate choice
// read. A new series is a value of StcSeries, its profile row and model rows below, and,
// when its loader speaks frames of its own, their builders (stc15_protocol.cpp).

#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>

namespace devices {

// Which session a model's boot loader speaks.
enum class StcSeries {
    Stc12,  // crystal; clock from the status frame's counts, 8-bit rate divisor
    Stc15,  // internal RC trimmed by the host, programs at 22.1184 MHz
    Stc8,   // internal RC trimmed by the host with a divider, programs at 24 MHz
    Stc8dg, // STC8G/STC8H/STC8A8K64D4: the STC8's session, trimmed by four ranges, <= 27.36 MHz
};

// Which loader session serves a series.
enum class StcSession {
    Crystal,   // the chip runs on its crystal: clock from the status counts, rate test
    TrimmedRc, // the internal RC is trimmed to the frequency asked for before erasing
};

// How a series' internal RC oscillator is trimmed (stc_trim.h).
enum class StcTrimming {
    None,           // a crystal
    TwoClocks,      // the user's clock and the programming clock in the same rounds
    Divided,        // the user's clock by a divider, twelve trims over one range first
    DividedByRange, // as Divided, the first round the ends of each of four ranges
};

// Everything the download treats differently by series: the sessions, the refusals and
// the rate choice read this row, never the series itself.
struct StcSeriesProfile {
    StcSeries series;
    const char* name; // "STC15"
    StcSession session;
    StcTrimming trimming;
    // The rate the handshake runs at when a model of the series is chosen by name.
    std::uint32_t handshakeBaud;
    std::uint32_t blockBytes;
    // Parts whose magic has this high byte have no hardware UART: the loader's serial port
    // is timed by software, in smaller blocks. 0: none.
    std::uint8_t softUartMagicHigh;
    std::uint32_t softUartBlockBytes;
    // The clock the loader programs at, in Hz (TwoClocks: the one the programming trim
    // aims at; the trim reached is used); 0: the crystal's.
    double programmingHz;
    // The frequencies the internal RC can be trimmed to, in Hz (0 and 0 for a crystal).
    double lowestTrimHz;
    double highestTrimHz;
    // Where in the status frame's payload the last trim stored its frequency; -1: nowhere.
    int storedClockAt;
    // Loaders older than this major version are not served; 0: every one.
    int oldestLoaderMajor;
    // Served only while running on the internal RC (the status frame tells).
    bool needsInternalRc;
    // The command of the frame that starts the new program.
    std::uint8_t leaveCommand;
};

struct StcModel {
    const char* name;
    std::uint16_t magic; // payload bytes 20..21 of the status frame
    StcSeries series;
    std::uint32_t codeBytes;
    std::uint32_t eepromBytes; // 0: no separate EEPROM (the program writes its own flash)
};

// Every model known, with the source of its row beside it in the table.
std::span<const StcModel> stcModels();
// The model a magic stands for; nullptr when none. Some magics are shared by two parts of
// one series (an "E" part with a 6.x boot loader and a "W" part with 7.x): the 7.x part
// is listed.
const StcModel* stcModelByMagic(std::uint16_t magic);
// The row of a series.
const StcSeriesProfile& stcSeriesProfile(StcSeries series);
// "STC15", "STC8", ...
QString stcSeriesName(StcSeries series);
// Whether the boot loader of this series is trimmed by the host.
bool stcSeriesTrims(StcSeries series);

} // namespace devices
