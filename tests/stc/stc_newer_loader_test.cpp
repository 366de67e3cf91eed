// The newer STC89 boot loader (7.x): its frames, its status frame, the clock and the
// divisor, checked against the bytes and figures of real sessions.
#include "stc89_v7_protocol.h"
#include "stc_frame.h"
#include "stc_newer_recorded_frames.h"
#include "stc_protocol.h"
#include "stc_recorded_frames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace stc::v7;

namespace {

// Finds the chip frame in what was received and returns it from its 0x68 on. It returns an empty
// array when no frame is found, so a later size or field check fails instead of reading out of
// range.
QByteArray counted(const QByteArray& received) {
    const auto frame = stc::findChipFrame(received);
    return frame ? frame->counted(received) : QByteArray();
}

TEST(NewerLoaderStatus, RecordedFrameTellsVersionModelOptionAndClock) {
    const QByteArray status = counted(stc_recorded::stc89c52NewerStatusFrame());
    // The counted part runs from the 0x68 to the final 16, so its size must equal the length field
    // 0x0029, that is 41 bytes.
    ASSERT_EQ(status.size(), 0x29);
    EXPECT_TRUE(isStatusFrame(status));
    EXPECT_TRUE(checksumOk(status));
    const auto read = readStatus(status);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->version, "7.2.5C");
    EXPECT_EQ(read->magic, QByteArray::fromHex("F051"));
    EXPECT_EQ(read->option, 0xFD);
    // 0x017F is 383, the count the clock figures below are worked from.
    EXPECT_EQ(read->clockCount, 0x017F);
    const Model* model = modelByMagic(read->magic);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "STC89C52");
    EXPECT_EQ(model->flashBytes, 8 * 1024);
    // 12 x 383 x 2400 = 11.03 MHz: an 11.0592 MHz crystal read 0.26 % low.
    const double hertz = clockHertz(read->clockCount, stc_recorded::kNewerStatusRecordedAtBaud);
    EXPECT_EQ(crystalText(hertz), "/时钟频率: 11.030M");
    // Read at the program's handshake rate the same count tells a quarter of that.
    EXPECT_EQ(crystalText(clockHertz(read->clockCount, stc::kHandshakeBaud)), "/时钟频率: 5.515M");
}

TEST(NewerLoaderStatus, ClockCountsOfOtherRecordedChips) {
    // Counts printed for two more chips of the type, at the rates they were sent at.
    struct C {
        std::uint16_t count;
        std::uint32_t baud;
        double hertz;
    };
    // Each expected value is 12 x count x baud. 0x0181 is 385, and 12 x 385 x 2400 = 11 088 000.
    // 0x005F is 95, and 12 x 95 x 9600 = 10 944 000. 0x017F is 383, and 12 x 383 x 2400 = 11 030
    // 400.
    for (const C c :
         {C{0x0181, 2400, 11088000.0}, C{0x005F, 9600, 10944000.0}, C{0x017F, 2400, 11030400.0}}) {
        SCOPED_TRACE(c.count);
        EXPECT_DOUBLE_EQ(clockHertz(c.count, c.baud), c.hertz);
    }
}

TEST(NewerLoaderStatus, TheLoadersAreToldApart) {
    QByteArray spoilt = stc_recorded::stc89c52NewerStatusFrame();
    // Index 10 of the whole frame is a payload byte after 46 B9 68 00 29. Flipping its low bit
    // leaves the frame recognisable but breaks its sum.
    spoilt[10] = char(spoilt[10] ^ 0x01);
    QByteArray otherCommand = counted(stc_recorded::stc89c52NewerStatusFrame());
    // Index 3 of the counted frame is the command byte 0x50. With any other command byte the frame
    // is no status frame.
    otherCommand[3] = 0x00;
    QByteArray sixX = counted(stc_recorded::stc89c52NewerStatusFrame());
    // Payload offset 17 is the byte this case's name calls the version. Writing 0x62 there must
    // make the frame unrecognised as the newer loader's.
    sixX[3 + 17] = char(0x62);
    struct C {
        const char* what;
        QByteArray frame;
        bool newer;
        bool checksum;
    };
    const C cases[] = {
        {"recorded 7.2.5C", counted(stc_recorded::stc89c52NewerStatusFrame()), true, true},
        {"one byte spoilt", counted(spoilt), true, false},
        {"command 0x00", otherCommand, false, false},
        {"version 6.2", sixX, false, false},
        {"recorded 4.3C", stc_recorded::stc89c52rcStatusFrame(), false, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isStatusFrame(c.frame), c.newer);
        EXPECT_EQ(checksumOk(c.frame), c.checksum);
    }
    // Read with the first generation's one-byte checksum, the newer frame does not add up.
    const QByteArray status = counted(stc_recorded::stc89c52NewerStatusFrame());
    // The first generation's rule keeps only the low byte of the sum and compares it with the byte
    // before the 16. Here that byte is the high byte of the newer two-byte checksum, so the two
    // must differ.
    unsigned sum = 0;
    for (qsizetype i = 0; i < status.size() - 2; ++i)
        sum += std::uint8_t(status[i]);
    EXPECT_NE(sum & 0xFF, std::uint8_t(status[status.size() - 2]));
}

