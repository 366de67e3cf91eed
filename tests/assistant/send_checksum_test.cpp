// Checksums and line ends appended to what the assistant sends, against published values.

#include "send_checksum.h"

#include <gtest/gtest.h>

using sending::Checksum;
using sending::LineEnd;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

} // namespace

// The check values of the CRC catalogue (reveng): each algorithm over the ASCII "123456789".
// The two simple sums are worked by hand: 0x31 + ... + 0x39 = 477 = 0x1DD, and the XOR of
// 0x31..0x39 pairs off to 0x31.
TEST(SendChecksum, CatalogueCheckValues) {
    const struct {
        Checksum checksum;
        const char* expected;
    } cases[] = {
        {Checksum::None, ""},
        {Checksum::Sum8, "dd"},
        {Checksum::Xor8, "31"},
        {Checksum::Crc16Modbus, "374b"}, // CRC-16/MODBUS check 0x4B37, low byte first
        {Checksum::Crc16Ccitt, "29b1"},  // CRC-16/IBM-3740 (CCITT-FALSE) check 0x29B1
        {Checksum::Crc32, "2639f4cb"},   // CRC-32/ISO-HDLC check 0xCBF43926, little-endian
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sending::checksumName(c.checksum).toStdString());
        EXPECT_EQ(sending::checksumBytes(c.checksum, "123456789").toHex(), QByteArray(c.expected));
    }
}

// Modbus RTU frames with their CRC as the Modbus documents print them: the CRC example of
// Modbus over Serial Line V1.02 (6.2.2: slave 02, function 07), and a read of ten holding
// registers from slave 1 (Modbus Application Protocol V1.1b3, 6.3).
TEST(SendChecksum, ModbusFramesGetTheirPublishedCrc) {
    EXPECT_EQ(sending::withChecksum(Checksum::Crc16Modbus, hex("0207")).toHex(),
              QByteArray("02074112"));
    EXPECT_EQ(sending::withChecksum(Checksum::Crc16Modbus, hex("01030000000a")).toHex(),
              QByteArray("01030000000ac5cd"));
}

TEST(SendChecksum, FromLeavesTheHeaderOut) {
    const QByteArray frame = hex("aa55") + QByteArray("123456789");
    EXPECT_EQ(sending::withChecksum(Checksum::Crc32, frame, 2), frame + hex("2639f4cb"));
    EXPECT_EQ(sending::checksumBytes(Checksum::Sum8, frame, 2), hex("dd"));
    // From the start the header counts: 0xAA + 0x55 = 0xFF more than the digits alone.
    EXPECT_EQ(sending::checksumBytes(Checksum::Sum8, frame, 0), hex("dc"));
    // Past the end: a checksum of no bytes, which for CRC-16/MODBUS is its initial value.
    EXPECT_EQ(sending::checksumBytes(Checksum::Crc16Modbus, frame, 99), hex("ffff"));
    EXPECT_EQ(sending::checksumBytes(Checksum::Sum8, frame, frame.size()), hex("00"));
}

TEST(SendChecksum, NamesReadBackAndUnknownNamesAreRefused) {
    for (const sending::ChecksumEntry& entry : sending::checksumTable()) {
        const QString name = QString::fromLatin1(entry.name);
        EXPECT_EQ(sending::checksumNamed(name), entry.checksum) << entry.name;
        EXPECT_EQ(sending::checksumName(entry.checksum), name);
    }
    EXPECT_EQ(sending::checksumTable().size(), 5u);
    EXPECT_EQ(sending::checksumNamed(QString()), Checksum::None);
    EXPECT_EQ(sending::checksumNamed(QStringLiteral("crc16")), std::nullopt);
    EXPECT_EQ(sending::checksumNamed(QStringLiteral("CRC32")), std::nullopt);
}

TEST(SendChecksum, LineEnds) {
    const struct {
        const char* name;
        std::optional<LineEnd> lineEnd;
        QByteArray bytes;
    } cases[] = {
        {"", LineEnd::None, ""},         {"cr", LineEnd::Cr, "\r"},  {"lf", LineEnd::Lf, "\n"},
        {"crlf", LineEnd::CrLf, "\r\n"}, {"lfcr", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sending::lineEndNamed(QString::fromLatin1(c.name)), c.lineEnd) << c.name;
        if (c.lineEnd) {
            EXPECT_EQ(sending::lineEndBytes(*c.lineEnd), c.bytes) << c.name;
        }
    }
    EXPECT_EQ(sending::lineEndName(LineEnd::CrLf), QStringLiteral("crlf"));
}
