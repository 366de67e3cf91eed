#pragma once
// The STC chips of today (STC12, STC15, STC8), known by the two-byte "magic" their boot
// loader puts in its status frame. Each family's session differs (how the clock is set,
// how the rate is switched), and the frame alone cannot tell the families apart: the
// magic, looked up here, decides. Sizes in bytes.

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
// "STC15", "STC8", ...
QString stcSeriesName(StcSeries series);
// Whether the boot loader of this series is trimmed by the host.
bool stcSeriesTrims(StcSeries series);

} // namespace devices
