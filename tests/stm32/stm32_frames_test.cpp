// Frames of the STM32 boot loader download and how long each answer is waited for.

#include "stm32_frames.h"

#include <gtest/gtest.h>
#include <numeric>

using stm32::Frame;

// A command frame is the code followed by its complement, so 0x11 becomes 0x11, 0xEE; an address
// frame is the four address bytes, most significant first, then their XOR, so 0x08000300 ends with
// 0x08^0x03 = 0x0B.
TEST(Stm32Frames, CommandAndAddressFrames) {
    struct Case {
        Frame actual;
        Frame expected;
    } cases[] = {
        {stm32::commandFrame(stm32::kCmdGet), {0x00, 0xFF}},
        {stm32::commandFrame(stm32::kCmdGetId), {0x02, 0xFD}},
        {stm32::commandFrame(stm32::kCmdReadMemory), {0x11, 0xEE}},
        {stm32::commandFrame(stm32::kCmdErase), {0x43, 0xBC}},
        {stm32::commandFrame(stm32::kCmdWriteMemory), {0x31, 0xCE}},
        {stm32::addressFrame(stm32::kFlashSizeAddress), {0x1F, 0xFF, 0xF7, 0xE0, 0xF7}},
        {stm32::addressFrame(0x08000000), {0x08, 0x00, 0x00, 0x00, 0x08}},
        {stm32::addressFrame(0x08000300), {0x08, 0x00, 0x03, 0x00, 0x0B}},
        {stm32::readLengthFrame(4), {0x03, 0xFC}},
        {stm32::globalEraseFrame(), {0xFF, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// Page numbers go one byte each after the count less one, and the frame closes with the XOR of
// everything before it.
TEST(Stm32Frames, ErasePagesFrames) {
    EXPECT_EQ(stm32::erasePagesFrame(0, 1), (Frame{0x00, 0x00, 0x00}));
    EXPECT_EQ(stm32::erasePagesFrame(0, 2), (Frame{0x01, 0x00, 0x01, 0x00}));
    // Three pages: 0x02, then 0, 1, 2, then 0x02^0x00^0x01^0x02 = 0x01.
    EXPECT_EQ(stm32::erasePagesFrame(0, 3), (Frame{0x02, 0x00, 0x01, 0x02, 0x01}));
    // 256 pages is the most one byte of count can name: count 0xFF, 256 page bytes and a checksum
    // make 258.
    const Frame all = stm32::erasePagesFrame(0, 256);
    ASSERT_EQ(all.size(), 258u); // fits Stm32Buffer
    EXPECT_EQ(all.front(), 0xFF);
    EXPECT_EQ(all[1], 0x00);
    // Index 256 holds page 255, the last page number.
    EXPECT_EQ(all[256], 0xFF);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        x ^= all[i];
    EXPECT_EQ(all.back(), x);
}

// The count byte is the padded length less one, and the padding is 0xFF up to a multiple of four:
// 233 bytes grow to 236, giving 0xEB.
TEST(Stm32Frames, WriteDataFramesAreWholeWords) {
    struct Case {
        std::size_t count;
        std::uint8_t countByte;
        std::size_t padding;
    } cases[] = {{256, 0xFF, 0}, {232, 0xE7, 0}, {233, 0xEB, 3},
                 {1, 0x03, 3},   {6, 0x07, 2},   {4, 0x03, 0}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(c.count);
        std::iota(data.begin(), data.end(), std::uint8_t(1));
        const Frame f = stm32::writeDataFrame(data.data(), data.size());
        ASSERT_EQ(f.size(), 1 + c.count + c.padding + 1) << c.count;
        EXPECT_EQ(f[0], c.countByte) << c.count;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 1)) << c.count;
        for (std::size_t i = 0; i < c.padding; ++i)
            EXPECT_EQ(f[1 + c.count + i], 0xFF) << c.count;
        // The checksum covers the count byte, the data and the padding.
        std::uint8_t x = 0;
        for (std::size_t i = 0; i + 1 < f.size(); ++i)
            x ^= f[i];
        EXPECT_EQ(f.back(), x) << c.count;
    }
}

// An ID the table does not hold, such as 0x999, falls back to 1 KB pages.
TEST(Stm32Frames, PageSizesAndPageCounts) {
    struct Case {
        std::uint16_t id;
        std::uint32_t pageSize;
    } ids[] = {{0x412, 1024}, {0x410, 1024}, {0x420, 1024}, {0x414, 2048},
               {0x430, 2048}, {0x418, 2048}, {0x428, 2048}, {0x999, 1024}};
    for (const auto& c : ids)
        EXPECT_EQ(stm32::pageSizeForProductId(c.id), c.pageSize) << std::hex << c.id;
    struct Pages {
        std::size_t size;
        std::uint32_t pageSize, pages;
    } pages[] = {{1, 1024, 1},        {1000, 1024, 1},     {1024, 1024, 1},
                 {1025, 1024, 2},     {1024, 2048, 1},     {2049, 2048, 2},
                 {204800, 2048, 100}, {262144, 1024, 256}, {65536, 2048, 32}};
    for (const auto& p : pages)
        EXPECT_EQ(stm32::pagesFor(p.size, p.pageSize), p.pages) << p.size << "/" << p.pageSize;
}

// Each case gives how many bytes must have arrived before the answer in that state is judged.
TEST(Stm32Frames, WholeAnswersAreWaitedFor) {
    struct Case {
        std::uint32_t state;
        Frame waiting;
        int needed;
    } cases[] = {
        {1, {0x79}, 1},
        {1, {0x00}, 1},
        {2, {0x79}, 5},
        {2, {0x79, 0x0B}, 15},
        {2, {0x79, 0x0B, 0x22, 0x00, 0x01}, 15},
        {2, {0x1F}, 1}, // a refusal is judged at once
        {3, {0x79, 0x01}, 5},
        {6, {0x79}, 5},
        {6, {0x1F}, 1},
        {8, {0x79}, 1},
        {11, {0x79}, 1},
        {14, {0x79}, 257}, // a read-back of 256 bytes: ACK and the data
        {14, {0x1F}, 1},
    };
    // Only state 14 is given a read length, here 256, so it waits for 257 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(stm32::answerLength(stm32::Step(c.state), c.waiting.data(), int(c.waiting.size()),
                                      c.state == 14 ? 256 : 0),
                  c.needed)
            << "state " << c.state;
}

