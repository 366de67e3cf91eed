// The main window's firmware loader: binary and Intel HEX files into FirmwareImage.

#include "firmware_loader.h"
#include "hex_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using firmware::LoadOutcome;

namespace {

// The outcome of one loadFirmware call. image starts as kFirmwareImageSize zero bytes, so a test
// can see exactly which bytes a load wrote.
struct Loaded {
    firmware::LoadResult result;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(firmware::kFirmwareImageSize, 0);
};

class LoaderTest : public ::testing::Test {
protected:
    // The file goes into the fixture's temporary directory, and the returned path is what the
    // loader is given. A failed open is reported but does not stop the test.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Each call uses a fresh Loaded, so stream and image never carry bytes over from an earlier
    // load. Tests that need carry-over call loadFirmware directly on one Loaded.
    Loaded load(const QString& path) {
        Loaded l;
        l.result = firmware::loadFirmware(path, l.stream, l.image.data());
        return l;
    }
    QTemporaryDir dir;
};

std::vector<std::uint8_t> bytesOf(const QByteArray& b) {
    return {b.begin(), b.end()};
}

// Returns the first n bytes of v; n must not exceed v.size().
std::vector<std::uint8_t> head(const std::vector<std::uint8_t>& v, std::size_t n) {
    return {v.begin(), v.begin() + std::ptrdiff_t(n)};
}

} // namespace

TEST_F(LoaderTest, BinaryIsCopiedWhole) {
    for (std::size_t size : {std::size_t(1), std::size_t(1000), std::size_t(1024),
                             std::size_t(65536), firmware::kFirmwareImageSize}) {
        // The seed is the size, so every size gets different contents.
        const auto data = hexfile::pattern(size, unsigned(size));
        const auto l = load(write(
            "a.bin", QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(size))));
        ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded) << size;
        EXPECT_EQ(l.result.size, size);
        // A binary load reports this status without the trailing dots that a HEX load adds.
        EXPECT_EQ(l.result.statusText, QStringLiteral("下载目标代码"));
        EXPECT_EQ(head(l.image, size), data);
    }
}

TEST_F(LoaderTest, ExtensionOrWholeHexContentChoosesTheDecoder) {
    // Sound Intel HEX is decoded under any name; the name only decides whether the log
    // must say that the content did. Text that is not whole HEX goes by the name alone.
    const QByteArray hex = hexfile::record(0, 0, {1, 2, 3, 4}) + hexfile::endOfFile();
    const QByteArray unended = hexfile::record(0, 0, {1, 2, 3, 4});
    struct Case {
        const char* name;
        bool hexName;
    } cases[] = {{"f.hex", true},  {"f.HEX", true},      {"f.Hex", false},      {"f.bin", false},
                 {"f.pin", false}, {"f.hex.bin", false}, {"noextension", false}};
    for (const auto& c : cases) {
        const auto l = load(write(c.name, hex));
        ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded) << c.name;
        EXPECT_EQ(l.stream, (std::vector<std::uint8_t>{1, 2, 3, 4})) << c.name;
        // hexByContent is true only when sound HEX was found under a name other than exactly
        // ".hex" or ".HEX". "f.Hex" and "f.hex.bin" count as other names.
        EXPECT_EQ(l.result.hexByContent, !c.hexName) << c.name;

        const auto u = load(write(c.name, unended));
        // Without an end record, a .hex-named file is refused as damaged, while any other name
        // falls back to loading the text as raw bytes.
        if (c.hexName) {
            EXPECT_EQ(u.result.outcome, LoadOutcome::HexDamaged) << c.name;
        } else {
            ASSERT_EQ(u.result.outcome, LoadOutcome::Loaded) << c.name;
            EXPECT_EQ(u.stream, bytesOf(unended)) << c.name;
        }
    }
}

TEST_F(LoaderTest, HexRecordsArePlacedAtTheirFlashAddresses) {
    struct Case {
        const char* what;
        QByteArray text;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<std::uint8_t> a{0x11, 0x22, 0x33, 0x44}, b{0x55, 0x66, 0x77, 0x88};
    // These are the expected streams: bytes the records do not cover stay 0xFF between the first
    // and last written address.
    std::vector<std::uint8_t> gapped(0x1004, 0xFF);
    std::copy(a.begin(), a.end(), gapped.begin());
    std::copy(b.begin(), b.end(), gapped.begin() + 0x1000);
    std::vector<std::uint8_t> segment(0x10004, 0xFF);
    std::copy(b.begin(), b.end(), segment.begin() + 0x10000);
    const Case cases[] = {
        {"no address records: from the flash start, gap filled with FF",
         hexfile::record(0, 0, a) + hexfile::record(0, 0x1000, b) + hexfile::endOfFile(), gapped},
        {"extended linear 0x0800, lower case",
         hexfile::extendedLinear(0x0800) + hexfile::record(0, 0x1000, b, true) +
             hexfile::record(0, 0, a, true) + hexfile::endOfFile(),
         gapped},
        {"extended segment address 0x1000",
         hexfile::record(2, 0, {0x10, 0x00}) + hexfile::record(0, 0, b) + hexfile::endOfFile(),
         segment},
        {"lines after the end record still count",
         hexfile::record(0, 0, a) + hexfile::endOfFile() + hexfile::record(0, 4, b),
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"lines without a colon and unknown record types are skipped",
         hexfile::record(0, 0, a) + "garbage\r\n" + hexfile::record(0x06, 0, b) +
             hexfile::endOfFile(),
         a},
    };
    for (const auto& c : cases) {
        const auto l = load(write("t.hex", c.text));
        ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded) << c.what;
        EXPECT_EQ(l.stream, c.expected) << c.what;
        // The same bytes must also be copied into the image buffer, not only into the stream.
        EXPECT_EQ(head(l.image, c.expected.size()), c.expected) << c.what;
        EXPECT_EQ(l.result.statusText, QStringLiteral("下载目标代码。。。"));
    }
}

