// The STC12, STC15 and STC8 boot loaders' frames and arithmetic against what real chips
// sent and recorded hosts wrote (stcgal's doc/reverse-engineering captures and tests/*.yml
// traces): the recorded status frames read, the recorded frames and divisors rebuilt byte
// for byte, and the trimming arithmetic.
#include "device_table.h"
#include "stc15_protocol.h"
#include "stc89_v7_protocol.h"
#include "stc_modern_recorded_frames.h"
#include "stc_refusals.h"
#include "stc_trim.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using namespace stc::stc15;
using devices::StcSeries;

QByteArray countedFrom68(const QByteArray& frame) {
    return frame.mid(frame.indexOf(char(0x68)));
}

// The payload of a host frame: 46 B9, then the frame counted from its 0x6A.
QByteArray hostPayload(const QByteArray& frame) {
    EXPECT_TRUE(stc::v7::checksumOk(frame.mid(2)));
    return stc::v7::payloadOf(frame.mid(2));
}

TEST(StcModernStatus, RecordedFramesNameModelVersionAndStoredClock) {
    struct C {
        stc_recorded::RecordedStatus recorded;
        const char* version;
        double storedHz; // 0: never trimmed
        std::uint32_t codeBytes;
        std::uint32_t eepromBytes;
        bool marked;
    };
    const C cases[] = {
        {stc_recorded::kStc15W4K56S4, "7.3.4T", 0, 57344, 3072, true},
        {stc_recorded::kIap15F2K61S2, "7.1.4S", 0, 62464, 0, false},
        {stc_recorded::kStc15L104W, "7.1.4Q", 5990400, 4096, 1024, false},
        {stc_recorded::kStc8A8K64S4A12, "7.3.9U", 23989200, 65024, 512, true},
        {stc_recorded::kStc8F2K08S2Untrimmed, "7.3.10U", 0, 8192, 57344, true},
        {stc_recorded::kStc12C5A60S2, "6.2I", 0, 61440, 2048, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.recorded.part);
        const QByteArray counted = countedFrom68(stc_recorded::statusFrame(c.recorded));
        ASSERT_TRUE(isStatusFrame(counted));
        EXPECT_TRUE(stc::v7::checksumOk(counted));
        const auto status = readStatus(counted);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->versionText(), c.version);
        EXPECT_EQ(status->marked(), c.marked);
        const devices::StcModel* model = devices::stcModelByMagic(status->magic);
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->name, c.recorded.part);
        EXPECT_EQ(model->codeBytes, c.codeBytes);
        EXPECT_EQ(model->eepromBytes, c.eepromBytes);
        if (model->series == StcSeries::Stc12) continue;
        const auto stored = storedClockHz(*status, model->series);
        EXPECT_EQ(stored.has_value(), c.storedHz != 0);
        if (stored) {
            EXPECT_DOUBLE_EQ(*stored, c.storedHz);
        }
    }
}

TEST(StcModernStatus, RecordedStc15RunsOnItsRcAndTheStc12OnItsCrystal) {
    const auto w4 =
        readStatus(countedFrom68(stc_recorded::statusFrame(stc_recorded::kStc15W4K56S4)));
    ASSERT_TRUE(w4);
    EXPECT_TRUE(stc15InternalRc(*w4));
    EXPECT_FALSE(stc15SoftUart(*w4));
    const auto l104 =
        readStatus(countedFrom68(stc_recorded::statusFrame(stc_recorded::kStc15L104W)));
    ASSERT_TRUE(l104);
    EXPECT_TRUE(stc15SoftUart(*l104));
    // stc12c5a60s2.txt: a 20 MHz crystal counted at 9600 baud.
    const auto stc12 =
        readStatus(countedFrom68(stc_recorded::statusFrame(stc_recorded::kStc12C5A60S2)));
    ASSERT_TRUE(stc12);
    EXPECT_NEAR(stc12ClockHz(*stc12, 9600) / 1e6, 20.0, 0.1);
}

