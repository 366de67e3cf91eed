#pragma once
// The transfer-rate arithmetic every STC boot loader shares: the chip's UART runs at its
// clock divided by a whole divisor, so a rate is only as good as the nearest divisor. Each
// loader brings its clocks per divisor step, its largest divisor and the error it allows.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace stc {

struct Divisor {
    std::uint32_t n = 0; // the timer's divisor; 0: the rate is beyond the chip
    double chipBaud = 0; // what the chip really runs at
    double error = 1;    // |chipBaud - rate| / rate
};

// The divisor for `baud` at `clockHz` when the chip's rate is clock / (clocksPerStep x n),
// n in 1..mostN.
Divisor divisorFor(double clockHz, std::uint32_t baud, int clocksPerStep,
                   std::uint32_t mostN = 65535);
bool rateUsable(const Divisor& divisor, double mostError);
// The fastest of the usual transfer rates, not above `ceiling`, whose divisor is usable;
// nothing when none is.
std::optional<std::uint32_t>
fastestUsableRate(std::uint32_t ceiling, const std::function<Divisor(std::uint32_t)>& divisorAt,
                  double mostError);
// The slowest of the usual transfer rates.
std::uint32_t slowestTransferRate();

// For refusals: the chip's real rate ("9615") and its error in percent ("0.2"); "—" for a
// rate beyond the chip.
QString chipRateText(const Divisor& divisor);
QString rateErrorText(const Divisor& divisor);

} // namespace stc
