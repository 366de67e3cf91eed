/*
 * Holds the arrival times of the last N samples in one ring and each channel's values in a
 * ChannelSeries of the same capacity. Sample numbers (seq) tie them together: the time of sample s
 * sits at index s - oldestSeq() of times_. A channel missing from some samples holds values older
 * than the kept samples; every search treats those as lying before any x. columns() finds each
 * pixel column's stretch of indexes by search and reduces it with ChannelSeries::extremes.
 */
#include "plot_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plot {

// times_ is built from the clamped points_, which works because points_ is declared before times_
// and members initialise in that order.
ChannelStore::ChannelStore(int points)
    : points_(std::clamp(points, kMinPoints, kMaxPoints)),
      times_(static_cast<std::size_t>(points_)) {}

void ChannelStore::setPoints(int points) {
    points_ = std::clamp(points, kMinPoints, kMaxPoints);
    times_.setCapacity(static_cast<std::size_t>(points_));
    for (ChannelSeries& ring : channels_)
        ring.setCapacity(static_cast<std::size_t>(points_));
}

void ChannelStore::add(const Sample& sample) {
    // Times that go back (the clock was set) would break the order the search relies on.
    const qint64 time =
        times_.empty() ? sample.arrivalMs : std::max(sample.arrivalMs, times_.back());
    times_.push(time);
    // A seq is taken even for a sample with no values, so seq - oldestSeq() always matches a slot
    // of times_.
    const qint64 seq = nextSeq_++;
    for (const ChannelValue& value : sample.values) {
        if (value.channel < 0 || value.channel >= kMaxChannels) continue;
        // A new channel id grows channels_ up to it: a first value on channel 3 also creates empty
        // channels 0 to 2.
        while (channelCount() <= value.channel)
            channels_.emplace_back(static_cast<std::size_t>(points_));
        channels_[static_cast<std::size_t>(value.channel)].push({seq, value.value});
        // Non-finite values are stored like any other; extremes skips them, and this count feeds
        // the on-screen note.
        if (!std::isfinite(value.value)) ++nonFinite_;
    }
}

void ChannelStore::clear() {
    times_.clear();
    channels_.clear();
    nextSeq_ = 0;
    nonFinite_ = 0;
}

qsizetype ChannelStore::valuesKept(int channel) const {
    if (channel < 0 || channel >= channelCount()) return 0;
    return static_cast<qsizetype>(channels_[static_cast<std::size_t>(channel)].size());
}

double ChannelStore::xOf(qint64 seq) const {
    if (xAxis_ == XAxis::SampleNumber) return static_cast<double>(seq);
    // seq must be a kept sample's number; seq - oldestSeq() is then its index in times_.
    return static_cast<double>(times_[static_cast<std::size_t>(seq - oldestSeq())]);
}

std::optional<Range> ChannelStore::xRange() const {
    if (times_.empty()) return std::nullopt;
    return Range{xOf(oldestSeq()), xOf(nextSeq_ - 1)};
}

std::optional<std::size_t> ChannelStore::directIndex(const ChannelSeries& ring, double x) const {
    // By sample number, a channel present in every sample holds sample s at a known place.
    if (xAxis_ != XAxis::SampleNumber || ring.size() == 0) return std::nullopt;
    const qint64 front = ring[0].seq;
    // Seqs only increase within a ring, so if the first and last differ by size - 1 (say 5 and 9
    // with 5 values) every seq between them is present once and the index is plain arithmetic.
    if (ring[ring.size() - 1].seq - front != static_cast<qint64>(ring.size()) - 1)
        return std::nullopt;
    // ceil gives the first whole sample at or after x, never before the oldest kept one; the index
    // is clamped to [0, size], where size means past the end.
    const double wanted = std::max(std::ceil(x), static_cast<double>(oldestSeq()));
    const double index =
        std::clamp(wanted - static_cast<double>(front), 0.0, static_cast<double>(ring.size()));
    return static_cast<std::size_t>(index);
}

std::size_t ChannelStore::indexAtOrAfter(const ChannelSeries& ring, double x) const {
    if (const auto index = directIndex(ring, x)) return *index;
    const qint64 oldest = oldestSeq();
    // The predicate only ever turns from true to false along the ring, because seqs increase and
    // kept times never decrease, which lowerBound needs.
    return ring.lowerBound(x, [&](const Point& point, double key) {
        // A value older than the kept samples has no time and is never shown.
        return point.seq < oldest || xOf(point.seq) < key;
    });
}