TEST(Stm32Frames, ExtendedEraseFrames) {
    // Count less one and each number in two bytes, most significant first; XOR of them all.
    EXPECT_EQ(stm32::extendedEraseFrame({5}), (Frame{0x00, 0x00, 0x00, 0x05, 0x05}));
    EXPECT_EQ(stm32::extendedEraseFrame({0, 1}), (Frame{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}));
    // Two numbers: count 0x0001, then 0x0123 and 0x0200, and 0x01^0x01^0x23^0x02 = 0x21.
    EXPECT_EQ(stm32::extendedEraseFrame({0x0123, 0x0200}),
              (Frame{0x00, 0x01, 0x01, 0x23, 0x02, 0x00, 0x21}));
    // A global erase puts 0xFFFF where the count goes, and its checksum is 0xFF^0xFF = 0x00.
    EXPECT_EQ(stm32::extendedGlobalEraseFrame(), (Frame{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(stm32::commandFrame(stm32::kCmdExtendedErase), (Frame{0x44, 0xBB}));
    EXPECT_EQ(stm32::commandFrame(stm32::kCmdReadoutUnprotect), (Frame{0x92, 0x6D}));
    // As many numbers as one frame may carry still fit the loader's 256-byte buffer.
    std::vector<std::uint16_t> many(stm32::kMaxUnitsPerExtendedErase);
    std::iota(many.begin(), many.end(), std::uint16_t(0));
    EXPECT_LE(stm32::extendedEraseFrame(many).size(), 256u);
}

// Data is padded up to a multiple of the part's granularity: 233 bytes in units of 8 become 240
// (0xEF), and 250 become 256 (0xFF).
TEST(Stm32Frames, WritesArePaddedToThePartsUnit) {
    struct Case {
        std::size_t count, granularity;
        std::uint8_t countByte; // padded length less one
    } cases[] = {{233, 4, 0xEB}, {233, 8, 0xEF}, {240, 8, 0xEF},  {1, 8, 0x07},
                 {5, 32, 0x1F},  {33, 32, 0x3F}, {256, 32, 0xFF}, {250, 8, 0xFF}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data(c.count, 0x11);
        const Frame f = stm32::writeDataFrame(data.data(), data.size(), c.granularity);
        SCOPED_TRACE(testing::Message() << c.count << " by " << c.granularity);
        // The frame is the padded data plus the count byte and the checksum.
        ASSERT_EQ(f.size(), std::size_t(c.countByte) + 3);
        EXPECT_EQ(f[0], c.countByte);
        // Leaving out those two bytes leaves the padded data, which must be a whole number of
        // units.
        EXPECT_EQ((f.size() - 2) % c.granularity, 0u);
        for (std::size_t i = 1 + c.count; i + 1 < f.size(); ++i)
            EXPECT_EQ(f[i], 0xFF) << i;
    }
}
