// Frames, tables and answers of the STC89 download.
#include "stc_protocol.h"
#include "stc_recorded_frames.h"

#include <gtest/gtest.h>

using namespace stc;

namespace {

// The checksum rule of the frame table: low 8 bits of the bytes from offset 2 on.
unsigned tableRule(const QByteArray& frame) {
    // The last two bytes, the checksum byte and the final 16, are left out of the sum.
    unsigned sum = 0;
    for (qsizetype i = 2; i < frame.size() - 2; ++i)
        sum += std::uint8_t(frame[i]);
    return sum & 0xFF;
}

TEST(StcFrames, EveryStoredFrameCarriesItsChecksumAndLength) {
    QStringList frames = {kControlFrame, kOptionDoubleSpeedFrame, kOptionSingleSpeedFrame,
                          kFinalFrame, kEndFrame.mid(8)};
    for (const Crystal& c : crystals())
        frames << c.baudFrame1 << c.baudFrame2;
    for (const Chip& c : chips())
        frames << c.eraseFrame;
    for (const QString& f : frames) {
        SCOPED_TRACE(f.toStdString());
        const QByteArray bytes = fromHexText(f);
        // The stored text has no spaces, so its last four characters are the checksum's two hex
        // digits and 16. The sum of the text before them must reproduce those two digits.
        EXPECT_EQ(FrameChecksum(f.left(f.size() - 4)), f.mid(f.size() - 4, 2));
        EXPECT_EQ(tableRule(bytes), std::uint8_t(bytes[bytes.size() - 2]));
        // The length field counts the frame without its 46 B9, so it equals the byte count minus
        // 2.
        EXPECT_EQ((std::uint8_t(bytes[3]) << 8) | std::uint8_t(bytes[4]), bytes.size() - 2);
        EXPECT_EQ(std::uint8_t(bytes.back()), 0x16);
    }
    // Spaced text is accepted too. 6A+00+0A+80+02+00+36+01 = 0x12D, and the low byte is 2D.
    EXPECT_EQ(FrameChecksum("46 B9 6A 00 0A 80 02 00 36 01"), "2D");
}

TEST(StcFrames, CrystalRowsFollowTheBaudDivisor) {
    // 65536 - N and 2 x N, N = f / (32 x baud) rounded; the 0x8E payload lacks the last byte.
    for (const Crystal& c : crystals()) {
        SCOPED_TRACE(c.index);
        // For example, 11 059 200 Hz at 57600 baud gives N = 6, so the row would hold FFFA and
        // 000C.
        const int n = int(std::lround(c.hertz / (32.0 * c.transferBaud)));
        // Offset 6 is the first byte after the command byte. The second frame's five payload bytes
        // must repeat the first five of the first.
        const QByteArray p1 = fromHexText(c.baudFrame1).mid(6, 6);
        const QByteArray p2 = fromHexText(c.baudFrame2).mid(6, 5);
        EXPECT_EQ((std::uint8_t(p1[0]) << 8 | std::uint8_t(p1[1])), 65536 - n);
        EXPECT_EQ((std::uint8_t(p1[2]) << 8 | std::uint8_t(p1[3])), 2 * n);
        EXPECT_EQ(p2, p1.left(5));
    }
}

TEST(StcFrames, DataBlockFrame) {
    const QString block = QString("AB").repeated(128);
    // Block 511 starts at 511 x 128 = 0xFF80. The header is 46 B9 6A, the length 0x008C (140),
    // three zero bytes, the address FF 80 and the block length 00 80. The 128 data bytes are at 12
    // to 139, the checksum at 140 and 16 at 141.
    const QString frame = dataBlockFrame(511, block);
    const QByteArray bytes = fromHexText(frame);
    ASSERT_EQ(bytes.size(), 142);
    EXPECT_TRUE(frame.startsWith("46B96A008C000000FF800080AB"));
    EXPECT_EQ(tableRule(bytes), std::uint8_t(bytes[140]));
    EXPECT_EQ(std::uint8_t(bytes[141]), 0x16);
}

TEST(StcTables, LastMatchWins) {
    struct C {
        const char* response;
        int chip, crystal;
    };
    const C cases[] = {
        {"46B968001C0014F8F00282", 1, 1},
        {"F00282F00182", 4, 0},       // both chip signatures: the later row wins
        {"F00182F00282", 4, 0},       // position in the text does not matter
        {"F105821C0016390045", 2, 5}, // crystal rows 4 and 5: the later wins
        {"F11082003B0014", 3, 0},     // 0x3B frames carry no 11.0592 signature
        {"3B002D", 0, 6},
        {"", 0, 0},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.response);
        // A result of 0 means no row matched, as for the empty response.
        EXPECT_EQ(identifyChip(c.response), c.chip);
        EXPECT_EQ(identifyCrystal(c.response), c.crystal);
    }
}