TEST(NewerLoaderFrames, HostFramesAsRecorded) {
    // Ping and leave are whole frames of the recorded session (stcgal's
    // doc/reverse-engineering/stc89a-c52rc.txt); the others are its payloads (erase, option)
    // and the rate payload stcgal's Stc89AProtocol gives for 11.03 MHz, with their sums added
    // by hand.
    struct C {
        const char* what;
        QByteArray built;
        QByteArray recorded;
    };
    // Host frames are 46 B9, 6A, a two-byte length counted from the 6A, the payload, a two-byte
    // sum of the bytes from the 6A and 16. For the ping, 6A+00+0B+05+00+00+46+B9 = 0x0179.
    const C cases[] = {
        {"ping", pingFrame(), QByteArray::fromHex("46B96A000B05000046B9017916")},
        {"leave", leaveFrame(), QByteArray::fromHex("46B96A0007FF017016")},
        {"erase", eraseFrame(), QByteArray::fromHex("46B96A000B03000046B9017716")},
        {"option FD", optionFrame(0xFD), QByteArray::fromHex("46B96A000C04000046B9FD027616")},
        // BRT FFFD and wait byte 82 at 11.03 MHz and 115200 baud.
        {"rate", rateFrame(divisorFor(11030400.0, 115200), iapWait(11030400.0)),
         QByteArray::fromHex("46B96A000A01FFFD8202F316")},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        // Hex with spaces makes a failure print the two frames byte by byte.
        EXPECT_EQ(c.built.toHex(' '), c.recorded.toHex(' '));
    }
    // The chip's answer to the ping.
    const QByteArray answer = counted(QByteArray::fromHex("46B968000705007416"));
    EXPECT_TRUE(checksumOk(answer));
    EXPECT_EQ(payloadOf(answer), QByteArray::fromHex("05"));
}

TEST(NewerLoaderFrames, BlocksOf128BytesFirstAs0x22) {
    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char(i * 5 + 1));
    const QList<QByteArray> blocks = makeBlocks(image);
    // 300 bytes need three 128-byte blocks. The last holds the 44 bytes from 256 on and 84 bytes
    // of 0xFF padding.
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[2].left(44), image.mid(256));
    EXPECT_EQ(blocks[2].mid(44), QByteArray(84, char(0xFF)));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QByteArray frame = blockFrame(i, blocks[i]);
        // 141 = 46 B9 plus the 139 (0x8B) bytes counted from 6A. Those are the command at 5, the
        // address at 6 and 7, 46 B9 at 8 and 9, data at 10 to 137, then the two-byte sum and 16.
        ASSERT_EQ(frame.size(), 141);
        EXPECT_EQ(frame.mid(2, 3), QByteArray::fromHex("6A008B"));
        EXPECT_EQ(std::uint8_t(frame[5]), i == 0 ? 0x22 : 0x02);
        EXPECT_EQ((std::uint8_t(frame[6]) << 8) | std::uint8_t(frame[7]), i * 128);
        EXPECT_EQ(frame.mid(8, 2), QByteArray::fromHex("46B9"));
        EXPECT_EQ(frame.mid(10, 128), blocks[i]);
        EXPECT_TRUE(checksumOk(frame.mid(2)));
    }
}

