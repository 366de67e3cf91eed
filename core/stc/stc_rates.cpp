/*
 * Picks serial rates a chip's clock can produce: divisorFor rounds to a whole divisor and measures
 * how far the resulting rate strays, and fastestUsableRate walks the usual adapter rates from the
 * fastest down, taking the first within the allowed error.
 */
#include "stc_rates.h"

#include <array>
#include <cmath>

namespace stc {

namespace {

// The usual rates of serial adapters, fastest first.
constexpr std::array<std::uint32_t, 8> kTransferBauds = {115200, 57600, 38400, 19200,
                                                         9600,   4800,  2400,  1200};

} // namespace

// 12 MHz, 32 clocks a step, 115200 baud: n = round(3.26) = 3, the chip runs at 125000, an error of
// 8.5 %; a divisor outside 1 to mostN returns the default Divisor.
Divisor divisorFor(double clockHz, std::uint32_t baud, int clocksPerStep, std::uint32_t mostN) {
    Divisor d;
    if (baud == 0 || clockHz <= 0 || clocksPerStep <= 0) return d;
    const double n = std::round(clockHz / (double(clocksPerStep) * baud));
    if (n < 1 || n > mostN) return d;
    d.n = std::uint32_t(n);
    d.chipBaud = clockHz / (double(clocksPerStep) * n);
    d.error = std::fabs(d.chipBaud - baud) / baud;
    return d;
}

bool rateUsable(const Divisor& divisor, double mostError) {
    return divisor.n != 0 && divisor.error <= mostError;
}

// Rates above the ceiling are skipped; nothing when no rate at or below it is usable.
std::optional<std::uint32_t>
fastestUsableRate(std::uint32_t ceiling, const std::function<Divisor(std::uint32_t)>& divisorAt,
                  double mostError) {
    for (std::uint32_t baud : kTransferBauds)
        if (baud <= ceiling && rateUsable(divisorAt(baud), mostError)) return baud;
    return std::nullopt;
}

std::uint32_t slowestTransferRate() {
    return kTransferBauds.back();
}

QString chipRateText(const Divisor& divisor) {
    return divisor.n == 0 ? QStringLiteral("—") : QString::number(std::lround(divisor.chipBaud));
}

// The error as a percentage with one decimal: 0.085 gives "8.5".
QString rateErrorText(const Divisor& divisor) {
    return divisor.n == 0 ? QStringLiteral("—") : QString::number(divisor.error * 100.0, 'f', 1);
}

} // namespace stc
