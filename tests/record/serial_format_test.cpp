// How a serial number is laid into an image, and what each format refuses.

#include "serial_format.h"

#include <gtest/gtest.h>

namespace {

using record::encodeSerial;
using record::parseSerialFormat;

struct Encoding {
    const char* format;
    std::uint64_t number;
    QByteArray bytes; // empty: refused
};

const Encoding kEncodings[] = {
    {"u32le", 0x12345678, QByteArray::fromHex("78563412")},
    {"u32be", 0x12345678, QByteArray::fromHex("12345678")},
    {"U32LE", 1, QByteArray::fromHex("01000000")},
    {"u32le", 0xFFFFFFFFu, QByteArray::fromHex("ffffffff")},
    {"u32le", 0x100000000u, {}},
    {"ascii:8", 1234, "00001234"},
    {"ascii:3", 999, "999"},
    {"ascii:3", 1000, {}},
    {"ascii:1", 0, "0"},
    {"bcd:6", 123456, QByteArray::fromHex("123456")},
    {"bcd:5", 12345, QByteArray::fromHex("012345")}, // odd: a leading zero digit
    {"bcd:4", 42, QByteArray::fromHex("0042")},
    {"bcd:4", 10000, {}},
    {"bcd:19", 9999999999999999999u, QByteArray::fromHex("09999999999999999999")},
};

TEST(SerialFormat, LaysEachNumberOutAsAsked) {
    for (const Encoding& c : kEncodings) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.number));
        QString why;
        const auto format = parseSerialFormat(QString::fromLatin1(c.format), &why);
        ASSERT_TRUE(format) << why.toStdString();
        const auto bytes = encodeSerial(*format, c.number, &why);
        if (c.bytes.isEmpty()) {
            EXPECT_FALSE(bytes);
            EXPECT_TRUE(why.contains(QStringLiteral("does not fit"))) << why.toStdString();
        } else {
            ASSERT_TRUE(bytes) << why.toStdString();
            EXPECT_EQ(bytes->toHex().toStdString(), c.bytes.toHex().toStdString());
            EXPECT_EQ(bytes->size(), format->byteCount());
        }
    }
}

TEST(SerialFormat, RefusesWhatItCannotRead) {
    for (const char* text : {"", "u16le", "ascii", "ascii:0", "bcd:20", "ascii:x", "bcd:-1"}) {
        SCOPED_TRACE(text);
        QString why;
        EXPECT_FALSE(parseSerialFormat(QString::fromLatin1(text), &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

} // namespace