TEST_F(LoaderTest, HexImageIsPaddedToWholeWordsWithZeros) {
    const auto data = hexfile::pattern(13);
    // Thirteen bytes in records of 10 end mid-word, so the loader pads with three zeros up to 16.
    const auto l = load(write("t.hex", hexfile::dataRecords(data, 0, 10) + hexfile::endOfFile()));
    ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded);
    auto expected = data;
    expected.insert(expected.end(), {0, 0, 0});
    EXPECT_EQ(l.stream, expected);
    // The KB figure is a whole-number division. For example, 16 / 1024 gives 0, while 65536 gives
    // 64.
    EXPECT_EQ(firmware::sizeLine(l.result.size), QStringLiteral("文件尺寸: 16 Byte / 0 KB"));
    EXPECT_EQ(firmware::sizeLine(65536), QStringLiteral("文件尺寸: 65536 Byte / 64 KB"));
}

TEST_F(LoaderTest, LongRecordsAreDecodedWhole) {
    // Records may hold up to 255 data bytes; none of them may be lost or overrun anything.
    const auto data = hexfile::pattern(255 * 4);
    const auto l =
        load(write("t.hex", hexfile::dataRecords(data, 0x08000000, 255) + hexfile::endOfFile()));
    ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.stream, data);
}

TEST_F(LoaderTest, HexImagesLargerThan256KLoadWhole) {
    // A 512 KB part takes a 300 KB image; only the chip's own flash size may refuse it.
    const auto data = hexfile::pattern(300 * 1024);
    const auto l =
        load(write("t.hex", hexfile::dataRecords(data, 0x08000000, 32) + hexfile::endOfFile()));
    ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.result.size, data.size());
    EXPECT_EQ(l.stream, data);
}

TEST_F(LoaderTest, HexContentUnderOtherNamesLoadsAsHex) {
    const std::vector<std::uint8_t> data{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    const QByteArray hexText = hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile();
    struct Case {
        const char* name;
        QByteArray content;
        bool asHex;
        bool byContent;
    } cases[] = {
        {"t.ihx", hexText, true, true},
        {"firmware", hexText, true, true},
        {"t.bin", hexText, true, true},
        {"t.hex", hexText, true, false},
        // Damaged before its end record, or without one: not HEX by content, so raw bytes.
        {"t.ihx", hexfile::dataRecords(data, 0x08000000, 16), false, false},
        {"t.ihx", QByteArray(":10000000") + QByteArray(40, 'Z') + "\n" + hexfile::endOfFile(),
         false, false},
        {"t.bin", QByteArray("\x01\x02\x03", 3), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.content.left(20).toStdString()));
        const auto l = load(write(c.name, c.content));
        ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded);
        EXPECT_EQ(l.result.hexByContent, c.byContent);
        if (c.asHex)
            EXPECT_EQ(l.stream, data);
        else
            EXPECT_EQ(l.stream, bytesOf(c.content));
    }
}

