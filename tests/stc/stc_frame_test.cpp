// Finding the chip's frames in what the line delivers: with or without the frame start,
// behind noise, and in pieces.
#include "stc_frame.h"
#include "stc_recorded_frames.h"

#include <gtest/gtest.h>

using namespace stc;
using stc_recorded::kFrameStart;
using stc_recorded::stc89c52rcStatusFrame;

namespace {

const QByteArray kBlockAnswer = QByteArray::fromHex("46B968000780 03F216");

TEST(StcFrame, RecordedStatusFrameWithAndWithoutFrameStart) {
    const QByteArray counted = stc89c52rcStatusFrame();
    ASSERT_EQ(counted.size(), 59);
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        const QByteArray wire = started ? kFrameStart + counted : counted;
        const auto frame = findChipFrame(wire);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->begin, 0);
        EXPECT_EQ(frame->direction, started ? 2 : 0);
        EXPECT_EQ(frame->end, wire.size());
        EXPECT_EQ(frame->hasFrameStart(), started);
        EXPECT_EQ(frame->counted(wire), counted);
    }
}

TEST(StcFrame, LaterAnswerWithFrameStart) {
    const auto frame = findChipFrame(kBlockAnswer);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->begin, 0);
    EXPECT_EQ(frame->direction, 2);
    EXPECT_EQ(frame->end, 9);
    EXPECT_EQ(frame->counted(kBlockAnswer), QByteArray::fromHex("68000780 03F216"));
}

TEST(StcFrame, IncompleteUntilTheLastByteAtEveryCut) {
    // Every prefix short of the whole frame is incomplete, whatever byte it ends on.
    const QByteArray noise = QByteArray::fromHex("7F167F7F16");
    for (const QByteArray& wire :
         {stc89c52rcStatusFrame(), kFrameStart + stc89c52rcStatusFrame(), kBlockAnswer,
          noise + stc89c52rcStatusFrame(), noise + kFrameStart + stc89c52rcStatusFrame()}) {
        SCOPED_TRACE(wire.toHex().toStdString());
        for (qsizetype cut = 0; cut < wire.size(); ++cut)
            EXPECT_FALSE(findChipFrame(wire.left(cut)).has_value()) << "cut " << cut;
        EXPECT_TRUE(findChipFrame(wire).has_value());
    }
}

TEST(StcFrame, NoiseBeforeTheFrameIsSkipped) {
    struct C {
        const char* noiseHex;
        bool started;
    };
    // 0x7F stream, a stray 0x16, a lone 0x68 whose "length" runs past the data, a 0x68
    // whose length points at a byte that is not 0x16, a 46 B9 with no 0x68 after it.
    const C cases[] = {{"7F7F7F", false}, {"16", false},           {"7F16", true}, {"68", false},
                       {"68", true},      {"6800057F7F7F", false}, {"46", false},  {"B9", false},
                       {"46B9", true},    {"46B97F", true},        {"", false}};
    for (const C& c : cases) {
        SCOPED_TRACE(std::string(c.noiseHex) + (c.started ? " + 46 B9" : ""));
        const QByteArray noise = QByteArray::fromHex(c.noiseHex);
        const QByteArray counted = stc89c52rcStatusFrame();
        const QByteArray wire = noise + (c.started ? kFrameStart : QByteArray()) + counted;
        const auto frame = findChipFrame(wire);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->direction, wire.size() - counted.size());
        EXPECT_EQ(frame->begin, frame->direction - (c.started ? 2 : 0));
        EXPECT_EQ(frame->end, wire.size());
        EXPECT_EQ(frame->counted(wire), counted);
    }
}

TEST(StcFrame, WhatIsNotAFrame) {
    EXPECT_FALSE(findChipFrame({}).has_value());
    EXPECT_FALSE(findChipFrame(QByteArray::fromHex("16")).has_value());
    EXPECT_FALSE(findChipFrame(QByteArray::fromHex("7F7F16")).has_value());
    // Length points at a byte other than 0x16.
    EXPECT_FALSE(findChipFrame(QByteArray::fromHex("46B9680007800300")).has_value());
    // Lengths too short to hold 68, length, checksum and 16.
    EXPECT_FALSE(findChipFrame(QByteArray::fromHex("68000316")).has_value());
    EXPECT_FALSE(findChipFrame(QByteArray::fromHex("6800001616")).has_value());
    EXPECT_TRUE(findChipFrame(QByteArray::fromHex("680005 6D16")).has_value());
}

TEST(StcFrame, A16InsideTheFrameDoesNotEndIt) {
    // Payload 80 16: the answer to a block whose data bytes sum to 0x16.
    const QByteArray answer = QByteArray::fromHex("46B968000780160516");
    EXPECT_FALSE(findChipFrame(answer.left(7)).has_value());
    EXPECT_FALSE(findChipFrame(answer.left(8)).has_value());
    const auto frame = findChipFrame(answer.left(9));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->end, 9);
}

TEST(StcFrame, FirstCompleteFrameWins) {
    const QByteArray two = kBlockAnswer + QByteArray::fromHex("46B96800068DFB16");
    const auto frame = findChipFrame(two);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->begin, 0);
    EXPECT_EQ(frame->end, kBlockAnswer.size());
}

TEST(StcFrame, WhereABegunFrameStarts) {
    struct Case {
        const char* received;
        std::optional<qsizetype> begins;
    } cases[] = {
        {"", std::nullopt},
        {"7F7F00", std::nullopt},
        {"68", 0},                  // length not here yet
        {"0068", 1},                //
        {"680039", 0},              // a status frame's length
        {"00680FFF", std::nullopt}, // longer than any frame
        {"00680003", std::nullopt}, // shorter than any frame
        {"46", 0},                  // a frame start whose 68 is still on the way
        {"0046B9", 1},              //
        {"46B9680039", 0},          // with its frame start
        {"4600", std::nullopt},
        {"46B900", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beginningOfChipFrame(QByteArray::fromHex(c.received)), c.begins) << c.received;
    }
}

} // namespace
