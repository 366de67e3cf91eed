// The send list without widgets: hex items checked as the editor checks them, the bytes an
// item puts on the wire, and the list in the settings file in Qt's array form.

#include "send_list.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using sending::Checksum;
using sending::LineEnd;
using sending::ListItem;

TEST(SendListHex, SoundTextGivesItsBytesElseTheFirstBadCharacter) {
    const struct {
        const char* text;
        const char* bytes; // hex of the bytes, when sound
        const char* problem;
    } cases[] = {
        {"01 03 00 00 00 0A", "01030000000a", ""},
        {"0103,00\r\n0a", "0103000a", ""},
        {"0x01 0X02 ff", "0102ff", ""},
        {"", "", ""},
        {"01 0g", "", "第 5 个字符不是十六进制数字"},
        {"01 g0", "", "第 4 个字符不是十六进制数字"},
        {"01 2", "", "第 4 个字符：十六进制数字不成对"},
        {"0 1", "", "第 1 个字符：十六进制数字不成对"},
        {"01;02", "", "第 3 个字符不是十六进制数字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const sending::HexCheck check = sending::checkHex(QString::fromLatin1(c.text));
        EXPECT_EQ(check.problem, QString::fromUtf8(c.problem));
        EXPECT_EQ(check.bytes, QByteArray::fromHex(c.bytes));
    }
}

// A Modbus read of ten holding registers from slave 1 ends in its CRC C5 CD, low byte first
// (the frame as Modbus application notes print it).
TEST(SendListItem, BytesOnTheWire) {
    const struct {
        ListItem item;
        QByteArray bytes;
    } cases[] = {
        {{"read", "01 03 00 00 00 0A", true, 0, Checksum::Crc16Modbus},
         QByteArray::fromHex("01030000000AC5CD")},
        {{"sum after header", "AA 55 01 02", true, 0, Checksum::Sum8, 2},
         QByteArray::fromHex("AA55010203")},
        {{"plain hex", "aa bb", true}, QByteArray::fromHex("aabb")},
        {{"text", "AT\nOK", false, 0, Checksum::Crc32, 0, LineEnd::CrLf}, "AT\r\nOK\r\n"},
        {{"text lf", "温度", false, 0, Checksum::None, 0, LineEnd::Lf},
         QByteArray::fromHex("CEC2B6C80A")}, // GBK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.name.toStdString());
        EXPECT_EQ(sending::itemBytes(c.item).toHex(), c.bytes.toHex());
    }
}

TEST(SendListSettings, WrittenAsQtArrayAndReadBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath("s.ini");
    const std::vector<ListItem> items{
        {"读寄存器", "01 03 00 00 00 0A", true, 100, Checksum::Crc16Modbus, 0, LineEnd::None},
        {"hello", "AT", false, 0, Checksum::None, 0, LineEnd::CrLf},
    };
    {
        QSettings settings(path, QSettings::IniFormat);
        sending::writeList(settings, items);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* line : {"[SendList]", "size=2", "1\\hex=1", "1\\delayMs=100",
                             "1\\checksum=crc16modbus", "2\\lineEnd=crlf", "2\\checksum=\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(sending::readList(settings), items);

    // Written by hand: damaged values leave their field at its default; more than fifty
    // items are cut to fifty.
    QFile hand(folder.filePath("hand.ini"));
    ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
    hand.write("[SendList]\nsize=60\n1\\name=a\n1\\data=01\n1\\hex=x\n1\\delayMs=-5\n"
               "1\\checksum=crc99\n1\\lineEnd=lf\n");
    hand.close();
    QSettings handSettings(hand.fileName(), QSettings::IniFormat);
    const std::vector<ListItem> read = sending::readList(handSettings);
    ASSERT_EQ(read.size(), 50u);
    EXPECT_EQ(read[0], (ListItem{"a", "01", false, 0, Checksum::None, 0, LineEnd::Lf}));
    EXPECT_EQ(read[1], ListItem{});
}
