#pragma once
// One channel's kept values, oldest first, with the minimum and maximum of every run of
// kBlock values kept beside them, so that the extremes of a long stretch are read from the
// runs rather than from every value.

#include "plot_ring.h"

#include <QtGlobal>
#include <cstddef>

namespace plot {

// The finite values of a stretch: their extremes and the first and last of them.
struct Extremes {
    bool empty = true;
    double min = 0;
    double max = 0;
    double first = 0;
    double last = 0;
};

class ChannelSeries {
public:
    struct Point {
        qint64 seq; // the number of the sample it came in
        double y;
    };
    static constexpr std::size_t kBlock = 32;

    explicit ChannelSeries(std::size_t capacity);

    void push(const Point& point);
    // Keeps the newest `capacity` values.
    void setCapacity(std::size_t capacity);

    std::size_t size() const { return points_.size(); }
    const Point& operator[](std::size_t index) const { return points_[index]; }
    template <typename Key, typename Less> std::size_t lowerBound(const Key& key, Less less) const {
        return points_.lowerBound(key, less);
    }
    template <typename Visit>
    void forEachSpan(std::size_t first, std::size_t last, Visit visit) const {
        points_.forEachSpan(first, last, visit);
    }

    // The values at indexes [first, last).
    Extremes extremes(std::size_t first, std::size_t last) const;

private:
    struct Block {
        double min;
        double max;
    };
    void scan(std::size_t first, std::size_t last, double& low, double& high) const;
    static std::size_t blockCapacity(std::size_t capacity) { return capacity / kBlock + 2; }

    Ring<Point> points_;
    Ring<Block>
        blocks_; // the newest complete runs; run b holds values b·kBlock to b·kBlock + kBlock - 1
    qint64 pushed_ = 0; // values ever pushed: the number of the next one
    Block open_;        // the run being filled
};

} // namespace plot
