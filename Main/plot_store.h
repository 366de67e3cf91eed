#pragma once
// What the plot keeps: the last N samples (N from kMinPoints to kMaxPoints), every channel's
// values in them, and their arrival times. Memory is bounded by N values a channel. For
// drawing, a channel is reduced to the minimum and maximum of the values on each pixel column,
// so the cost of a picture follows its width, not the number of samples.

#include "plot_sample.h"
#include "plot_series.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace plot {

enum class XAxis { SampleNumber, ArrivalTime };

struct Range {
    double low = 0;
    double high = 0;
    bool operator==(const Range&) const = default;
};

// The values of one channel that fall on one pixel column. A column no finite value falls on
// is empty. `first` and `last` join the column to its neighbours.
using Column = Extremes;

struct PointValue {
    double x = 0;
    double y = 0;
};

class ChannelStore {
public:
    static constexpr int kMinPoints = 10;
    static constexpr int kMaxPoints = 1'000'000;
    static constexpr int kDefaultPoints = 1000;

    explicit ChannelStore(int points = kDefaultPoints);

    int points() const { return points_; }
    // Out-of-range values are brought into range; the newest samples are kept.
    void setPoints(int points);
    XAxis xAxis() const { return xAxis_; }
    void setXAxis(XAxis axis) { xAxis_ = axis; }

    void add(const Sample& sample);
    void clear();

    // Samples added since the start or the last clear(), and how many of them are kept.
    qint64 samplesAdded() const { return nextSeq_; }
    qsizetype samplesKept() const { return static_cast<qsizetype>(times_.size()); }
    int channelCount() const { return static_cast<int>(channels_.size()); }
    // Values kept for a channel (for tests of the memory bound).
    qsizetype valuesKept(int channel) const;
    quint64 nonFiniteValues() const { return nonFinite_; }

    // The X extent of the kept samples: sample numbers, or arrival times in ms since the epoch.
    std::optional<Range> xRange() const;
    // `channel` on `width` columns spread evenly over `x` (column c holds [low + c·step,
    // low + (c+1)·step), the last one also `x.high`).
    std::vector<Column> columns(int channel, const Range& x, int width) const;
    // The kept samples again, oldest first, as they were added (for the export).
    std::vector<Sample> keptSamples(NumberWidth width) const;
    // The kept value of `channel` nearest to `x`, if it has one.
    std::optional<PointValue> valueNear(int channel, double x) const;

private:
    using Point = ChannelSeries::Point;
    double xOf(qint64 seq) const;
    // The first index of `ring` at or after `x`, among the kept samples.
    std::size_t indexAtOrAfter(const ChannelSeries& ring, double x) const;
    std::optional<std::size_t> directIndex(const ChannelSeries& ring, double x) const;
    // The same, knowing the answer is at `from` or after it.
    std::size_t indexAtOrAfterFrom(const ChannelSeries& ring, double x, std::size_t from) const;
    qint64 oldestSeq() const { return nextSeq_ - static_cast<qint64>(times_.size()); }

    int points_;
    XAxis xAxis_ = XAxis::SampleNumber;
    qint64 nextSeq_ = 0;
    Ring<qint64> times_;                  // arrival of the kept samples, never decreasing
    std::vector<ChannelSeries> channels_; // by channel id
    quint64 nonFinite_ = 0;
};

// The Y range that shows every finite value of `columns`, with a margin; a flat line gets a
// band around it. `fixed` ends replace the computed ones.
Range yRangeOf(const std::vector<std::vector<Column>>& columns, std::optional<double> fixedLow = {},
               std::optional<double> fixedHigh = {});

} // namespace plot
