// The one Intel HEX reader: each placement option on its own, on small files whose image
// can be told by eye. The families' own results are held by their loader tests.

#include "hex_reader.h"
#include "hex_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using hex::HexPlacement;
using hex::PastLimit;
using hexfile::endOfFile;
using hexfile::extendedLinear;
using hexfile::record;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a placement from a base address, a limit in bytes and a gap fill. Every other option
// keeps its default, so each test below can switch on just the one option it checks.
HexPlacement placement(std::uint32_t base, std::uint64_t limit, std::uint8_t fill = 0xFF) {
    HexPlacement p;
    p.baseAddress = base;
    p.limit = limit;
    p.gapFill = fill;
    return p;
}

} // namespace

// The records come out of address order: 0x0004 first, then 0x0000, then 0x0008. The image still
// starts at address 0 and ends after the byte at 8, giving 9 bytes. Addresses 1 to 3 and 6 to 7
// are never written, so they take the fill value.
TEST(HexReader, PlacesRecordsByAddressAndFillsTheGaps) {
    const QByteArray text = record(0, 0x0004, {0xAA, 0xBB}) + record(0, 0x0000, {0x11}) +
                            record(0, 0x0008, {0xCC}) + endOfFile();
    struct Case {
        std::uint8_t fill;
        Bytes image;
    };
    for (const Case& c : {Case{0xFF, {0x11, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xFF, 0xFF, 0xCC}},
                          Case{0x00, {0x11, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0xCC}}}) {
        // A limit of 64 is far above the 9 bytes, so between the two cases only the gap fill
        // differs.
        const hex::HexImage image = hex::readHex(text, placement(0, 64, c.fill));
        EXPECT_TRUE(image.ok());
        EXPECT_EQ(image.bytes, c.image) << int(c.fill);
    }
}

// Byte 0x01 is placed at 0x08000002 under the first upper address. The 0x0000 upper address is
// replaced before any data arrives, so byte 0x02 lands at 0x08000000. Counted from the base, the
// image is 02 FF 01.
TEST(HexReader, TheBaseAddressIsImageByteZeroAndTheLatestAddressRecordCounts) {
    const QByteArray text = extendedLinear(0x0800) + record(0, 0x0002, {0x01}) +
                            extendedLinear(0x0000) + extendedLinear(0x0800) +
                            record(0, 0x0000, {0x02}) + endOfFile();
    const auto image = hex::readHex(text, placement(0x08000000, 0x100000));
    EXPECT_TRUE(image.ok());
    EXPECT_EQ(image.bytes, (Bytes{0x02, 0xFF, 0x01}));
}

// Address 1 lies below the base 0x08000000. When asked, it is taken as image byte 1. Otherwise the
// record is refused as past the limit, reported at its own address 1, and nothing is placed.
TEST(HexReader, AddressesBelowTheBaseCountFromZeroOnlyWhenAsked) {
    const QByteArray text = record(0, 0x0001, {0x5A}) + endOfFile();
    HexPlacement aliased = placement(0x08000000, 0x100000);
    aliased.lowAddressesFromZero = true;
    const auto fromZero = hex::readHex(text, aliased);
    EXPECT_TRUE(fromZero.ok());
    EXPECT_EQ(fromZero.bytes, (Bytes{0xFF, 0x5A}));

    const auto outside = hex::readHex(text, placement(0x08000000, 0x100000));
    EXPECT_TRUE(outside.pastLimit);
    EXPECT_EQ(outside.firstPastLimit, 0x00000001u);
    EXPECT_TRUE(outside.bytes.empty());
}

TEST(HexReader, DataPastTheLimitIsRefusedOrClipped) {
    // 4 bytes at 0, 4 bytes straddling the limit of 10 at 8, 2 bytes wholly past it at 12.
    const QByteArray text = record(0, 0, {1, 2, 3, 4}) + record(0, 8, {5, 6, 7, 8}) +
                            record(0, 12, {9, 9}) + record(0, 4, {0xA}) + endOfFile();
    // The first record past the limit is the one at 8, because the record at 12 comes later in the
    // file. The in-limit record at 4 is still placed, directly after bytes 1 to 4.
    const auto refused = hex::readHex(text, placement(0, 10, 0x00));
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.damage.ok());
    EXPECT_TRUE(refused.pastLimit);
    EXPECT_EQ(refused.firstPastLimit, 8u);              // the first, not the last
    EXPECT_EQ(refused.bytes, (Bytes{1, 2, 3, 4, 0xA})); // the others still placed

    HexPlacement clip = placement(0, 10, 0x00);
    clip.pastLimit = PastLimit::Clip;
    // Clipping keeps 5 and 6 at offsets 8 and 9 and drops 7 and 8. It drops the record at 12 whole
    // and fills offsets 5 to 7 with the zero gap fill.
    const auto clipped = hex::readHex(text, clip);
    EXPECT_TRUE(clipped.ok());
    EXPECT_EQ(clipped.bytes, (Bytes{1, 2, 3, 4, 0xA, 0, 0, 0, 5, 6}));

    // Exactly up to the limit is inside it.
    const auto full = hex::readHex(record(0, 6, {1, 2, 3, 4}) + endOfFile(), placement(0, 10));
    EXPECT_TRUE(full.ok());
    EXPECT_EQ(full.bytes.size(), 10u);
}

TEST(HexReader, EmptyDataRecordsLengthenTheImageOnlyWhenAsked) {
    // The empty record at 0x10 places no byte. When lengthening is on it extends the image to 16
    // zero-filled bytes, and with a limit of 8 that reach counts as past the limit.
    const QByteArray text = record(0, 0, {7}) + record(0, 0x0010, {}) + endOfFile();
    HexPlacement lengthen = placement(0, 64, 0x00);
    EXPECT_EQ(hex::readHex(text, lengthen).bytes, Bytes{7});
    lengthen.emptyRecordsLengthen = true;
    Bytes lengthened(16, 0x00);
    lengthened[0] = 7;
    EXPECT_EQ(hex::readHex(text, lengthen).bytes, lengthened);
    // ... and count against the limit.
    lengthen.limit = 8;
    EXPECT_TRUE(hex::readHex(text, lengthen).pastLimit);
}

TEST(HexReader, ADamagedFileGivesNoImageAndSaysWhere) {
    const QByteArray text = record(0, 0, {1, 2}) + ":0400000001020304F3\r\n" + endOfFile();
    const auto image = hex::readHex(text, placement(0, 64));
    EXPECT_FALSE(image.ok());
    EXPECT_EQ(image.damage.fault, hexrecords::HexFault::BadChecksum);
    EXPECT_EQ(image.damage.line, 2);
    EXPECT_TRUE(image.bytes.empty());
    EXPECT_EQ(hexrecords::refusalText(image.damage),
              QStringLiteral("HEX文件格式错误，第2行：校验和错误"));
}

// A path not yet created reads as Missing. Once written, the byte at address 1 comes back with the
// zero fill before it. A folder path opens but cannot be read as a file.
TEST(HexReader, FilesMissingUnreadableAndRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.hex"));
    EXPECT_EQ(hex::readHexFile(path, placement(0, 64)).status, hex::FileStatus::Missing);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(record(0, 1, {0x42}) + endOfFile());
    file.close();
    const auto read = hex::readHexFile(path, placement(0, 64, 0x00));
    EXPECT_EQ(read.status, hex::FileStatus::Read);
    EXPECT_EQ(read.image.bytes, (Bytes{0x00, 0x42}));
    EXPECT_EQ(hex::readHexFile(dir.path(), placement(0, 64)).status,
              hex::FileStatus::Unreadable); // a folder
}