TEST(StcTables, CrystalFromClockCount) {
    // 12T counts at 1200 baud, a little below the ideal f x 7 / 14400.
    const struct {
        std::uint32_t count;
        int crystal;
    } cases[] = {{0x14F8, 1},    {0x22F8, 2}, {0x29F8, 3}, {0x45F8, 4},
                 {0x16C1, 5},    {0x2D8A, 6}, {3500, 0}, // 7.2 MHz: no crystal within 3 %
                 {5376 + 200, 0}};                       // 11.5 MHz: 4 % off
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // clockHertz(count, 1200, false) is about count x 14400 / 7. 0x14F8 is 5368, about 11.04
        // MHz, just below the ideal 5376 for 11.0592 MHz.
        EXPECT_EQ(crystalNearest(clockHertz(c.count, 1200, false)), c.crystal);
    }
    // The same crystal counts twice as many 6T cycles, and half as many at twice the rate.
    EXPECT_EQ(crystalNearest(clockHertz(2 * 0x14F8, 1200, true)), 1);
    // Doubling the baud doubles the figure and six T halves it, so the two cancel.
    EXPECT_DOUBLE_EQ(clockHertz(5000, 2400, true), clockHertz(5000, 1200, false));
}

// A status frame counted from its 0x68, laid out as real chips lay it out: eight clock
// counts, version, clock mode, model, zeros up to the length.
QByteArray statusFrame(int length, std::uint32_t count, const char* versionHex, std::uint8_t mode,
                       const char* modelHex) {
    // Builds a counted frame: 0x68, a two-byte length, and byte 3 left zero. Eight two-byte counts
    // sit at 4 to 19, the version at 20 and 21, the mode at 22 and the model at 23 to 25. A
    // one-byte sum of everything before the last two bytes follows, then 16.
    QByteArray f(length, '\0');
    f[0] = char(0x68);
    f[1] = char(length >> 8);
    f[2] = char(length & 0xFF);
    for (int i = 4; i < 20; i += 2) {
        f[i] = char(count >> 8);
        f[i + 1] = char(count & 0xFF);
    }
    f.replace(20, 2, QByteArray::fromHex(versionHex));
    f[22] = char(mode);
    f.replace(23, 3, QByteArray::fromHex(modelHex));
    unsigned sum = 0;
    for (int i = 0; i < length - 2; ++i)
        sum += std::uint8_t(f[i]);
    f[length - 2] = char(sum & 0xFF);
    f[length - 1] = 0x16;
    return f;
}