TEST(StcModernFrames, RecordedFramesAreRebuiltByteForByte) {
    // stc15w4k56s4.txt: the ping of a 7.3 chip, its checksum 0x0179.
    EXPECT_EQ(pingFrame(true), QByteArray::fromHex("46B96A000B0500005AA5017916"));
    // The answer the chip gave to it checks.
    EXPECT_TRUE(stc::v7::checksumOk(countedFrom68(QByteArray::fromHex("46B968000705007416"))));
    // stc15w4k56s4.txt at 2400 baud: divisor F6FF, the measured programming clock giving
    // 2305 x 4 x 2400.
    const stc::Divisor s3 = stc::divisorFor(2305.0 * 4 * 2400, 2400, 4);
    EXPECT_EQ(65536 - s3.n, 0xF6FFu);
    const QByteArray rate = stc15RateFrame({0x70, 0x40}, s3, {0x6F, 0x40}, 0x81);
    EXPECT_EQ(hostPayload((rate)), QByteArray::fromHex("017040F6FF406F81"));
    // stc15l104w.txt: the software UART's two divisors at 9600, F6FD and F27C.
    const double s5Clock = 2307.0 * 9600;
    const QByteArray soft = stc15SoftRateFrame({0x80, 0x40}, stc::divisorFor(s5Clock, 9600, 1),
                                               std::uint16_t(s5Clock * 1.5 / 9600), 0x81);
    EXPECT_EQ(hostPayload((soft)).mid(3, 4), QByteArray::fromHex("F6FDF27C"));
    // stc8-protocol.txt: the STC8 at 115200 from its 24 MHz, FFCC (115 384 baud).
    const stc::Divisor stc8 = stc::divisorFor(24e6, 115200, 4);
    EXPECT_EQ(65536 - stc8.n, 0xFFCCu);
    EXPECT_NEAR(stc8.chipBaud, 115384.6, 0.1);
    EXPECT_TRUE(rateUsable(stc8, kMostRateError));
    // The round-1 challenge of the STC15 (stcgal/protocols.py, Stc15Protocol).
    EXPECT_EQ(hostPayload((trimFrame(stc::trim::stc15FirstRound()))),
              QByteArray::fromHex("000C00C080C0FFC000808080FF8000408040FF4000008000C000"));
    // Erase: code only or code and EEPROM, with the mark on 7.2 and later.
    EXPECT_EQ(hostPayload((eraseFrame(true, true))), QByteArray::fromHex("0301005AA5"));
    EXPECT_EQ(hostPayload((eraseFrame(false, false))), QByteArray::fromHex("0300"));
    EXPECT_EQ(hostPayload((leaveFrame(StcSeries::Stc15))), QByteArray::fromHex("82"));
    EXPECT_EQ(hostPayload((leaveFrame(StcSeries::Stc8))), QByteArray::fromHex("FF"));
}

TEST(StcModernFrames, RateErrorAboveThreePercentIsRefused) {
    struct C {
        double clockHz;
        std::uint32_t baud;
        int clocksPerBit;
        bool usable;
    };
    const C cases[] = {
        {22118400, 115200, 4, true},   // 48 exactly
        {22118400, 1000000, 4, false}, // 6: 921 600, 7.8 % off
        {24000000, 230400, 4, true},   // 26: 230 769, 0.16 % off
        {22118400, 9600, 1, true},     // the software UART
        {4140000, 100000, 4, false},   // 10: 103 500, 3.5 % off, though within the STC89's 5 %
        {4116000, 100000, 4, true},    // 10: 102 900, 2.9 % off
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.clockHz);
        EXPECT_EQ(rateUsable(stc::divisorFor(c.clockHz, c.baud, c.clocksPerBit), kMostRateError),
                  c.usable);
    }
}

TEST(StcModernOptions, Stc15BlockKeepsTheChipsOptionsAndStoresTheTrim) {
    const auto status =
        readStatus(countedFrom68(stc_recorded::statusFrame(stc_recorded::kStc15W4K56S4)));
    ASSERT_TRUE(status);
    const QByteArray block = stc15OptionBlock(*status, 11059200, {0x6F, 0x40});
    ASSERT_EQ(block.size(), 64);
    // 11 059 200 = 00 A8 C0 00 at 23, 25, 27, 29, FF between.
    EXPECT_EQ(block.mid(23, 7), QByteArray::fromHex("00FFA8FFC0FF00"));
    EXPECT_EQ(quint8(block[59]), 0x6F);
    EXPECT_EQ(quint8(block[60]), 0x7F);
    // MCS0..MCS2 from status 5..7, MCSX from 12, MCSY from 37.
    EXPECT_EQ(block.mid(61, 3), QByteArray::fromHex("F57B9F"));
    EXPECT_EQ(quint8(block[31]), 0xFF);
    EXPECT_EQ(quint8(block[55]), 0xF8);
}

