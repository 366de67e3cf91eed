/*
 * Keeps one channel's values in a ring and, beside it, a second ring with the minimum and maximum
 * of each finished run of kBlock values. push folds every finite value into the open run and
 * closes that run on each kBlock-th push. extremes trims non-finite values off both ends of the
 * stretch it is asked for. When at least two whole runs lie inside and the first of them is still
 * kept, it reads those runs from the block ring and scans only the partial runs at either end;
 * otherwise it scans every value.
 */
#include "plot_series.h"

#include <cmath>
#include <limits>

namespace plot {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

// open_ starts as +infinity and -infinity, so the first finite value becomes both its minimum and
// its maximum.
ChannelSeries::ChannelSeries(std::size_t capacity)
    : points_(capacity), blocks_(blockCapacity(capacity)), open_{kInfinity, -kInfinity} {}

void ChannelSeries::push(const Point& point) {
    points_.push(point);
    if (std::isfinite(point.y)) {
        open_.min = std::min(open_.min, point.y);
        open_.max = std::max(open_.max, point.y);
    }
    ++pushed_;
    // Runs are counted by pushed_, not by ring index, so their bounds stay fixed after old values
    // are overwritten: pushes 32, 64, 96 close runs 0, 1, 2.
    if (pushed_ % static_cast<qint64>(kBlock) == 0) {
        blocks_.push(open_);
        open_ = {kInfinity, -kInfinity};
    }
}

void ChannelSeries::setCapacity(std::size_t capacity) {
    points_.setCapacity(capacity);
    blocks_.setCapacity(blockCapacity(capacity));
}

void ChannelSeries::scan(std::size_t first, std::size_t last, double& low, double& high) const {
    points_.forEachSpan(first, last, [&](std::span<const Point> points) {
        for (const Point& point : points) {
            if (!std::isfinite(point.y)) continue;
            low = std::min(low, point.y);
            high = std::max(high, point.y);
        }
    });
}

Extremes ChannelSeries::extremes(std::size_t first, std::size_t last) const {
    Extremes result;
    last = std::min(last, size());
    std::size_t from = first;
    while (from < last && !std::isfinite(points_[from].y))
        ++from;
    if (from >= last) return result;
    std::size_t to = last;
    // This needs no bound check: points_[from] is finite and from < to, so the loop stops at from
    // at the latest.
    while (!std::isfinite(points_[to - 1].y))
        --to;
    result.empty = false;
    result.first = points_[from].y;
    result.last = points_[to - 1].y;

    double low = kInfinity;
    double high = -kInfinity;
    // Value numbers: index i holds value number oldest + i.
    const qint64 oldest = pushed_ - static_cast<qint64>(size());
    const qint64 block = static_cast<qint64>(kBlock);
    // firstRun rounds up to the first run starting at or after value number oldest + from; endRun
    // rounds down. With oldest 10, from 0, to 100: firstRun = 41 / 32 = 1, endRun = 110 / 32 = 3,
    // so runs 1 and 2 (values 32 to 95) come from blocks_ and the ends are scanned.
    const qint64 firstRun = (oldest + static_cast<qint64>(from) + block - 1) / block;
    const qint64 endRun = (oldest + static_cast<qint64>(to)) / block;
    // blocks_ holds only the newest closed runs, so a run before firstKeptRun has been dropped and
    // the whole stretch is scanned instead.
    const qint64 firstKeptRun = pushed_ / block - static_cast<qint64>(blocks_.size());
    if (endRun - firstRun >= 2 && firstRun >= firstKeptRun) {
        // Whole runs from their extremes, the ragged ends value by value.
        scan(from, static_cast<std::size_t>(firstRun * block - oldest), low, high);
        for (qint64 run = firstRun; run < endRun; ++run) {
            const Block& extremes = blocks_[static_cast<std::size_t>(run - firstKeptRun)];
            low = std::min(low, extremes.min);
            high = std::max(high, extremes.max);
        }
        scan(static_cast<std::size_t>(endRun * block - oldest), to, low, high);
    } else {
        scan(from, to, low, high);
    }
    result.min = low;
    result.max = high;
    return result;
}

} // namespace plot
