// The STC12 boot loader's host frames against what the recorded session (stcgal's
// doc/reverse-engineering/stc12c5a60s2.txt, with stc12-protocol.txt) shows: the reload at
// 20 MHz, the frames' fixed parts, the erase count in 256-byte units of whole 512-byte
// pages, the block sum check and the option bytes kept from the recorded status frame.
#include "stc12_protocol.h"
#include "stc89_v7_protocol.h"
#include "stc_modern_recorded_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace stc::stc12;

QByteArray hostPayload(const QByteArray& frame) {
    EXPECT_TRUE(frame.startsWith(QByteArray::fromHex("46B96A")));
    EXPECT_TRUE(stc::v7::checksumOk(frame.mid(2)));
    return stc::v7::payloadOf(frame.mid(2));
}

stc::stc15::Status recordedStatus() {
    const QByteArray frame = stc_recorded::statusFrame(stc_recorded::kStc12C5A60S2);
    const auto status = stc::stc15::readStatus(frame.mid(frame.indexOf(char(0x68))));
    EXPECT_TRUE(status);
    return status.value_or(stc::stc15::Status{});
}

TEST(Stc12Frames, TheRecordedReloadAndTheRateFrames) {
    // stc12c5a60s2.txt: 7E at 20 MHz for 9600 (9615 baud).
    const stc::Divisor d = divisorFor(20e6, 9600);
    EXPECT_EQ(256 - d.n, 0x7Eu);
    EXPECT_NEAR(d.chipBaud, 9615.4, 0.1);
    const QByteArray test = rateTestFrame(d, 0x82);
    // 8F C0 BRT 3F, the reload's check 2 x n, the pause, the IAP wait.
    EXPECT_EQ(hostPayload(test), QByteArray::fromHex("8FC07E3F04A082"));
    const QByteArray change = rateSwitchFrame(d);
    EXPECT_EQ(hostPayload(change), QByteArray::fromHex("8EC07E3F04A0"));
    // The chip echoes either with a pad byte; the switch's answer begins 84.
    EXPECT_TRUE(echoesRate(QByteArray::fromHex("8FC07E3F04A08204"), test));
    EXPECT_TRUE(echoesRate(QByteArray::fromHex("84C07E3F04A004"), change));
    EXPECT_FALSE(echoesRate(QByteArray::fromHex("84C07F3F04A004"), change));
    EXPECT_FALSE(echoesRate(QByteArray::fromHex("8F"), test));
    // Beyond an 8-bit reload: nothing.
    EXPECT_EQ(divisorFor(20e6, 1200).n, 0u);
    EXPECT_EQ(divisorFor(11059200, 115200).n, 6u);
}

TEST(Stc12Frames, HandshakeFinishAndBlocks) {
    EXPECT_EQ(hostPayload(handshakeFrame(0xD17E)), QByteArray::fromHex("50000036 01D17E"));
    EXPECT_EQ(hostPayload(finishFrame(0xD17E)), QByteArray::fromHex("69000036 01D17E"));
    QByteArray data(kBlockBytes, char(0x01));
    data[0] = char(0xFE);
    const QByteArray block = hostPayload(blockFrame(0x0180, data));
    EXPECT_EQ(block.left(7), QByteArray::fromHex("0000000180 0080"));
    EXPECT_EQ(block.mid(7), data);
    // 0xFE + 127 = 0x17D: the chip answers 00 7D.
    EXPECT_TRUE(blockAccepted(QByteArray::fromHex("007D"), data));
    EXPECT_FALSE(blockAccepted(QByteArray::fromHex("007E"), data));
    EXPECT_FALSE(blockAccepted(QByteArray::fromHex("807D"), data));
    EXPECT_FALSE(blockAccepted(QByteArray::fromHex("00"), data));
}

TEST(Stc12Frames, EraseCountsWholePagesInHalfPageUnits) {
    struct C {
        std::uint32_t codeBytes;
        std::uint32_t eraseBytes;
        int blocks; // 256-byte units
        int size;
    };
    const C cases[] = {
        {61440, 512, 2, 0xF0}, // the recorded 2-block erase
        {61440, 513, 4, 0xF0}, // a started page is erased whole
        {61440, 61440, 240, 0xF0},
        {61440, 63488, 248, 0xF0}, // the code and the 2 KB EEPROM behind it
        {8192, 1024, 4, 0x20},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.eraseBytes);
        const QByteArray p = hostPayload(eraseFrame(c.codeBytes, c.eraseBytes));
        ASSERT_EQ(p.size(), 7 + 12 + (0x80 - 0x0E + 1));
        EXPECT_EQ(p.left(3), QByteArray::fromHex("840000"));
        EXPECT_EQ(std::uint8_t(p[3]), c.blocks);
        EXPECT_EQ(p.mid(4, 2), QByteArray::fromHex("0000"));
        EXPECT_EQ(std::uint8_t(p[6]), c.size);
        EXPECT_EQ(p.mid(7, 12), QByteArray(12, char(0)));
        EXPECT_EQ(std::uint8_t(p[19]), 0x80);
        EXPECT_EQ(std::uint8_t(p[p.size() - 1]), 0x0E);
    }
}

TEST(Stc12Frames, OptionsKeepTheRecordedOptionBytesAndCarryTheClock) {
    const QByteArray p = hostPayload(optionFrame(recordedStatus(), 19944000.4));
    ASSERT_EQ(p.size(), 1 + 16 + 4);
    EXPECT_EQ(std::uint8_t(p[0]), 0x8D);
    // MS0..MS2 from status bytes 23..25 (FF 7F F7), MS3 from byte 27 (FF), again at byte 9.
    EXPECT_EQ(p.mid(1, 4), QByteArray::fromHex("FF7FF7FF"));
    EXPECT_EQ(p[9], p[4]);
    EXPECT_EQ(p.mid(17), QByteArray::fromHex("01305240")); // 19 944 000
}

} // namespace