TEST(StcModernOptions, Stc8BlockKeepsTheChipsOptionsAndStoresTheTrimAndDivider) {
    const auto status =
        readStatus(countedFrom68(stc_recorded::statusFrame(stc_recorded::kStc8A8K64S4A12)));
    ASSERT_TRUE(status);
    const QByteArray block = stc8OptionBlock(*status, 11059200, {0x8B, 0x02}, 2);
    ASSERT_EQ(block.size(), 40);
    EXPECT_EQ(block.mid(24, 7), QByteArray::fromHex("00A8C0008B0202"));
    EXPECT_EQ(quint8(block[3]), 0x00);
    EXPECT_EQ(quint8(block[6]), 0x00);
    EXPECT_EQ(quint8(block[22]), 0x00);
    EXPECT_EQ(quint8(block[32]), 0xFF);                           // status 9
    EXPECT_EQ(block.mid(36, 4), QByteArray::fromHex("8BBFF7FE")); // status 10, 11, 15, 16
}

TEST(StcModernTrim, EstimateInterpolatesInsideOneRangeAndSkipsCountsThatWrapped) {
    using stc::trim::Measured;
    // One range rising from 1000 to 3000 over trims 0..255; another whose top count wrapped.
    const QList<Measured> round = {
        {{0x00, 0x40}, 1000}, {{0x80, 0x40}, 2000}, {{0xFF, 0x40}, 3000},
        {{0x00, 0x00}, 2800}, {{0x80, 0x00}, 3600}, {{0xC0, 0x00}, 100},
    };
    const auto estimate = stc::trim::estimate(round, 1500);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->range, 0x40);
    EXPECT_NEAR(estimate->trim, 64, 0.01);
    // 2900 lies in both ranges: the one whose trim comes nearer the middle is kept.
    const auto both = stc::trim::estimate(round, 2900);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->range, 0x00);
    EXPECT_FALSE(stc::trim::estimate(round, 4000));
    EXPECT_FALSE(stc::trim::estimate(round, 900));
}

TEST(StcModernTrim, NearestTellsWhetherABetterTrimMayLieBeyondTheRound) {
    using stc::trim::Measured;
    const QList<Measured> round = {
        {{10, 0x40}, 100}, {{11, 0x40}, 110}, {{12, 0x40}, 120}, {{13, 0x40}, 130}};
    EXPECT_TRUE(stc::trim::nearest(round, 118).inside);
    EXPECT_EQ(stc::trim::nearest(round, 118).best.point.trim, 12);
    EXPECT_FALSE(stc::trim::nearest(round, 150).inside);
    EXPECT_FALSE(stc::trim::nearest(round, 90).inside);
}

TEST(StcModernTrim, Stc8DividerIsTheLeastThatReachesTheOscillatorsSpan) {
    using stc::trim::Measured;
    QList<Measured> round;
    for (const auto& point : stc::trim::stc8FirstRound())
        round << Measured{point, 16e6 / 1200 + point.trim * (15e6 / 1200) / 255};
    EXPECT_EQ(stc::trim::stc8Divider(round, stc::stc15::countFor(24e6, 2400)), 1);
    EXPECT_EQ(stc::trim::stc8Divider(round, stc::stc15::countFor(11.0592e6, 2400)), 2);
    EXPECT_EQ(stc::trim::stc8Divider(round, stc::stc15::countFor(6e6, 2400)), 3);
    EXPECT_EQ(stc::trim::stc8Divider(round, stc::stc15::countFor(2e6, 2400)), 0);
}

// An STC8G/STC8H first round at 1200 baud: each range's counts at trims 00 and FF, f / rate.
QList<stc::trim::Measured> stc8dgRound(const std::array<std::pair<double, double>, 4>& counts) {
    QList<stc::trim::Measured> round;
    const QList<TrimPoint> points = stc::trim::stc8dgFirstRound();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const auto& [low, high] = counts[std::size_t(i / 2)];
        round << stc::trim::Measured{points[i], i % 2 == 0 ? low : high};
    }
    return round;
}

TEST(StcModernTrim, Stc8dgFirstRoundMeasuresEachRangeAtItsEnds) {
    // stcgal's Stc8dProtocol: eight pairs (trim, range).
    EXPECT_EQ(hostPayload(trimFrame(stc::trim::stc8dgFirstRound())),
              QByteArray::fromHex("00080000FF000010FF100020FF200030FF30"));
    // The STC8's first round is still its own twelve trims over range 0.
    EXPECT_EQ(hostPayload(trimFrame(stc::trim::stc8FirstRound())),
              QByteArray::fromHex("000C000017002E0045005C0073008A00A100B800CF00E600FF00"));
}

