// The plot's channel store: what it keeps, how it reduces channels to pixel columns, and the
// Y range it draws.

#include "plot_store.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using plot::ChannelStore;
using plot::Column;
using plot::Range;
using plot::Sample;
using plot::XAxis;

namespace {

Sample sampleOf(std::vector<plot::ChannelValue> values, qint64 arrivalMs = 0) {
    return Sample{arrivalMs, plot::NumberWidth::Double, std::move(values)};
}

// The reference reduction: every kept point put on its column one by one.
std::vector<Column> columnsByPoint(const std::vector<std::pair<double, double>>& points,
                                   const Range& x, int width) {
    std::vector<Column> columns(static_cast<std::size_t>(width));
    const double step = (x.high - x.low) / width;
    for (const auto& [px, py] : points) {
        if (px < x.low || px > x.high || !std::isfinite(py)) continue;
        // Column c holds [low + c·step, low + (c+1)·step): the division finds it to within
        // one, the bounds themselves decide.
        int c = std::clamp(static_cast<int>(std::floor((px - x.low) / step)), 0, width - 1);
        while (c + 1 < width && px >= x.low + (c + 1) * step)
            ++c;
        while (c > 0 && px < x.low + c * step)
            --c;
        Column& column = columns[static_cast<std::size_t>(c)];
        if (column.empty) {
            column = {false, py, py, py, py};
        } else {
            column.min = std::min(column.min, py);
            column.max = std::max(column.max, py);
            column.last = py;
        }
    }
    return columns;
}

void expectSameColumns(const std::vector<Column>& actual, const std::vector<Column>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < actual.size(); ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(actual[c].empty, expected[c].empty);
        if (actual[c].empty) continue;
        EXPECT_EQ(actual[c].min, expected[c].min);
        EXPECT_EQ(actual[c].max, expected[c].max);
        EXPECT_EQ(actual[c].first, expected[c].first);
        EXPECT_EQ(actual[c].last, expected[c].last);
    }
}

} // namespace

TEST(PlotStore, PointsAreClampedToTheirRange) {
    const struct {
        int asked;
        int kept;
    } cases[] = {
        {0, 10}, {9, 10}, {10, 10}, {1000, 1000}, {1'000'000, 1'000'000}, {1'000'001, 1'000'000},
        {-5, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelStore(c.asked).points(), c.kept) << c.asked;
        ChannelStore store;
        store.setPoints(c.asked);
        EXPECT_EQ(store.points(), c.kept) << c.asked;
    }
    EXPECT_EQ(ChannelStore().points(), 1000);
}

TEST(PlotStore, KeepsTheLastSamplesOnly) {
    ChannelStore store(10);
    for (int i = 0; i < 25; ++i)
        store.add(sampleOf({{0, double(i)}, {1, double(-i)}}));
    EXPECT_EQ(store.samplesAdded(), 25);
    EXPECT_EQ(store.samplesKept(), 10);
    EXPECT_EQ(store.valuesKept(0), 10);
    EXPECT_EQ(store.xRange(), (Range{15, 24}));
    EXPECT_EQ(store.valueNear(0, 0)->y, 15);   // the oldest kept
    EXPECT_EQ(store.valueNear(1, 99)->y, -24); // the newest

    // Fewer points keep the newest; more points keep what there is and then fill up.
    store.setPoints(12);
    store.setPoints(10);
    store.setPoints(5);
    EXPECT_EQ(store.xRange(), (Range{15, 24}));
    store.setPoints(20);
    for (int i = 25; i < 35; ++i)
        store.add(sampleOf({{0, double(i)}}));
    EXPECT_EQ(store.samplesKept(), 20);
    EXPECT_EQ(store.xRange(), (Range{15, 34}));
}

