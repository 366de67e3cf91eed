#pragma once
// What the STC12, STC15 and STC8 download refuses before it erases anything, and why, in
// the words the window and the command line show. Empty text: nothing to refuse.

#include "stc_models.h"
#include "stc_rates.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace stc {

// The frequencies the internal RC oscillator of a series can be trimmed to, in Hz.
struct ClockSpan {
    double lowestHz;
    double highestHz;
};
std::optional<ClockSpan> trimSpan(devices::StcSeries series);

// A frequency asked for outside the model's span. Nothing asked: nothing to refuse yet
// (the chip's stored frequency is judged once it has answered).
QString clockRefusal(const devices::StcModel& model, std::optional<double> hz);
// A chip never trimmed, and no frequency given.
QString neverTrimmedText(const devices::StcModel& model);
// An EEPROM image the model has no room for.
QString eepromRefusal(const devices::StcModel& model, qsizetype eepromBytes);
// "芯片型号不符：选择的是 …，芯片回答的是 …".
QString modelMismatchText(const QString& chosen, const QString& answered);
// A transfer rate whose divisor is too far off, or beyond the chip.
QString rateRefusal(std::uint32_t baud, const Divisor& divisor);
// "12.000 MHz".
QString megahertzText(double hz);

} // namespace stc