TEST(StcModernTrim, Stc8dgTakesTheLeastDividerAndTheRangeThatPutsTheTrimNearestItsMiddle) {
    // Made-up counts at 1200 baud, overlapping ranges: 00 from 12000 to 22000, 10 from 17000
    // to 29750, 20 from 23000 to 40850, 30 from 30000 to 51000.
    const auto round =
        stc8dgRound({{{12000, 22000}, {17000, 29750}, {23000, 40850}, {30000, 51000}}});
    const stc::trim::Profile* profile = stc::trim::dividedProfile(StcSeries::Stc8dg);
    ASSERT_NE(profile, nullptr);
    struct C {
        double hz;
        int divider;
        std::uint8_t range;
        double trim;
    };
    const C cases[] = {
        // 20000: range 00 at 204, range 10 at 60 (nearer the middle).
        {24e6, 1, 0x10, 60.0},
        // 22500: only range 10 brackets it.
        {27e6, 1, 0x10, 110.0},
        // 9216 is below every range; twice it, 18432: range 00 at 164.0, range 10 at 28.6.
        {11.0592e6, 2, 0x00, 164.016},
        // 4166.7: three times it, 12500, at the bottom of range 00.
        {5e6, 3, 0x00, 12.75},
        // 1666.7: five times it is still below every range.
        {2e6, 0, 0, 0},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.hz);
        const double count = countFor(c.hz, 1200, profile->pulseBitTimes);
        const int divider = stc::trim::stc8Divider(round, count);
        EXPECT_EQ(divider, c.divider);
        if (c.divider == 0) continue;
        const auto estimate = stc::trim::estimate(round, count * divider);
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->range, c.range);
        EXPECT_NEAR(estimate->trim, c.trim, 0.01);
    }
}

TEST(StcModernTrim, Stc8DividerNeedsARangeThatBracketsTheCountNotJustTheWholeSpan) {
    // Ranges with gaps between them, 12000 to 50000 in all: twice 9000 falls in a gap, three
    // times it in range 10; 17000 and its multiples fall in gaps or above every range.
    const auto round =
        stc8dgRound({{{12000, 16000}, {20000, 30000}, {40000, 50000}, {41000, 50000}}});
    EXPECT_EQ(stc::trim::stc8Divider(round, 9000), 3);
    EXPECT_EQ(stc::trim::stc8Divider(round, 17000), 0);
}

TEST(StcModernTrim, Stc8dgRoundsAroundTheEstimateAreTwelveTrimsOfItsRange) {
    struct C {
        stc::trim::Estimate estimate;
        int first;
    };
    // -6..+5 around the nearest whole trim; at the ends of the span, twelve inside it.
    const C cases[] = {
        {{100.4, 0x10}, 94}, {{100.6, 0x20}, 95}, {{2.0, 0x00}, 0}, {{254.7, 0x30}, 244}};
    for (const C& c : cases) {
        const QList<TrimPoint> points = stc::trim::stc8dgAround(c.estimate);
        ASSERT_EQ(points.size(), 12);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(points[i].trim, c.first + i);
            EXPECT_EQ(points[i].range, c.estimate.range);
        }
    }
    EXPECT_EQ(hostPayload(trimFrame(stc::trim::stc8dgAround({100.4, 0x10}))).left(6),
              QByteArray::fromHex("000C5E105F10"));
}

TEST(StcModernTrim, BeyondTheEdgeFollowsTheRoundsOwnSlope) {
    using stc::trim::Measured;
    // Twelve trims 60..71 of range 10 rising by 10 counts a trim from 1000; a point of
    // another range steeper still does not count.
    QList<Measured> round;
    for (int t = 60; t < 72; ++t)
        round << Measured{{std::uint8_t(t), 0x10}, 1000.0 + (t - 60) * 10};
    round << Measured{{0xFF, 0x20}, 9000};
    struct C {
        double target;
        double trim;
    };
    const C cases[] = {{1200, 80}, {900, 50}, {5000, 255}, {0, 0}};
    for (const C& c : cases) {
        SCOPED_TRACE(c.target);
        const stc::trim::Choice choice = stc::trim::nearest(round.mid(0, 12), c.target);
        ASSERT_FALSE(choice.inside);
        const auto next = stc::trim::beyondEdge(round, choice.best, c.target);
        ASSERT_TRUE(next);
        EXPECT_DOUBLE_EQ(next->trim, c.trim);
        EXPECT_EQ(next->range, 0x10);
    }
    // Counts that do not rise give no direction.
    const QList<Measured> flat = {{{60, 0x10}, 1000}, {{61, 0x10}, 1000}};
    EXPECT_FALSE(stc::trim::beyondEdge(flat, flat.last(), 1200));
}

