// Frames, tables and answers of the STC89 download.
#include "stc_protocol.h"

#include <gtest/gtest.h>

using namespace stc;

namespace {

// The checksum rule of the frame table: low 8 bits of the bytes from offset 2 on.
unsigned tableRule(const QByteArray& frame) {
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
        EXPECT_EQ(FrameChecksum(f.left(f.size() - 4)), f.mid(f.size() - 4, 2));
        EXPECT_EQ(tableRule(bytes), std::uint8_t(bytes[bytes.size() - 2]));
        EXPECT_EQ((std::uint8_t(bytes[3]) << 8) | std::uint8_t(bytes[4]), bytes.size() - 2);
        EXPECT_EQ(std::uint8_t(bytes.back()), 0x16);
    }
    EXPECT_EQ(FrameChecksum("46 B9 6A 00 0A 80 02 00 36 01"), "2D");
}

TEST(StcFrames, CrystalRowsFollowTheBaudDivisor) {
    // 65536 - N and 2 x N, N = f / (32 x baud) rounded; the 0x8E payload lacks the last byte.
    for (const Crystal& c : crystals()) {
        SCOPED_TRACE(c.index);
        const int n = int(std::lround(c.hertz / (32.0 * c.transferBaud)));
        const QByteArray p1 = fromHexText(c.baudFrame1).mid(6, 6);
        const QByteArray p2 = fromHexText(c.baudFrame2).mid(6, 5);
        EXPECT_EQ((std::uint8_t(p1[0]) << 8 | std::uint8_t(p1[1])), 65536 - n);
        EXPECT_EQ((std::uint8_t(p1[2]) << 8 | std::uint8_t(p1[3])), 2 * n);
        EXPECT_EQ(p2, p1.left(5));
    }
}

TEST(StcFrames, DataBlockFrame) {
    const QString block = QString("AB").repeated(128);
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
        EXPECT_EQ(identifyChip(c.response), c.chip);
        EXPECT_EQ(identifyCrystal(c.response), c.crystal);
    }
}

TEST(StcTables, CrystalFromClockCount) {
    // Counts a chip measures a little below the ideal f x 7 / 14400.
    EXPECT_EQ(crystalFromClockCount(0x14F8), 1);
    EXPECT_EQ(crystalFromClockCount(0x22F8), 2);
    EXPECT_EQ(crystalFromClockCount(0x29F8), 3);
    EXPECT_EQ(crystalFromClockCount(0x45F8), 4);
    EXPECT_EQ(crystalFromClockCount(0x16C1), 5);
    EXPECT_EQ(crystalFromClockCount(0x2D8A), 6);
    EXPECT_EQ(crystalFromClockCount(3500), 0);       // 7.2 MHz: no crystal within 3 %
    EXPECT_EQ(crystalFromClockCount(5376 + 200), 0); // 11.5 MHz: 4 % off
    EXPECT_EQ(statusClockCount(QByteArray::fromHex("46B968003B0014F8")), 0x14F8u);
    EXPECT_FALSE(statusClockCount(QByteArray::fromHex("46B968")).has_value());
}

TEST(StcAnswers, FirmwareVersion) {
    // Long answers: bytes 20 and 21; short ones: eighth and seventh from the end.
    QByteArray longAnswer(30, '\0');
    longAnswer[20] = 0x43;
    longAnswer[21] = 'A';
    EXPECT_EQ(firmwareVersion(toHexText(longAnswer)), "43A");
    EXPECT_EQ(versionText("43A"), "4.3A");
    const QByteArray shortAnswer = QByteArray::fromHex("46B96800093541CC16");
    EXPECT_EQ(firmwareVersion(toHexText(shortAnswer)), "B9h");
}

TEST(StcAnswers, CompleteByLengthField) {
    const QByteArray answer = QByteArray::fromHex("46B9680007801616FF16"); // payload 80 16
    EXPECT_FALSE(answerComplete(answer.left(7))); // ends in 0x16 but is cut short
    EXPECT_FALSE(answerComplete(answer.left(8)));
    EXPECT_TRUE(answerComplete(answer.left(9)));
    EXPECT_EQ(answerPayload(answer), QByteArray::fromHex("8016"));
    EXPECT_TRUE(answerComplete(QByteArray::fromHex("7F7F") + answer)); // leading bytes skipped
    EXPECT_FALSE(answerComplete(QByteArray::fromHex("16")));
}

TEST(StcAnswers, PositiveAnswers) {
    QByteArray block(128, '\0');
    block[0] = 0x10;
    block[127] = 0x06;
    const QString hex = toHexText(block);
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
            EXPECT_EQ(blocks.last(),
                      QString("5A").repeated(tail) + QString("00").repeated(128 - tail));
        }
    }
    EXPECT_TRUE(dataBlockFrame(511, makeStcBlocks(QByteArray(65536, 1)).last())
                    .startsWith("46B96A008C000000FF80"));
}

TEST(StcImage, SizeText) {
    EXPECT_EQ(imageSizeText(2596), "2.5 KB");
    EXPECT_EQ(imageSizeText(1104), "1.8 KB");
    EXPECT_EQ(imageSizeText(1024), "1.0 KB");
    EXPECT_EQ(imageSizeText(100), "0.1 KB");
    EXPECT_EQ(wireTimeMs(14, 1200), 117);
    EXPECT_EQ(wireTimeMs(13, 1200), 109);
}

} // namespace
