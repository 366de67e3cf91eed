#pragma once
// Where an axis gets its marks: round values (1, 2 or 5 times a power of ten; for times, whole
// steps of a clock from a millisecond to a day) spread over the range.

#include <QString>
#include <vector>

namespace plot {

// Round values in [low, high], no more than `maxCount` of them (at least one step apart).
std::vector<double> numberTicks(double low, double high, int maxCount);
// The same for times in ms since the epoch, on the local clock's round steps.
std::vector<double> timeTicks(double lowMs, double highMs, int maxCount);

// An axis or readout label: as short as possible yet distinct at `step`.
QString numberLabel(double value, double step);
// "hh:mm:ss", with milliseconds when `stepMs` is under a second.
QString timeLabel(double ms, double stepMs);

} // namespace plot