TEST(StcModernTrim, SeriesProfilesDifferInCountIapWaitAndWhereRoundsGoOn) {
    const stc::trim::Profile* stc8 = stc::trim::dividedProfile(StcSeries::Stc8);
    const stc::trim::Profile* stc8dg = stc::trim::dividedProfile(StcSeries::Stc8dg);
    ASSERT_NE(stc8, nullptr);
    ASSERT_NE(stc8dg, nullptr);
    EXPECT_EQ(stc::trim::dividedProfile(StcSeries::Stc15), nullptr);
    // At 2400 baud, 24 MHz counts 20000 over two bit times and 10000 over one (stcgal's
    // Stc8Protocol and Stc8dProtocol).
    EXPECT_DOUBLE_EQ(countFor(24e6, 2400, stc8->pulseBitTimes), 20000);
    EXPECT_DOUBLE_EQ(countFor(24e6, 2400, stc8dg->pulseBitTimes), 10000);
    EXPECT_DOUBLE_EQ(hertzFor(10000, 2400, stc8dg->pulseBitTimes), 24e6);
    // The STC8 waits by its 24 MHz programming clock; the STC8G/STC8H always 0x98.
    EXPECT_FALSE(stc8->fixedIapWait);
    EXPECT_EQ(iapWait(kStc8ProgrammingHz), 0x80);
    EXPECT_EQ(stc8dg->fixedIapWait, std::optional<std::uint8_t>(0x98));
    // The STC8 goes on around the nearest trim, as it always has.
    EXPECT_FALSE(stc8->followsSlopeBeyondEdge);
    EXPECT_TRUE(stc8dg->followsSlopeBeyondEdge);
}

TEST(StcModernRefusals, Stc8dgIsTrimmedFromFiveMegahertzTo27_36) {
    const devices::StcModel* stc8h = devices::stcModelByMagic(0xF734);
    ASSERT_NE(stc8h, nullptr);
    EXPECT_EQ(stc::clockRefusal(*stc8h, 27.36e6), QString());
    EXPECT_EQ(stc::clockRefusal(*stc8h, 5e6), QString());
    EXPECT_EQ(stc::clockRefusal(*stc8h, 11.0592e6), QString());
    EXPECT_EQ(stc::clockRefusal(*stc8h, 27.4e6),
              QStringLiteral("IRC 频率 27.400 MHz 超出 STC8H1K08 的调频范围（5 ~ 27.360 MHz）！"));
    EXPECT_EQ(stc::clockRefusal(*stc8h, 4.9e6),
              QStringLiteral("IRC 频率 4.900 MHz 超出 STC8H1K08 的调频范围（5 ~ 27.360 MHz）！"));
    // The STC8A's span stays as it was.
    const devices::StcModel* stc8a = devices::stcModelByMagic(0xF628);
    ASSERT_NE(stc8a, nullptr);
    EXPECT_EQ(stc::clockRefusal(*stc8a, 30e6), QString());
}

TEST(StcDeviceTable, NewModelsComeAfterTheEarlierItemsAndStcTakesAny) {
    // The earlier items keep their indexes: the STC89C516RD+ stays at 10.
    EXPECT_EQ(devices::deviceAt(10)->displayName(), "STC89C516RD+");
    const char* added[] = {"STC12C5A60S2", "STC15W4K56S4",   "IAP15F2K61S2", "STC15F2K60S2",
                           "STC15L104W",   "STC8A8K64S4A12", "STC8F2K08S2"};
    for (int i = 0; i < 7; ++i) {
        const devices::Device* device = devices::deviceAt(11 + i);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->displayName(), added[i]);
        ASSERT_NE(device->stcModel, nullptr);
        EXPECT_EQ(device->flashBytes, device->stcModel->codeBytes);
        EXPECT_EQ(devices::findDevice(QString(added[i]).toLower()), device);
    }
    const devices::Device* any = devices::findDevice(u" STC ");
    ASSERT_NE(any, nullptr);
    EXPECT_TRUE(devices::isAnyStc(any));
    EXPECT_EQ(any->family, devices::Family::Stc89);
}

} // namespace
