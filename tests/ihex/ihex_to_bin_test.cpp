// The converter library's exports, called directly.
#include "ihex_to_bin.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

// Pairs the status DecodeHex returns with the first kHexImageBufferSize bytes of the buffer it
// filled.
struct Decoded {
    std::int32_t status;
    std::vector<std::uint8_t> buffer;
};

class DecodeHexTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, f.hex, so the cases in one test run one after another
    // and never see each other's text.
    Decoded decode(const QByteArray& text) {
        const QString path = dir_.filePath("f.hex");
        // The stream is written in binary, so CR, LF, a byte-order mark and NUL bytes reach the
        // file as given; the temporary is destroyed at the end of the statement, which flushes and
        // closes it before DecodeHex opens the file.
        std::ofstream(path.toStdString(), std::ios::binary).write(text.constData(), text.size());
        // Guard bytes after the 64 KB show any write past the buffer.
        std::vector<std::uint8_t> buffer(kHexImageBufferSize + 16, 0);
        // The buffer starts zeroed, so any byte that is still zero after decoding was either never
        // written or written as zero.
        const std::int32_t status = DecodeHex(path.toLocal8Bit().constData(), buffer.data());
        for (std::size_t i = kHexImageBufferSize; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0) << "written past the buffer at " << i;
        // The 16 guard bytes are cut off once they have been checked, so the cases compare only
        // the image itself.
        buffer.resize(kHexImageBufferSize);
        return {status, buffer};
    }
    QTemporaryDir dir_;
};

struct Case {
    const char* name;
    QByteArray text;
    std::int32_t status;
    // Only the listed indices are checked by value; a pair may expect 0x00, as at index 1 in
    // "nothing after end record", to show that a record after the end record left its byte
    // unwritten.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes; // index, value
    // This counts every non-zero byte in the 64 KB image, so a stray write at an index the case
    // does not list still fails. A byte written as zero is not counted: "nothing after end record"
    // expects one such byte.
    std::uint32_t nonZeroCount;                                // bytes set anywhere
};

TEST_F(DecodeHexTest, TableOfFiles) {
    const std::vector<Case> cases = {
        {"upper case",
         ":0400100001ABCDEF73\r\n:00000001FF\r\n",
         1,
         {{0x10, 0x01}, {0x11, 0xAB}, {0x12, 0xCD}, {0x13, 0xEF}},
         4},
        {"lower case",
         ":0400100001abcdef73\n:00000001ff\n",
         1,
         {{0x10, 0x01}, {0x11, 0xAB}, {0x12, 0xCD}, {0x13, 0xEF}},
         4},
        {"leading blank", " :0100000055AA\n:00000001FF\n", 2, {}, 0},
        {"leading empty line", "\r\n:0100000055AA\n:00000001FF\n", 2, {}, 0},
        {"byte-order mark", "\xEF\xBB\xBF:0100000055AA\n:00000001FF\n", 2, {}, 0},
        {"wrong checksum accepted", ":0100000055FF\n:00000001FF\n", 1, {{0, 0x55}}, 1},
        {"types 02 to 05 place nothing",
         ":020000021000EC\n:0400000300000000F9\n:020000040800F2\n:0400000500000000F7\n"
         ":00000001FF\n",
         1,
         {},
         0},
        {"data after 04 lands at its 16-bit offset",
         ":020000040800F2\n:0200000012349A\n"
         ":00000001FF\n",
         1,
         {{0, 0x12}, {1, 0x34}},
         2},
        {"later record for one offset wins",
         ":0100200011CE\n:0100200022BD\n:00000001FF\n",
         1,
         {{0x20, 0x22}},
         1},
        {"no end record keeps data",
         ":0100000077AA\n:0100050088AA\n",
         2,
         {{0, 0x77}, {5, 0x88}},
         2},
        {"nothing after end record",
         ":0100000077AA\n:00000001FF\n:0100010099AA\n",
         1,
         {{0, 0x77}, {1, 0x00}},
         1},
        {"truncated last record",
         ":0100000077AA\n:04000100AABB",
         2,
         {{0, 0x77}, {1, 0xAA}, {2, 0xBB}},
         3},
        {"truncated before the type", ":0100000077AA\n:0400", 2, {{0, 0x77}}, 1},
        {"record reaching past 0xFFFF",
         ":04FFFE00A1A2A3A4AA\n:00000001FF\n",
         1,
         {{0xFFFE, 0xA1}, {0xFFFF, 0xA2}},
         2},
        {"text ends right after a colon", ":", 2, {}, 0},
        // Records are found by their colons, whatever lies between them.
        {"two records on one line",
         ":0100000011EE:0100010022DC junk\n:00000001FF\n",
         1,
         {{0, 0x11}, {1, 0x22}},
         2},
        // Every character is a digit: its low four bits after the letter rule.
        {"any character is a digit", ":01000000G0EE\n:00000001FF\n", 1, {{0, 0x70}}, 1},
        // The text is closed by its first NUL, as a C string is.
        {"a NUL ends the text",
         QByteArray(":0100000011EE\n\0:0100010022DC\n:00000001FF\n", 41),
         2,
         {{0, 0x11}},
         1},
        {"empty file", "", 2, {}, 0},
    };
    // SCOPED_TRACE adds the case name to every failure, because one test body runs all the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.status, c.status);
        for (const auto& [index, value] : c.bytes)
            EXPECT_EQ(d.buffer[index], value) << "index " << index;
        // The count covers the whole buffer and not only the listed indices, which is how a byte
        // written at an unexpected offset is caught.
        std::uint32_t nonZero = 0;
        for (std::uint8_t b : d.buffer)
            nonZero += b != 0;
        EXPECT_EQ(nonZero, c.nonZeroCount);
    }
}

// DecodeHex returns 0 when the file cannot be found. That keeps this result apart from 1 and 2,
// which both come from a decoded file.
TEST_F(DecodeHexTest, MissingFileGivesZero) {
    std::vector<std::uint8_t> buffer(kHexImageBufferSize, 0);
    EXPECT_EQ(DecodeHex(dir_.filePath("none.hex").toLocal8Bit().constData(), buffer.data()), 0);
}

// Each row runs one text through all three converters. The rows expect byte and word to be read at
// a fixed width, with missing digits taken as zero ("7" gives 0x70 and 0x7000), while dword keeps
// only the last eight digits it reads ("123456789" gives 0x23456789).
TEST(HexDigits, Table) {
    struct D {
        const char* text;
        std::uint32_t byte, word, dword;
    };
    const D cases[] = {
        {"1F2E3D4C", 0x1F, 0x1F2E, 0x1F2E3D4Cu},
        {"ab", 0xAB, 0xAB00, 0xAB},
        {"123456789", 0x12, 0x1234, 0x23456789u}, // nine digits: the last eight remain
        {"G0", 0x70, 0x7000, 0x70},               // any character gives its low four bits
        {"", 0, 0, 0},
        {"7", 0x70, 0x7000, 0x7},
    };
    for (const D& d : cases) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(HexToByte(d.text), d.byte);
        EXPECT_EQ(HexToWord(d.text), d.word);
        EXPECT_EQ(HexToDword(d.text), d.dword);
    }
}

} // namespace
