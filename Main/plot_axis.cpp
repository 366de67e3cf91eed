/*
 * Works out where an axis puts its marks and how it labels them. numberTicks divides the span by
 * `maxCount` for a rough step, rounds that up to 1, 2, 5 or 10 times a power of ten and lists that
 * step's multiples in the range through ticksAt. timeTicks does the same with the table of clock
 * steps, counting from local midnight, and falls back to numberTicks past a day. The two label
 * functions choose their precision from the step the marks were made with.
 */
#include "plot_axis.h"

#include <QDateTime>
#include <cmath>

namespace plot {

namespace {

std::vector<double> ticksAt(double low, double high, double step, double origin) {
    std::vector<double> ticks;
    // An empty list for a step that is not positive (NaN included) or for an infinite end.
    if (!(step > 0) || !std::isfinite(low) || !std::isfinite(high)) return ticks;
    // k starts at the first whole multiple at or above `low`. The 1e-9 step tolerance keeps a mark
    // that rounding puts just past `high`, and values within it of zero become exactly 0.
    for (double k = std::ceil((low - origin) / step);; k += 1) {
        const double value = origin + k * step;
        if (value > high + step * 1e-9) break;
        ticks.push_back(std::abs(value) < step * 1e-9 ? 0.0 : value);
    }
    return ticks;
}

// Clock steps in ms.
constexpr double kTimeSteps[] = {1,       2,       5,        10,       20,       50,      100,
                                 200,     500,     1000,     2000,     5000,     10000,   15000,
                                 30000,   60000,   120000,   300000,   600000,   900000,  1800000,
                                 3600000, 7200000, 10800000, 21600000, 43200000, 86400000};

} // namespace

std::vector<double> numberTicks(double low, double high, int maxCount) {
    // ticksAt(low, low, 1, 0) gives a mark at `low` only when `low` is a whole number, and none
    // otherwise.
    if (!(high > low) || maxCount < 1) return ticksAt(low, low, 1, 0);
    // Example: low 0, high 7, maxCount 5 gives rough 1.4 and power 1. Factor 2 is the first that
    // reaches it, so the step is 2 and the marks are 0, 2, 4, 6.
    const double rough = (high - low) / maxCount;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    std::vector<double> ticks = ticksAt(low, high, step, 0);
    // A short axis (few marks allowed) may round its step up past its own span and keep one
    // mark only; the next smaller round step gives it a scale.
    for (int smaller = 0; ticks.size() < 2 && smaller < 3; ++smaller) {
        // Example: step 50 gives log10 1.699, floor 1, mantissa 5, so the step becomes 20. The
        // 1e-9 keeps an exact power such as 1000 from reading as 2.999.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        step /= mantissa > 4.5 ? 2.5 : 2.0; // 5 -> 2, 2 -> 1, 1 -> 0.5
        ticks = ticksAt(low, high, step, 0);
    }
    return ticks;
}

std::vector<double> timeTicks(double lowMs, double highMs, int maxCount) {
    // The origin is `lowMs`, so k = 0 yields exactly one mark, at `lowMs`.
    if (!(highMs > lowMs) || maxCount < 1) return ticksAt(lowMs, lowMs, 1, lowMs);
    const double rough = (highMs - lowMs) / maxCount;
    for (const double step : kTimeSteps) {
        // The first table step at least as long as the rough step wins.
        if (step < rough) continue;
        // Round on the local clock: from local midnight of the first day.
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(lowMs));
        const double midnight =
            static_cast<double>(QDateTime(start.date(), QTime(0, 0)).toMSecsSinceEpoch());
        return ticksAt(lowMs, highMs, step, midnight);
    }
    // A rough step longer than the table's last step gets plain round numbers of milliseconds.
    return numberTicks(lowMs, highMs, maxCount);
}

QString numberLabel(double value, double step) {
    // Example: step 0.05 gives log10 -1.3, floor -2, so 2 decimals. Steps of 1 or more clamp to 0
    // decimals.
    const int decimals =
        step > 0 ? std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12) : 6;
    if (std::abs(value) >= 1e7 || (value != 0 && std::abs(value) < 1e-4 && step < 1e-4))
        return QString::number(value, 'g', 6);
    return QString::number(value, 'f', decimals);
}

QString timeLabel(double ms, double stepMs) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)));
    return time.toString(stepMs < 1000 ? QStringLiteral("hh:mm:ss.zzz")
                                       : QStringLiteral("hh:mm:ss"));
}

} // namespace plot
