// Intel HEX files through the loaders of all three families: line ends, checksums,
// cut-off files, missing end records and extended address records. Every family loads the
// same image from a sound file (placed by its own rules) and refuses a damaged one with the
// same text naming the same line.

#include "firmware_loader.h"
#include "hex_image_loader.h"
#include "hex_records.h"
#include "lpc_image.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One record without its line end; the checksum is made right unless `checksumDelta`.
QByteArray rec(std::uint8_t type, std::uint16_t offset, const Bytes& data, int checksumDelta = 0) {
    Bytes bytes{std::uint8_t(data.size()), std::uint8_t(offset >> 8), std::uint8_t(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (auto b : bytes)
        sum = std::uint8_t(sum + b);
    bytes.push_back(std::uint8_t(0x100 - sum + checksumDelta));
    return ":" + QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
                     .toHex()
                     .toUpper();
}

const QByteArray kFirst = ":0400000001020304F2";  // 01 02 03 04 at 0
const QByteArray kSecond = ":0400040005060708DE"; // 05 06 07 08 at 4
const QByteArray kEnd = ":00000001FF";
const Bytes kEight{1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kData{0x11, 0x22, 0x33, 0x44};

Bytes after(std::size_t gap, std::uint8_t fill, const Bytes& data) {
    Bytes image(gap, fill);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

struct Expected {
    Bytes stm32, lpc, stc; // the image each family loads
    QString refusal;       // or the text that refuses the file
};

Expected same(const Bytes& image) {
    return {image, image, image, {}};
}
Expected refused(const char* text) {
    return {{}, {}, {}, QString::fromUtf8(text)};
}

struct Case {
    const char* what;
    QByteArray text;
    Expected expected;
};

const Case kCases[] = {
    {"LF", kFirst + "\n" + kSecond + "\n" + kEnd + "\n", same(kEight)},
    {"CR", kFirst + "\r" + kSecond + "\r" + kEnd + "\r", same(kEight)},
    {"CR LF", kFirst + "\r\n" + kSecond + "\r\n" + kEnd + "\r\n", same(kEight)},
    {"mixed line ends", kFirst + "\r" + kSecond + "\n" + kEnd + "\r\n", same(kEight)},
    {"no line end after the end record", kFirst + "\r" + kSecond + "\r" + kEnd, same(kEight)},
    {"CR only, a blank line and a comment", kFirst + "\r\r; note\r" + kSecond + "\r" + kEnd,
     same(kEight)},
    {"wrong checksum in the first record", ":0400000001020305F2\n" + kSecond + "\n" + kEnd + "\n",
     refused("HEX文件格式错误，第1行：校验和错误")},
    {"wrong checksum in a middle record",
     kFirst + "\r\n" + rec(0, 4, {5, 6, 7, 8}, 1) + "\r\n" + kEnd + "\r\n",
     refused("HEX文件格式错误，第2行：校验和错误")},
    {"wrong checksum in the last record", kFirst + "\r" + kSecond + "\r:00000001FE\r",
     refused("HEX文件格式错误，第3行：校验和错误")},
    {"cut-off last record", kFirst + "\n:04000400050607",
     refused("HEX文件格式错误，第2行：记录不完整")},
    {"cut-off checksum", kFirst + "\n" + kSecond.left(kSecond.size() - 1) + "\n" + kEnd + "\n",
     refused("HEX文件格式错误，第2行：记录不完整")},
    {"missing end record", kFirst + "\n" + kSecond + "\n",
     refused("HEX文件格式错误，第3行：缺少结束记录")},
    {"not a hex digit", kFirst + "\r\n:04000400G5060708DE\r\n" + kEnd + "\r\n",
     refused("HEX文件格式错误，第2行：非法字符")},
    // A lost line break: the second record would be dropped, and verify would still pass.
    {"two records on one line", kFirst + kSecond + "\r\n" + kEnd + "\r\n",
     refused("HEX文件格式错误，第1行：校验和后有多余字符")},
    {"a digit after the checksum", kFirst + "\n:020000000102FB0\n" + kEnd + "\n",
     refused("HEX文件格式错误，第2行：校验和后有多余字符")},
    {"a word after the checksum", kFirst + "\n" + kSecond + " x\n" + kEnd + "\n",
     refused("HEX文件格式错误，第2行：校验和后有多余字符")},
    {"the end record with text after it", kFirst + "\n" + kSecond + "\n" + kEnd + ";\n",
     refused("HEX文件格式错误，第3行：校验和后有多余字符")},
    {"blanks after the checksums", kFirst + " \t\r\n" + kSecond + "  \r\n" + kEnd + "\t\r\n",
     same(kEight)},
    {"extended address record of one byte", rec(4, 0, {0x08}) + "\n" + kFirst + "\n" + kEnd,
     refused("HEX文件格式错误，第1行：地址记录长度错误")},
    // Segment 0x1000 (base 0x10000), then linear 0x0000: the linear base replaces it.
    {"02 then 04",
     rec(2, 0, {0x10, 0x00}) + "\n" + rec(4, 0, {0x00, 0x00}) + "\n" + rec(0, 0, kData) + "\n" +
         kEnd + "\n",
     same(kData)},
    // Linear 0x0001 (base 0x10000), then segment 0x0010: the data land at 0x100, not 0x10100.
    // The STC89 converter places by the 16-bit offset alone.
    {"04 then 02",
     rec(4, 0, {0x00, 0x01}) + "\n" + rec(2, 0, {0x00, 0x10}) + "\n" + rec(0, 0, kData) + "\n" +
         kEnd + "\n",
     {after(0x100, 0xFF, kData), after(0x100, 0x00, kData), kData, {}}},
};

class EveryLoader : public ::testing::Test {
protected:
    QString write(const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("f%1.hex").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    testing_support::PrivateConfigHome home; // the converter library goes here
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(EveryLoader, LoadsOrRefusesWithTheLine) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const QString path = write(c.text);
        const Expected& want = c.expected;

        // STM32: the ISP page's loader, and its check before the port opens.
        Bytes stream;
        Bytes image(firmware::kFirmwareImageSize, 0xEE);
        const firmware::LoadResult stm32 = firmware::loadFirmware(path, stream, image.data());
        EXPECT_EQ(firmware::damagedHexRefusal(path), want.refusal);
        if (want.refusal.isEmpty()) {
            ASSERT_EQ(stm32.outcome, firmware::LoadOutcome::Loaded);
            EXPECT_EQ(stream, want.stm32);
            EXPECT_EQ(Bytes(image.begin(), image.begin() + qsizetype(want.stm32.size())),
                      want.stm32);
        } else {
            EXPECT_EQ(stm32.outcome, firmware::LoadOutcome::HexDamaged);
            EXPECT_EQ(stm32.statusText, want.refusal);
            EXPECT_EQ(image, Bytes(firmware::kFirmwareImageSize, 0xEE)); // untouched
        }

        // LPC2000: its own loader; the image comes padded.
        const LpcLoadResult lpc = loadLpcImage(path);
        const auto damage = hexrecords::findDamage(path);
        if (want.refusal.isEmpty()) {
            ASSERT_EQ(lpc.status, LpcLoadResult::Status::Loaded);
            Bytes padded = want.lpc;
            padLpcImage(padded);
            EXPECT_EQ(lpc.image, padded);
            EXPECT_FALSE(damage.has_value());
        } else {
            ASSERT_EQ(lpc.status, LpcLoadResult::Status::Malformed);
            EXPECT_EQ(hexrecords::refusalText(lpc.damage), want.refusal);
            ASSERT_TRUE(damage.has_value());
            EXPECT_EQ(hexrecords::refusalText(*damage), want.refusal);
        }

        // STC89: the converter library behind the download's own check.
        const stc::CheckedHexImage stc = stc::LoadCheckedHexImage(path);
        EXPECT_EQ(stc.refusal, want.refusal);
        EXPECT_EQ(stc.bytes, QByteArray(reinterpret_cast<const char*>(want.stc.data()),
                                        qsizetype(want.stc.size())));
    }
}

TEST_F(EveryLoader, TheConverterLibraryKeepsItsOwnResults) {
    // The check is the download's: the library still decodes a wrong checksum as written
    // and reports a file without end record with status 2.
    const stc::HexImage wrongSum = stc::LoadHexImage(write(":0400000001020305F2\n" + kEnd));
    EXPECT_EQ(wrongSum.status, 1);
    EXPECT_EQ(wrongSum.bytes, QByteArray::fromHex("01020305"));
    const stc::HexImage cut = stc::LoadHexImage(write(kFirst + "\n:04000400050607"));
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(cut.bytes, QByteArray::fromHex("01020304050607"));
}

TEST(HexRecords, LinesEndAtCrLfOrCrLf) {
    QList<QPair<QByteArray, int>> lines;
    hexrecords::forEachLine("a\rb\nc\r\nd\n\re", [&](QByteArrayView line, int n) {
        lines.append({line.toByteArray(), n});
    });
    const QList<QPair<QByteArray, int>> want{{"a", 1}, {"b", 2}, {"c", 3},
                                             {"d", 4}, {"", 5},  {"e", 6}};
    EXPECT_EQ(lines, want);
}

TEST(HexRecords, RecordFields) {
    const auto parsed =
        hexrecords::parseRecordLine(":10010000214601360121470136007EFE09D2190140 \t", 7);
    ASSERT_TRUE(parsed.record.has_value());
    EXPECT_EQ(parsed.record->line, 7);
    EXPECT_EQ(parsed.record->type, 0);
    EXPECT_EQ(parsed.record->offset, 0x0100);
    EXPECT_EQ(parsed.record->data.size(), 16u);
    EXPECT_EQ(parsed.record->data.front(), 0x21);
    EXPECT_EQ(parsed.record->data.back(), 0x01);
    // Lower-case digits read the same.
    EXPECT_TRUE(hexrecords::parseRecordLine(":0400000001020304f2", 1).record.has_value());
    // Only blanks may follow the checksum.
    for (const char* line : {":10010000214601360121470136007EFE09D2190140 ;",
                             ":0400000001020304F2:00000001FF", ":0400000001020304F2\x1a"}) {
        const auto trailing = hexrecords::parseRecordLine(line, 3);
        EXPECT_FALSE(trailing.record.has_value()) << line;
        EXPECT_EQ(trailing.fault, hexrecords::HexFault::TrailingText) << line;
    }
    // A line without a colon holds no record and is no fault.
    const auto comment = hexrecords::parseRecordLine("; note", 1);
    EXPECT_FALSE(comment.record.has_value());
    EXPECT_EQ(comment.fault, hexrecords::HexFault::None);
}

TEST(HexRecords, TextWithoutRecordsIsNotRefused) {
    // Not HEX at all (a raw binary, say): each loader says it holds nothing to download.
    EXPECT_TRUE(hexrecords::readHexRecords("\x01\x02 raw", [](const auto&) {}).ok());
    EXPECT_TRUE(hexrecords::readHexRecords("", [](const auto&) {}).ok());
}

} // namespace
