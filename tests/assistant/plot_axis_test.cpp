// Where the plot's axes get their marks and what the marks read.

#include "plot_axis.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

double noonPlus(int ms) {
    return double(QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch() + ms);
}

} // namespace

TEST(PlotAxis, NumberTicksAreRoundAndInRange) {
    const struct {
        double low, high;
        int maxCount;
        std::vector<double> expected;
    } cases[] = {
        {0, 999, 8, {0, 200, 400, 600, 800}},
        {-22.3, 31.2, 5, {-20, 0, 20}},
        {-1, 1, 4, {-1, -0.5, 0, 0.5, 1}},
        {0.0012, 0.0031, 4, {0.0015, 0.002, 0.0025, 0.003}},
        {1e6, 1e6 + 10, 2, {1e6, 1e6 + 5, 1e6 + 10}},
        {5, 5, 4, {5}}, // a single value: itself when it is whole
        // A short axis whose round step (50) would leave one mark: the next smaller one.
        {-15.3, 25.4, 2, {0, 20}},
        {-3.1, 4.2, 1, {-2, 0, 2, 4}},
    };
    for (const auto& c : cases) {
        const std::vector<double> ticks = plot::numberTicks(c.low, c.high, c.maxCount);
        ASSERT_EQ(ticks.size(), c.expected.size()) << c.low << ".." << c.high;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_DOUBLE_EQ(ticks[i], c.expected[i]) << c.low << ".." << c.high;
    }
}

TEST(PlotAxis, TimeTicksFallOnTheLocalClock) {
    const std::vector<double> ticks = plot::timeTicks(noonPlus(-130), noonPlus(1900), 5);
    ASSERT_EQ(ticks.size(), 4u); // 2030 ms over at most 5 marks: every 500 ms
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], noonPlus(int(i) * 500));
    EXPECT_EQ(plot::timeLabel(ticks[1], 500), QStringLiteral("12:00:00.500"));

    const std::vector<double> minutes = plot::timeTicks(noonPlus(-1), noonPlus(600'000), 6);
    ASSERT_EQ(minutes.size(), 6u); // every 2 minutes from 12:00
    EXPECT_EQ(plot::timeLabel(minutes[1], minutes[1] - minutes[0]), QStringLiteral("12:02:00"));
}

TEST(PlotAxis, NumberLabelsShowWhatTheStepNeeds) {
    const struct {
        double value, step;
        const char* expected;
    } cases[] = {
        {200, 200, "200"},   {0.1, 0.05, "0.10"}, {-2.5, 0.5, "-2.5"},
        {1e8, 1e7, "1e+08"}, {0, 0.001, "0.000"}, {1199, 1, "1199"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plot::numberLabel(c.value, c.step), QString::fromLatin1(c.expected))
            << c.expected;
}