TEST(NewerLoaderClock, DivisorsAndTheirError) {
    // N = round(f / (32 x rate)), BRT = 65536 - N.
    struct C {
        double hertz;
        std::uint32_t baud;
        std::uint32_t n;
        bool usable;
    };
    // The rows bound the error limit. 12 MHz at 38400 is N = 10, giving 37500, which is 2.3 % off
    // and usable. 12 MHz at 57600 is N = 7, giving about 53571, which is 7.0 % off and not usable.
    // At 1000 Hz, N rounds to 0, which is never usable.
    const C cases[] = {
        {11030400, 115200, 3, true}, {11030400, 57600, 6, true},   {11030400, 19200, 18, true},
        {11030400, 9600, 36, true},  {11059200, 115200, 3, true},  {12000000, 115200, 3, false},
        {12000000, 57600, 7, false}, {12000000, 38400, 10, true},  {33000000, 115200, 9, true},
        {5000000, 115200, 1, false}, {40000000, 1200, 1042, true}, {1000, 115200, 0, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(std::to_string(c.hertz) + " Hz at " + std::to_string(c.baud));
        const stc::Divisor d = divisorFor(c.hertz, c.baud);
        EXPECT_EQ(d.n, c.n);
        EXPECT_EQ(rateUsable(d, kMostRateError), c.usable);
        // With N = 0 the expected error would divide by zero, so it is checked only for a nonzero
        // N.
        if (d.n) {
            EXPECT_NEAR(d.error, std::fabs(c.hertz / (32.0 * c.n) - c.baud) / c.baud, 1e-12);
        }
    }
    // 12 MHz at 115200: the chip would run at 125000, 8.5 % off.
    EXPECT_NEAR(divisorFor(12e6, 115200).error, 0.085, 0.001);
}

TEST(NewerLoaderClock, FastestTransferRateUpToTheCeiling) {
    struct C {
        double hertz;
        std::uint32_t ceiling;
        std::optional<std::uint32_t> baud;
    };
    // 12 MHz falls to 38400 because 115200 (8.5 %) and 57600 (7.0 %) are too far off. 5 MHz at
    // 38400 is N = 4, giving about 39062, which is 1.7 % off. A ceiling of 600 leaves no usable
    // rate, so the result is nullopt.
    const C cases[] = {
        {11059200, 115200, 115200}, {12000000, 115200, 38400}, {22118400, 115200, 115200},
        {33000000, 115200, 115200}, {5000000, 115200, 38400},  {40000000, 115200, 115200},
        {11059200, 57600, 57600},   {11059200, 1200, 1200},    {11059200, 600, std::nullopt},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(std::to_string(c.hertz) + " Hz up to " + std::to_string(c.ceiling));
        const auto divisorAt = [&c](std::uint32_t rate) { return divisorFor(c.hertz, rate); };
        EXPECT_EQ(stc::fastestUsableRate(c.ceiling, divisorAt, kMostRateError), c.baud);
    }
}

TEST(NewerLoaderClock, WaitByteOptionByteAndServedCrystals) {
    struct W {
        double hertz;
        std::uint8_t wait;
    };
    // The wait byte steps down at 10, 30 and 50 MHz. 0x83 is below 10 MHz, 0x82 up to 30, 0x81 up
    // to 50 and 0x80 from 50 on. Each boundary value already takes the lower byte.
    for (const W w : {W{5e6, 0x83}, W{9.99e6, 0x83}, W{10e6, 0x82}, W{29.9e6, 0x82}, W{30e6, 0x81},
                      W{49e6, 0x81}, W{50e6, 0x80}}) {
        SCOPED_TRACE(w.hertz);
        EXPECT_EQ(iapWait(w.hertz), w.wait);
    }
    // Six T clears bit 0 and twelve T sets it, with the other bits kept. 0x7C already has bit 0
    // clear, so it stays as it is.
    EXPECT_EQ(optionByte(0xFD, true), 0xFC);
    EXPECT_EQ(optionByte(0xFD, false), 0xFD);
    EXPECT_EQ(optionByte(0xFC, false), 0xFD);
    EXPECT_EQ(optionByte(0x7C, true), 0x7C);
    struct S {
        double hertz;
        bool served;
    };
    // Crystals from 5 MHz up to 40 MHz, both ends included, are served.
    for (const S s :
         {S{4.99e6, false}, S{5e6, true}, S{33e6, true}, S{40e6, true}, S{40.01e6, false}})
        EXPECT_EQ(crystalServed(s.hertz), s.served) << s.hertz;
}

} // namespace
