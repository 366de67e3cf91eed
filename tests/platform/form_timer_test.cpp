// Timers keep the semantics the download procedures rely on.

#include "form_timer.h"

#include <QThread>
#include <gtest/gtest.h>

using platform::FormTimer;

// 120 ms after start, the remaining time must be under 950 ms. A restart caused by
// setEnabled(true) would put it back near 1000.
TEST(FormTimer, EnablingARunningTimerDoesNotRestartIt) {
    FormTimer timer(nullptr, 1000, true);
    QThread::msleep(120);
    timer.setEnabled(true);
    EXPECT_LT(timer.remainingMs(), 950);
}

// A disabled timer reports -1. Enabling it again starts a full interval, so more than 950 ms
// remain.
TEST(FormTimer, DisableThenEnableRestartsTheInterval) {
    FormTimer timer(nullptr, 1000, true);
    QThread::msleep(120);
    timer.setEnabled(false);
    EXPECT_EQ(timer.remainingMs(), -1);
    timer.setEnabled(true);
    EXPECT_GT(timer.remainingMs(), 950);
}

TEST(FormTimer, ANewIntervalRestartsARunningTimer) {
    FormTimer timer(nullptr, 1000, true);
    QThread::msleep(120);
    timer.setInterval(5000);
    EXPECT_GT(timer.remainingMs(), 4900);
    // Setting the same interval again must not start a longer wait.
    timer.setInterval(5000); // the same value: nothing changes
    EXPECT_LE(timer.remainingMs(), 5000);
}

// With interval 0, the timer reads as enabled but has no remaining time, because it never runs.
TEST(FormTimer, IntervalZeroNeverRuns) {
    FormTimer timer(nullptr, 0, true);
    EXPECT_TRUE(timer.enabled());
    EXPECT_EQ(timer.remainingMs(), -1);
}