TEST(StcStatusFrame, ShapesWithAndWithoutFrameStart) {
    struct C {
        const char* name;
        QByteArray counted;
        const char* version;
        int chip, crystal;
    };
    const C cases[] = {
        {"recorded STC89C52RC", stc_recorded::stc89c52rcStatusFrame(), "4.3C", 1, 0},
        {"1C 11.0592", statusFrame(0x1C, 0x14F8, "4341", 0xFD, "F00282"), "4.3A", 1, 1},
        {"1C 36.864", statusFrame(0x1C, 0x45F8, "4341", 0xFD, "F00182"), "4.3A", 4, 4},
        {"39 18.432", statusFrame(0x39, 0x22F8, "4341", 0xFD, "F10582"), "4.3A", 2, 2},
        {"39 22.1184", statusFrame(0x39, 0x29F8, "3543", 0xFD, "F11082"), "3.5C", 3, 3},
        {"3B 12.000 by signature", statusFrame(0x3B, 0x16C1, "4343", 0xFD, "F00282"), "4.3C", 1, 5},
        {"3B 24.000 by signature", statusFrame(0x3B, 0x2D8A, "4341", 0xFD, "F11082"), "4.3A", 3, 6},
        {"3B 11.0592 by count", statusFrame(0x3B, 0x14F8, "4343", 0xFD, "F00282"), "4.3C", 1, 1},
        {"3B 18.432 by count, 6T", statusFrame(0x3B, 2 * 0x2300, "4343", 0xFC, "F00282"), "4.3C", 1,
         2},
        {"3B unknown model", statusFrame(0x3B, 0x14F8, "4343", 0xFD, "F00382"), "4.3C", 0, 1},
    };
    for (const C& c : cases) {
        for (const bool started : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (started ? " with 46 B9" : " without 46 B9"));
            const QByteArray wire =
                (started ? stc_recorded::kFrameStart : QByteArray()) + c.counted;
            // A frame lacking its final byte must not count as complete, whether or not 46 B9 is
            // in front.
            EXPECT_FALSE(answerComplete(wire.left(wire.size() - 1)));
            ASSERT_TRUE(answerComplete(wire));
            const QByteArray counted = findChipFrame(wire)->counted(wire);
            EXPECT_EQ(counted, c.counted);
            EXPECT_EQ(versionText(firmwareVersion(counted)), c.version);
            EXPECT_EQ(identifyChip(toHexText(counted)), c.chip);
            EXPECT_EQ(statusCrystal(counted, kHandshakeBaud), c.crystal);
        }
    }
}

TEST(StcStatusFrame, RecordedFrameClock) {
    const QByteArray counted = stc_recorded::stc89c52rcStatusFrame();
    EXPECT_EQ(std::uint8_t(counted[22]), 0xFC);
    // Mode byte 0xFC means six T.
    EXPECT_TRUE(statusSixT(counted));
    ASSERT_EQ(statusClockCount(counted), 0x25E6u);
    // Recorded at 2400 baud: about 20 MHz in 6T.
    EXPECT_NEAR(clockHertz(*statusClockCount(counted), 2400, statusSixT(counted)), 20e6, 0.1e6);
    // At the 1200 baud of this download the same count means about 10 MHz: no crystal.
    EXPECT_EQ(crystalFromStatus(counted, kHandshakeBaud), 0);
    EXPECT_EQ(statusCrystal(counted, kHandshakeBaud), 0);
}

TEST(StcStatusFrame, ClockModeByte) {
    EXPECT_FALSE(statusSixT(statusFrame(0x1C, 0x14F8, "4341", 0xFD, "F00282")));
    EXPECT_TRUE(statusSixT(statusFrame(0x1C, 0x14F8, "4341", 0xFC, "F00282")));
    // A 7-byte frame has no byte 22, so it reads as twelve T.
    EXPECT_FALSE(statusSixT(QByteArray::fromHex("68000780 03F216"))); // too short: 12T
    // A two-byte frame holds no count, so the result is nullopt.
    EXPECT_FALSE(statusClockCount(QByteArray::fromHex("6800")).has_value());
}

TEST(StcAnswers, FirmwareVersion) {
    // Long frames: bytes 20 and 21 after the 0x68; 28 bytes and shorter: eighth and seventh
    // from the end.
    QByteArray longAnswer(30, '\0');
    longAnswer[20] = 0x43;
    longAnswer[21] = 'A';
    EXPECT_EQ(firmwareVersion(longAnswer), "43A");
    EXPECT_EQ(versionText("43A"), "4.3A");
    const QByteArray shortAnswer = QByteArray::fromHex("68000C00 3542 00000000 EE16");
    // In the 12-byte answer the eighth byte from the end (index 4, 0x35) is printed as hex digits.
    // The seventh (index 5, 0x42) is printed as its character, B.
    EXPECT_EQ(firmwareVersion(shortAnswer), "35B");
    // A 7-byte frame is too short to hold a version, so the text is empty.
    EXPECT_EQ(firmwareVersion(QByteArray::fromHex("68000780 03F216")), "");
}