// Memory follows the kept samples, however long the stream: a channel holds no more values
// than there are points, and one that stopped arriving falls out of the picture.
TEST(PlotStore, MemoryIsBoundedByThePoints) {
    ChannelStore store(1000);
    store.add(sampleOf({{0, 1}, {1, 7}}));
    for (int i = 0; i < 200'000; ++i)
        store.add(sampleOf({{0, double(i % 50)}}));
    EXPECT_EQ(store.valuesKept(0), 1000);
    EXPECT_EQ(store.valuesKept(1), 1); // held, but older than every kept sample
    EXPECT_FALSE(store.valueNear(1, 0).has_value());
    const std::vector<Column> columns = store.columns(1, *store.xRange(), 100);
    EXPECT_TRUE(
        std::all_of(columns.begin(), columns.end(), [](const Column& c) { return c.empty; }));
}

TEST(PlotStore, NonFiniteValuesAreKeptCountedAndNotDrawn) {
    ChannelStore store;
    store.add(sampleOf({{0, 1}}));
    store.add(sampleOf({{0, NAN}}));
    store.add(sampleOf({{0, INFINITY}}));
    store.add(sampleOf({{0, 4}}));
    EXPECT_EQ(store.nonFiniteValues(), 2u);
    const std::vector<Column> columns = store.columns(0, {0, 3}, 4);
    EXPECT_FALSE(columns[0].empty);
    EXPECT_TRUE(columns[1].empty);
    EXPECT_TRUE(columns[2].empty);
    EXPECT_EQ(columns[3].max, 4);
    EXPECT_TRUE(std::isnan(store.valueNear(0, 1)->y)); // the readout still says what came
}

// A million points of noise, reduced for several widths and windows, equal the point-by-point
// reduction: for a channel in every sample (found by its place) and for one with gaps and NaNs
// (found by search).
TEST(PlotStore, ColumnsHoldTheMinimumAndMaximumOfTheirPoints) {
    ChannelStore store(ChannelStore::kMaxPoints);
    std::mt19937 random(34);
    std::normal_distribution<double> noise(0, 100);
    std::vector<std::pair<double, double>> gappy;
    std::vector<std::pair<double, double>> full;
    const int total = 1'200'000;
    const int firstKept = total - ChannelStore::kMaxPoints;
    for (int i = 0; i < total; ++i) {
        const double always = noise(random);
        if (i >= firstKept) full.emplace_back(i, always);
        if (i % 7 == 3) {
            store.add(sampleOf({{1, always}})); // channel 0 missing from this sample
            continue;
        }
        const double y = i % 1001 == 0 ? NAN : noise(random);
        store.add(sampleOf({{0, y}, {1, always}}));
        if (i >= firstKept) gappy.emplace_back(i, y);
    }
    const Range all = *store.xRange();
    EXPECT_EQ(all, (Range{double(firstKept), total - 1}));
    const struct {
        Range x;
        int width;
    } views[] = {{all, 800},
                 {all, 1},
                 {{all.low + 1000.5, all.low + 1010.5}, 640},
                 {all, 3000},
                 {{all.low - 500, all.low + 70'000}, 333}};
    for (const auto& view : views) {
        SCOPED_TRACE(view.width);
        expectSameColumns(store.columns(0, view.x, view.width),
                          columnsByPoint(gappy, view.x, view.width));
        expectSameColumns(store.columns(1, view.x, view.width),
                          columnsByPoint(full, view.x, view.width));
    }
}

TEST(PlotStore, TimeAxisUsesArrivalTimes) {
    ChannelStore store;
    store.setXAxis(XAxis::ArrivalTime);
    const qint64 t0 = 1'800'000'000'000;
    store.add(sampleOf({{0, 1}}, t0));
    store.add(sampleOf({{0, 2}}, t0 + 10));
    store.add(sampleOf({{0, 3}}, t0 + 10)); // several lines of one read share their time
    store.add(sampleOf({{0, 4}}, t0 + 5));  // the clock went back: kept in order
    store.add(sampleOf({{0, 5}}, t0 + 100));
    const Range x = *store.xRange();
    EXPECT_EQ(x, (Range{double(t0), double(t0 + 100)}));
    const std::vector<Column> columns = store.columns(0, x, 10);
    EXPECT_EQ(columns[0].min, 1);
    EXPECT_EQ(columns[1].first, 2);
    EXPECT_EQ(columns[1].last, 4);
    EXPECT_EQ(columns[1].max, 4);
    EXPECT_TRUE(columns[5].empty);
    EXPECT_EQ(columns[9].max, 5);
    EXPECT_EQ(store.valueNear(0, double(t0 + 60))->y, 5);
    EXPECT_EQ(store.valueNear(0, double(t0 + 40))->y, 4);

    store.setXAxis(XAxis::SampleNumber); // the same samples, by number
    EXPECT_EQ(store.xRange(), (Range{0, 4}));
}

TEST(PlotStore, YRange) {
    const auto line = [](std::initializer_list<double> values) {
        std::vector<Column> columns;
        for (const double v : values)
            columns.push_back({false, v, v, v, v});
        columns.push_back({}); // empty columns do not count
        return columns;
    };
    const struct {
        const char* name;
        std::vector<std::vector<Column>> columns;
        std::optional<double> low;
        std::optional<double> high;
        Range expected;
    } cases[] = {
        {"a margin of 5% on each side", {line({0, 10}), line({5, 20})}, {}, {}, {-1, 21}},
        {"a flat line gets a band", {line({50, 50})}, {}, {}, {45, 55}},
        {"a flat line at zero", {line({0})}, {}, {}, {-1, 1}},
        {"nothing to show", {line({})}, {}, {}, {-1, 1}},
        {"both ends fixed", {line({0, 10})}, -100, 100, {-100, 100}},
        {"one end fixed", {line({0, 10})}, -2, {}, {-2, 10.5}},
        {"fixed ends the wrong way round", {line({0, 10})}, 5, 5, {5, 6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plot::yRangeOf(c.columns, c.low, c.high), c.expected) << c.name;
    }
}

// Fewer points, then more: the runs' extremes kept beside the values still match the values.
TEST(PlotStore, ColumnsStayRightWhenThePointsChange) {
    ChannelStore store(5000);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1000, 1000);
    std::vector<std::pair<double, double>> points;
    const auto addUpTo = [&](int end) {
        for (int i = int(store.samplesAdded()); i < end; ++i) {
            const double y = value(random);
            store.add(sampleOf({{0, y}}));
            points.emplace_back(i, y);
        }
    };
    const auto check = [&] {
        const Range x = *store.xRange();
        const std::vector<std::pair<double, double>> kept(points.end() - store.samplesKept(),
                                                          points.end());
        for (const int width : {1, 7, 100, 333})
            expectSameColumns(store.columns(0, x, width), columnsByPoint(kept, x, width));
    };
    addUpTo(12'345);
    check();
    store.setPoints(1000);
    check();
    addUpTo(13'001);
    store.setPoints(4000);
    check();
    addUpTo(20'017);
    check();
    EXPECT_EQ(store.samplesKept(), 4000);
}