std::size_t ChannelStore::indexAtOrAfterFrom(const ChannelSeries& ring, double x,
                                             std::size_t from) const {
    // Galloping from `from`: the next column's stretch lies just after the last one, so the
    // search stays among values that are read anyway instead of jumping across the buffer.
    if (const auto index = directIndex(ring, x)) return *index;
    const qint64 oldest = oldestSeq();
    const auto before = [&](std::size_t index) {
        return ring[index].seq < oldest || xOf(ring[index].seq) < x;
    };
    std::size_t low = from;
    std::size_t stride = 1;
    // Probes from + 1, from + 3, from + 7, ..., so the cost grows with the log of the distance
    // from `from`, not the ring size.
    while (low + stride < ring.size() && before(low + stride)) {
        low += stride;
        stride *= 2;
    }
    std::size_t high = std::min(low + stride, ring.size());
    // If `from` itself is not before x, it is the answer; when from equals the size, the bisection
    // is skipped and high is the end.
    if (low < high && !before(low)) return low;
    while (low + 1 < high) { // before(low) holds, before(high) does not (or high is the end)
        const std::size_t mid = low + (high - low) / 2;
        if (before(mid))
            low = mid;
        else
            high = mid;
    }
    return high;
}

std::vector<Column> ChannelStore::columns(int channel, const Range& x, int width) const {
    std::vector<Column> result(static_cast<std::size_t>(std::max(width, 0)));
    // The negated comparison also rejects a NaN bound; an empty vector of `width` empty columns is
    // returned in every rejected case.
    if (width <= 0 || channel < 0 || channel >= channelCount() || !(x.high >= x.low)) return result;
    const ChannelSeries& ring = channels_[static_cast<std::size_t>(channel)];
    // A zero-width range still gets a nonzero step, so column bounds after the first move past
    // x.low.
    const double step = x.high > x.low ? (x.high - x.low) / width : 1;
    std::size_t begin = indexAtOrAfter(ring, x.low);
    // Searching just above x.high makes the end include values lying exactly on x.high.
    const std::size_t end = indexAtOrAfter(ring, std::nextafter(x.high, HUGE_VAL));
    for (int c = 0; c < width && begin < end; ++c) {
        // Each column's stretch of values is found by search, then reduced.
        const std::size_t stop =
            c == width - 1 ? end
                           : std::min(end, indexAtOrAfterFrom(ring, x.low + (c + 1) * step, begin));
        result[static_cast<std::size_t>(c)] = ring.extremes(begin, stop);
        begin = stop;
    }
    return result;
}

std::vector<Sample> ChannelStore::keptSamples(NumberWidth width) const {
    // One Sample per kept sample, indexed by seq - oldest, so each channel's values land in their
    // own sample.
    std::vector<Sample> samples(times_.size());
    const qint64 oldest = oldestSeq();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].arrivalMs = times_[i];
        samples[i].width = width;
    }
    for (int channel = 0; channel < channelCount(); ++channel) {
        const ChannelSeries& ring = channels_[static_cast<std::size_t>(channel)];
        // Values older than the kept samples have no slot and are skipped.
        const std::size_t first =
            ring.lowerBound(oldest, [](const Point& point, qint64 seq) { return point.seq < seq; });
        ring.forEachSpan(first, ring.size(), [&](std::span<const Point> points) {
            for (const Point& point : points)
                samples[static_cast<std::size_t>(point.seq - oldest)].values.push_back(
                    {channel, point.y});
        });
    }
    return samples;
}

std::optional<PointValue> ChannelStore::valueNear(int channel, double x) const {
    if (channel < 0 || channel >= channelCount()) return std::nullopt;
    const ChannelSeries& ring = channels_[static_cast<std::size_t>(channel)];
    const std::size_t after = indexAtOrAfter(ring, x);
    std::optional<PointValue> best;
    const auto consider = [&](std::size_t index) {
        if (index >= ring.size() || ring[index].seq < oldestSeq()) return;
        const PointValue candidate{xOf(ring[index].seq), ring[index].y};
        // Equal distances keep the candidate considered first, the one before x.
        if (!best || std::abs(candidate.x - x) < std::abs(best->x - x)) best = candidate;
    };
    if (after > 0) consider(after - 1);
    consider(after);
    return best;
}

Range yRangeOf(const std::vector<std::vector<Column>>& columns, std::optional<double> fixedLow,
               std::optional<double> fixedHigh) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const std::vector<Column>& channel : columns)
        for (const Column& column : channel)
            if (!column.empty) {
                low = std::min(low, column.min);
                high = std::max(high, column.max);
            }
    // No finite value leaves low at +infinity above high, and the range falls back to -1 to 1.
    if (low > high) {
        low = -1;
        high = 1;
    } else if (low == high) {
        // A flat line at 5 becomes 4.5 to 5.5; a flat line at 0 becomes -1 to 1.
        const double band = low == 0 ? 1 : std::abs(low) * 0.1;
        low -= band;
        high += band;
    } else {
        // Five percent of the span is added at each end: 0 to 100 becomes -5 to 105.
        const double margin = (high - low) * 0.05;
        low -= margin;
        high += margin;
    }
    if (fixedLow) low = *fixedLow;
    if (fixedHigh) high = *fixedHigh;
    // For example, a fixed low of 10 with a computed high of 5 gives 10 to 11.
    if (!(high > low)) high = low + 1; // a fixed end beyond the other
    return {low, high};
}

} // namespace plot