TEST(StcAnswers, CompleteByLengthField) {
    // Counted from the 0x68 the answer is 7 bytes, and 68+07+80+16 = 0x105, whose low byte 05 is
    // the checksum.
    const QByteArray answer = QByteArray::fromHex("46B968000780160516"); // payload 80 16
    EXPECT_FALSE(answerComplete(answer.left(8)));
    EXPECT_TRUE(answerComplete(answer.left(9)));
    EXPECT_EQ(answerPayload(answer), QByteArray::fromHex("8016"));
    EXPECT_EQ(answerPayload(answer.mid(2)), QByteArray::fromHex("8016")); // without 46 B9
    // Bytes ahead of the frame start, here 7F 7F 16, are skipped when the payload is sought.
    EXPECT_EQ(answerPayload(QByteArray::fromHex("7F7F16") + answer), QByteArray::fromHex("8016"));
    EXPECT_TRUE(answerPayload(answer.left(8)).isEmpty());
}

TEST(StcAnswers, PositiveAnswers) {
    QByteArray block(128, '\0');
    block[0] = 0x10;
    block[127] = 0x06;
    const QString hex = toHexText(block);
    // The block's bytes sum to 0x10 + 0x06 = 0x16. A positive answer is 0x80 followed by that sum,
    // so 80 17 is rejected.
    EXPECT_TRUE(isPositiveBlockAnswer(QByteArray::fromHex("8016"), hex));
    EXPECT_FALSE(isPositiveBlockAnswer(QByteArray::fromHex("8017"), hex));
    EXPECT_FALSE(isPositiveBlockAnswer(QByteArray::fromHex("00"), hex));
    EXPECT_TRUE(isPositiveEraseAnswer(QByteArray::fromHex("80")));
    EXPECT_FALSE(isPositiveEraseAnswer(QByteArray::fromHex("84")));
    EXPECT_TRUE(isPositiveOptionAnswer(QByteArray::fromHex("8D")));
    EXPECT_FALSE(isPositiveOptionAnswer(QByteArray()));
}

TEST(StcImage, Blocks) {
    struct B {
        int size, blocks;
    };
    for (const B b : {B{128, 1}, B{129, 2}, B{256, 2}, B{1, 1}, B{65536, 512}}) {
        SCOPED_TRACE(b.size);
        QByteArray image(b.size, '\x5A');
        const QStringList blocks = makeStcBlocks(image);
        ASSERT_EQ(blocks.size(), b.blocks);
        for (const QString& s : blocks)
            EXPECT_EQ(s.size(), 256);
        const int tail = b.size % 128;
        if (tail != 0) {
            // Unlike the newer loader's 0xFF, the first generation pads the last block with 00.
            EXPECT_EQ(blocks.last(),
                      QString("5A").repeated(tail) + QString("00").repeated(128 - tail));
        }
    }
    // 65536 bytes make 512 blocks, and the last, index 511, starts at address FF80.
    EXPECT_TRUE(dataBlockFrame(511, makeStcBlocks(QByteArray(65536, 1)).last())
                    .startsWith("46B96A008C000000FF80"));
}

TEST(StcImage, SizeText) {
    EXPECT_EQ(imageSizeText(2596), "2.5 KB");
    EXPECT_EQ(imageSizeText(1104), "1.8 KB");
    EXPECT_EQ(imageSizeText(1024), "1.0 KB");
    EXPECT_EQ(imageSizeText(100), "0.1 KB");
    // Consistent with ten bits per byte rounded up: 140 bits at 1200 baud is 116.7 ms, giving 117,
    // and 130 bits is 108.3 ms, giving 109.
    EXPECT_EQ(wireTimeMs(14, 1200), 117);
    EXPECT_EQ(wireTimeMs(13, 1200), 109);
}

} // namespace