TEST_F(LoaderTest, GivenFormatOverridesNameAndContent) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4};
    const QByteArray hexText = hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile();
    const QString path = write("t.hex", hexText);
    Loaded raw;
    // An explicit format is passed as the fourth argument, so neither the .hex name nor the HEX
    // content is looked at. The stream is the file's text byte for byte.
    raw.result =
        firmware::loadFirmware(path, raw.stream, raw.image.data(), hexrecords::FileFormat::Binary);
    ASSERT_EQ(raw.result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(raw.stream, bytesOf(hexText));
    Loaded hex;
    hex.result = firmware::loadFirmware(write("t.bin", hexText), hex.stream, hex.image.data(),
                                        hexrecords::FileFormat::Hex);
    ASSERT_EQ(hex.result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(hex.stream, data);
    // hexByContent is false because the format was given, not found in the content.
    EXPECT_FALSE(hex.result.hexByContent);
}

TEST_F(LoaderTest, RefusalsSayWhy) {
    struct Case {
        const char* what;
        QString name;
        QByteArray content;
        LoadOutcome outcome;
        QString status;
    } cases[] = {
        {"option bytes are not flash", "o.hex",
         hexfile::extendedLinear(0x1FFF) + hexfile::record(0, 0xF800, {0xA5, 0x5A}) +
             hexfile::endOfFile(),
         LoadOutcome::OutsideFlash, QStringLiteral("HEX 数据地址 0x1FFFF800 超出 Flash 范围")},
        {"RAM is not flash", "r.hex",
         hexfile::extendedLinear(0x2000) + hexfile::record(0, 0x0010, {1, 2, 3, 4}) +
             hexfile::endOfFile(),
         LoadOutcome::OutsideFlash, QStringLiteral("HEX 数据地址 0x20000010 超出 Flash 范围")},
        // FirmwareImage has room for 1048577 bytes; no STM32 flash for more than 1048576.
        {"binary larger than FirmwareImage", "big.bin",
         QByteArray(qsizetype(firmware::kFirmwareImageSize) + 1, 'x'), LoadOutcome::BinaryTooLarge,
         QStringLiteral("文件太大，不能超过 1048576 Byte")},
        {"empty binary", "e.bin", QByteArray(), LoadOutcome::Empty,
         QStringLiteral("文件中没有可下载的数据")},
        {"HEX without data", "e.hex", hexfile::endOfFile(), LoadOutcome::Empty,
         QStringLiteral("文件中没有可下载的数据")},
    };
    for (const auto& c : cases) {
        const auto l = load(write(c.name, c.content));
        EXPECT_EQ(l.result.outcome, c.outcome) << c.what;
        EXPECT_EQ(l.result.statusText, c.status) << c.what;
        // Every refusal here returns true from clearMessage and leaves the image all zeros. A
        // damaged HEX file differs on clearMessage.
        EXPECT_TRUE(l.result.clearMessage()) << c.what;
        EXPECT_EQ(l.image, std::vector<std::uint8_t>(firmware::kFirmwareImageSize, 0)) << c.what;
    }
    const auto missing = load(dir.filePath("nothere.bin"));
    EXPECT_EQ(missing.result.outcome, LoadOutcome::FileMissing);
    EXPECT_EQ(missing.result.statusText, QStringLiteral("文件不存在"));
}

TEST_F(LoaderTest, DamagedHexIsRefusedAndTheImageKept) {
    const auto good = hexfile::pattern(64, 5);
    Loaded l;
    write("good.bin", QByteArray(reinterpret_cast<const char*>(good.data()), 64));
    l.result = firmware::loadFirmware(dir.filePath("good.bin"), l.stream, l.image.data());
    ASSERT_EQ(l.result.outcome, LoadOutcome::Loaded);
    const QString damaged = write("d.hex", hexfile::record(0, 0, {1, 2, 3, 4}) +
                                               ":04000400G1223344FF\r\n" + hexfile::endOfFile());
    l.result = firmware::loadFirmware(damaged, l.stream, l.image.data());
    EXPECT_EQ(l.result.outcome, LoadOutcome::HexDamaged);
    EXPECT_EQ(l.result.statusText, QStringLiteral("HEX文件格式错误，第2行：非法字符"));
    EXPECT_FALSE(l.result.clearMessage());
    // The refused load empties the stream but leaves the image bytes of the earlier binary load in
    // place.
    EXPECT_TRUE(l.stream.empty());
    EXPECT_EQ(head(l.image, 64), good); // FirmwareImage keeps the earlier load
    // damagedHexRefusal reports the same text from the path alone. It returns empty for a missing
    // file and for a name the loader reads as binary.
    EXPECT_EQ(firmware::damagedHexRefusal(damaged), l.result.statusText);
    // Only files the loader reads as HEX are checked: ".Hex" is binary.
    QFile::copy(damaged, dir.filePath("d.Hex"));
    EXPECT_TRUE(firmware::damagedHexRefusal(dir.filePath("d.Hex")).isEmpty());
    EXPECT_TRUE(firmware::damagedHexRefusal(dir.filePath("absent.hex")).isEmpty());
}

TEST_F(LoaderTest, BytesBeyondTheSizeKeepAnEarlierLoad) {
    Loaded l;
    const auto first = hexfile::pattern(2000, 1);
    write("a.bin", QByteArray(reinterpret_cast<const char*>(first.data()), 2000));
    write("b.bin", QByteArray(1000, '\x5A'));
    l.result = firmware::loadFirmware(dir.filePath("a.bin"), l.stream, l.image.data());
    // The second, smaller load writes only the image's first 1000 bytes. Bytes 1000 to 1999 still
    // hold the first file's contents.
    l.result = firmware::loadFirmware(dir.filePath("b.bin"), l.stream, l.image.data());
    ASSERT_EQ(l.result.size, 1000u);
    EXPECT_EQ(l.image[999], 0x5A);
    EXPECT_EQ(l.image[1000], first[1000]);
    EXPECT_EQ(l.image[1999], first[1999]);
}
