// Image encoding of the LPC2000 download: UU lines, padding, the plan, sector maps and the
// HEX loader, as tables of cases.

#include "lpc_image.h"
#include "lpc_plan.h"
#include "sector_map.h"
#include "uuencode.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Converts each char of the Qt buffer to an unsigned byte so the test data can be passed to the
// encoder and compared with the loader's byte vectors.
std::vector<std::uint8_t> bytesOf(const QByteArray& a) {
    return {a.begin(), a.end()};
}

struct UUCase {
    QByteArray input;
    QByteArray line;
    std::uint32_t checksum;
};

TEST(UUEncodeLine, Examples) {
    // Each checksum is the plain sum of the input bytes: 97 + 98 + 99 = 294 for "abc" and 3 x 255
    // = 765 for the 0xFF row. The first character is the byte count plus 32, so '#' marks 3 bytes
    // and '!' marks 1. An empty input still gives a line holding only the length character.
    const UUCase cases[] = {
        {"abc", "#86)C\r\n", 294},
        {"a", "!80``\r\n", 97},
        {"", " \r\n", 0},
        {QByteArray(3, '\0'), "#````\r\n", 0},
        {QByteArray("\xff\xff\xff", 3), "#____\r\n", 765},
    };
    for (const UUCase& c : cases) {
        const auto bytes = bytesOf(c.input);
        const UULine line = UUEncodeLine(bytes.data(), bytes.size());
        EXPECT_EQ(line.text, c.line) << c.input.toHex().constData();
        EXPECT_EQ(line.checksum, c.checksum) << c.input.toHex().constData();
    }
}

TEST(UUEncodeLine, FullLineIs63CharactersStartingWithM) {
    // 45 bytes is the longest line. Starting at 200, the iota values wrap past 255, so the
    // checksum test also covers bytes that overflow back to small values.
    std::vector<std::uint8_t> data(45);
    std::iota(data.begin(), data.end(), std::uint8_t(200));
    const UULine line = UUEncodeLine(data.data(), data.size());
    // 63 characters are the length character, 15 groups of four for 45 bytes, and the CR LF.
    EXPECT_EQ(line.text.size(), 63);
    EXPECT_EQ(line.text.front(), 'M');
    EXPECT_TRUE(line.text.endsWith("\r\n"));
    EXPECT_EQ(line.checksum, std::accumulate(data.begin(), data.end(), 0u));
}

TEST(UUDecodeLine, ReadsBackWhatTheEncoderWrites) {
    // The lengths cover the empty line, partial groups of 1 and 2 bytes, a full group, a group
    // plus one byte, and the line limits of 44 and 45.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 44u, 45u}) {
        std::vector<std::uint8_t> data(n);
        std::iota(data.begin(), data.end(), std::uint8_t(250));
        QByteArray text = UUEncodeLine(data.data(), n).text;
        // The decoder is given the text without its CR LF line end.
        text.chop(2);
        // The decoder appends to what the vector already holds, so the leading 7 must stay in
        // front of the decoded bytes.
        std::vector<std::uint8_t> out{7};
        ASSERT_TRUE(UUDecodeLine(text, out)) << n;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), data) << n;
        // A space writes zero as well as a backquote does.
        text.replace('`', ' ');
        out.clear();
        ASSERT_TRUE(UUDecodeLine(text, out)) << n;
        EXPECT_EQ(out, data) << n;
    }
}

TEST(UUDecodeLine, RefusesWhatIsNoDataLine) {
    // Each rejected text is a line whose character count does not match its length character, a
    // line longer than 45 bytes, a line containing a character outside the encoder's alphabet, or
    // an empty line.
    const QByteArray refused[] = {
        "",                        // nothing
        "#86)",                    // three bytes need four characters after the length
        "#86)C!",                  // and no more
        "N" + QByteArray(64, 'A'), // 46 bytes: longer than a line holds
        "#86)\x7f",                // a character no encoder writes
        "OK",
    };
    for (const QByteArray& line : refused) {
        // A refused line must leave the output vector exactly as it was, so no partly decoded
        // bytes are appended.
        std::vector<std::uint8_t> out{1, 2};
        EXPECT_FALSE(UUDecodeLine(line, out)) << line.constData();
        EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2})) << line.constData();
    }
}

TEST(UUChar, ZeroIsBackquoteOthersOffsetBy32) {
    // Zero is written as a backquote rather than a space, and every other value is offset by 32,
    // so 63 becomes '_'.
    const std::pair<unsigned, char> cases[] = {{0, '`'}, {1, '!'}, {32, '@'}, {63, '_'}};
    for (const auto& [value, ch] : cases)
        EXPECT_EQ(UUChar(value), ch) << value;
}

TEST(Padding, RemaindersAndMultiplesOf45) {
    // The table expects the length rounded up to a multiple of 4, with the new bytes zero. A
    // length of 900, which is exactly 20 full 45-byte lines, also gains four more bytes, as 900
    // becomes 904. A whole 4096-byte block and an empty image stay as they are.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 4},   {4, 4},   {5, 8},     {900, 904}, // 900 = 20 x 45
        {45, 48}, {90, 92}, {358, 360}, {4096, 4096}, {4096 + 45, 4096 + 48}, {0, 0}, {4095, 4096},
    };
    for (const auto& [before, after] : cases) {
        std::vector<std::uint8_t> image(before, 0x11);
        padLpcImage(image);
        EXPECT_EQ(image.size(), after) << before;
        // Only the bytes added after the original length are checked; all of them must be zero.
        for (std::size_t i = before; i < image.size(); ++i)
            EXPECT_EQ(image[i], 0x00);
    }
}

LpcSectorMap mapFor(const char* id) {
    // The map starts value-initialised, so every entry is zero before the part's table is applied
    // over it.
    LpcSectorMap map{};
    applySectorMap(map, lookupLpcPart(id));
    return map;
}

std::size_t dataLineCount(const LpcPlanEntry& e) {
    // The last line of every entry is the checksum line, so the data lines are all the lines but
    // one.
    return e.lines.size() - 1;
}

TEST(BuildDownloadPlan, WholeBlockHasFiveGroupsWithTwelveLineTail) {
    // Here 4096 bytes split into four groups of 20 lines of 45 bytes (3600 bytes). The remaining
    // 496 bytes form 11 full lines of 45 bytes (495 bytes) plus one line holding a single byte,
    // which gives the 12-line tail.
    std::vector<std::uint8_t> image(4096);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    const LpcPlan plan = BuildDownloadPlan(image, mapFor("196387"));
    // Each block takes eight entries (a W, five data groups, a P and a C), plus one entry at index
    // 0.
    ASSERT_EQ(plan.size(), 9u); // 8 x 1 + 1
    EXPECT_EQ(plan[1].lines.front(), "W 1073742336 4096\r\n");
    for (int g = 2; g <= 5; ++g) {
        EXPECT_EQ(plan[g].kind, LpcEntryKind::DataGroup);
        EXPECT_EQ(dataLineCount(plan[g]), 20u);
    }
    EXPECT_EQ(dataLineCount(plan[6]), 12u);
    EXPECT_EQ(plan[6].lines[11].left(1), "!"); // the 1-byte line
    EXPECT_EQ(plan[7].lines.front(), "P 0 0\r\n");
    EXPECT_EQ(plan[8].lines.front(), "C 0 1073742336 4096\r\n");
    // The checksum lines together cover every byte exactly once.
    std::uint64_t total = 0;
    // Each checksum line holds the decimal byte sum of its own group. Adding the checksums of
    // groups 2 to 6 must therefore equal the sum over the whole image.
    for (int g = 2; g <= 6; ++g)
        total += plan[g].lines.back().trimmed().toULongLong();
    EXPECT_EQ(total, std::accumulate(image.begin(), image.end(), std::uint64_t(0)));
}

TEST(BuildDownloadPlan, LengthAndSectorsPerMap) {
    struct Case {
        std::size_t blocks;
        const char* id;
        std::vector<QByteArray> prepares; // of the blocks in order
    };
    const Case cases[] = {
        {3, "196387", {"P 0 0\r\n", "P 1 1\r\n", "P 2 2\r\n"}},
        {3, "123", {"P 0 0\r\n", "P 0 0\r\n", "P 1 1\r\n"}},
        {10,
         "196389",
         {"P 0 0\r\n", "P 1 1\r\n", "P 2 2\r\n", "P 3 3\r\n", "P 4 4\r\n", "P 5 5\r\n", "P 6 6\r\n",
          "P 7 7\r\n", "P 8 8\r\n", "P 8 8\r\n"}},
    };
    for (const Case& c : cases) {
        // The images are whole blocks of 0x5A, so every block produces the same eight entries.
        // Only the prepare sectors and the C offsets change from block to block.
        const LpcPlan plan =
            BuildDownloadPlan(std::vector<std::uint8_t>(c.blocks * 4096, 0x5A), mapFor(c.id));
        ASSERT_EQ(plan.size(), 8 * c.blocks + 1) << c.id;
        for (std::size_t k = 0; k < c.blocks; ++k) {
            // Within block k, index 8k+7 is the prepare command and 8k+8 is the copy command,
            // whose first number is the block offset k x 4096.
            EXPECT_EQ(plan[8 * k + 7].lines.front(), c.prepares[k]) << c.id << " block " << k;
            EXPECT_EQ(plan[8 * k + 8].lines.front(),
                      "C " + QByteArray::number(qulonglong(k * 4096)) + " 1073742336 4096\r\n");
        }
    }
}

TEST(BuildDownloadPlan, PartialBlocks) {
    struct Case {
        std::size_t rawSize;
        std::size_t entries;       // plan length
        QByteArray write;          // W line of the last block
        std::size_t lastGroupData; // data lines of the last group
        QByteArray lastLine;       // last data line
    };
    const Case cases[] = {
        {1, 5, "W 1073742336 4\r\n", 1, "$`0``````\r\n"},
        {900, 6, "W 1073742336 904\r\n", 1, "$````````\r\n"}, // 20 full lines, then 4 bytes
        {358, 5, "W 1073742336 360\r\n", 9, " \r\n"},         // an empty last line
        {4097, 13, "W 1073742336 4\r\n", 1, "$`0``````\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(c.rawSize, 0);
        // When the image ends one byte into a new block, that byte is set to 1. This makes the
        // last data line differ from one made only of zeros.
        if (c.rawSize % 4096 == 1) image.back() = 0x01;
        padLpcImage(image);
        const LpcPlan plan = BuildDownloadPlan(image, mapFor("196387"));
        // The block count is taken after padding, because the plan is built from the padded image.
        const std::size_t blocks = (image.size() + 4095) / 4096;
        ASSERT_EQ(plan.size(), c.entries) << c.rawSize;
        std::size_t w = 0;
        // The loop keeps the last W command it finds, which belongs to the final block.
        for (std::size_t i = 1; i < plan.size(); ++i)
            if (plan[i].kind == LpcEntryKind::Command && plan[i].lines.front().startsWith("W"))
                w = i;
        EXPECT_EQ(plan[w].lines.front(), c.write) << c.rawSize;
        // The final block ends with its P and C entries, so its last data group sits third from
        // the end.
        const LpcPlanEntry& lastGroup = plan[plan.size() - 3];
        EXPECT_EQ(dataLineCount(lastGroup), c.lastGroupData) << c.rawSize;
        // The last data line sits just before the group's checksum line. For the 358-byte image,
        // 360 = 8 x 45, so that line is an empty, zero-length line.
        EXPECT_EQ(lastGroup.lines[lastGroup.lines.size() - 2], c.lastLine) << c.rawSize;
        EXPECT_EQ(plan.back().lines.front(),
                  "C " + QByteArray::number(qulonglong((blocks - 1) * 4096)) +
                      " 1073742336 4096\r\n");
    }
}

TEST(BuildDownloadPlan, EmptyImageHasNoEntries) {
    EXPECT_EQ(BuildDownloadPlan({}, mapFor("196387")).size(), 1u);
}

TEST(SectorSet, PartIdSelectsMapAndLastSector) {
    struct Case {
        QByteArray id;
        bool mapB;
        const char* last;
    };
    const Case cases[] = {
        {"196353", true, "7"},    {"196369", true, "8"},      {"196387", true, "14"},
        {"196389", true, "26"},   {"4293984018", true, "14"}, {" 196387", false, "16"},
        {"196387 ", false, "16"}, {"", false, "16"},          {"67305234", false, "16"},
    };
    for (const Case& c : cases) {
        const LpcPartInfo& part = lookupLpcPart(c.id);
        EXPECT_EQ(part.mapB, c.mapB) << c.id.constData();
        EXPECT_STREQ(part.lastSector, c.last) << c.id.constData();
    }
}

TEST(SectorSet, MapContents) {
    // block -> sector, spot checks at every sector boundary
    const std::pair<int, int> a[] = {{1, 0},  {2, 0},  {3, 1},  {16, 7},  {17, 8},
                                     {32, 8}, {33, 9}, {48, 9}, {49, 10}, {62, 16}};
    const std::pair<int, int> b[] = {{1, 0},    {8, 7},    {9, 8},    {16, 8},  {17, 9},
                                     {113, 21}, {120, 21}, {121, 22}, {125, 26}};
    for (const auto& [block, sector] : a)
        EXPECT_EQ(kLpcSectorMapA[block - 1], sector) << "A " << block;
    for (const auto& [block, sector] : b)
        EXPECT_EQ(kLpcSectorMapB[block - 1], sector) << "B " << block;
    // Map A over map B keeps entries above 62.
    LpcSectorMap map{};
    // Map B is applied first and map A over it. Map A overwrites only its first 62 entries, so
    // entry 63 keeps map B's value.
    applySectorMap(map, lookupLpcPart("196389"));
    applySectorMap(map, lookupLpcPart("x"));
    EXPECT_EQ(map[62], 16);
    EXPECT_EQ(map[63], kLpcSectorMapB[62]);
}

// ---- HEX loader ----

class HexLoad : public ::testing::Test {
protected:
    QString write(const QByteArray& text) {
        // The counter gives each call a new file name. This lets one test write several files into
        // the same temporary directory.
        const QString path = dir.filePath(QString("f%1.hex").arg(++n));
        // The QFile closes when the method returns, so the data is flushed before the returned
        // path is loaded.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    QTemporaryDir dir;
    int n = 0;
};

QByteArray record(std::uint16_t address, std::uint8_t type, const QByteArray& data) {
    // The raw record holds the count, the big-endian 16-bit address, the type and the data,
    // followed by a checksum byte.
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(address >> 8));
    raw.append(char(address & 0xFF));
    raw.append(char(type));
    raw.append(data);
    std::uint8_t sum = 0;
    for (char c : raw)
        sum = static_cast<std::uint8_t>(sum + std::uint8_t(c));
    // The checksum is the two's complement of the byte sum, so all record bytes add up to 0 mod
    // 256. For the end record, 00+00+00+01 = 1, giving FF.
    raw.append(char(std::uint8_t(0x100 - sum)));
    return ":" + raw.toHex().toUpper() + "\r\n";
}

const QByteArray kEnd = ":00000001FF\r\n";

TEST_F(HexLoad, AddressesBasesGapsAndOrder) {
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray image; // before padding to 4
    };
    const Case cases[] = {
        {"two records in order", record(0, 0, "AB") + record(2, 0, "CD"), "ABCD"},
        {"gap filled with zero", record(0, 0, "A") + record(5, 0, "B"),
         QByteArray("A\0\0\0\0B", 6)},
        {"first record above zero", record(3, 0, "X"), QByteArray("\0\0\0X", 4)},
        {"out of order overwrites", record(0, 0, "ABCD") + record(1, 0, "xy"), "AxyD"},
        {"overwrite extends", record(0, 0, "AB") + record(1, 0, "xyz"), "Axyz"},
        {"linear base 0001", record(0, 4, QByteArray("\x00\x01", 2)) + record(0, 0, "Z"),
         QByteArray(65536, '\0') + "Z"},
        {"segment base", record(0, 2, QByteArray("\x00\x10", 2)) + record(0, 0, "Z"),
         QByteArray(256, '\0') + "Z"},
        {"comments, blank lines, lower case, eof not last",
         "; note\r\n\r\n" + record(0, 0, "AB").toLower() + record(0, 1, "") + record(2, 0, "C") +
             "garbage line\n",
         "ABC"},
        {"LF and CR line ends",
         record(0, 0, "AB").replace("\r\n", "\n") + record(2, 0, "CD").replace("\r\n", "\r"),
         "ABCD"},
        {"record of 200 bytes", record(0, 0, QByteArray(200, 'q')), QByteArray(200, 'q')},
        {"gap longer than 65535",
         record(0, 0, "A") + record(0, 4, QByteArray("\x00\x02", 2)) + record(0x10, 0, "B"),
         "A" + QByteArray(0x20010 - 1, '\0') + "B"},
    };
    // A type 4 base of 0x0001 moves later data to 65536, and a type 2 segment of 0x0010 moves it
    // to 0x10 x 16 = 256. A base of 0x0002 plus an offset of 0x10 places "B" at 0x20010, which
    // leaves 0x20010 - 1 zero bytes after "A".
    for (const Case& c : cases) {
        // Cases without an end record get one appended. The case that already places the end
        // record mid-file is left as written, so the lines after it stay in place.
        const QByteArray file = c.file.contains(":00000001FF") ? c.file : c.file + kEnd;
        const LpcLoadResult r = loadLpcImage(write(file));
        ASSERT_EQ(r.status, LpcLoadResult::Status::Loaded) << c.name;
        std::vector<std::uint8_t> want = bytesOf(c.image);
        // The expected image is padded the same way the loader pads its result.
        padLpcImage(want);
        EXPECT_EQ(r.image, want) << c.name;
    }
}

TEST_F(HexLoad, LimitIsInclusive) {
    // 512000 bytes exactly (the largest part's user flash): records up to the last byte;
    // one byte more is refused.
    auto fileOfSize = [](std::size_t size) {
        QByteArray text;
        std::size_t at = 0;
        while (at < size) {
            // Records hold at most 32 bytes. Before every 64 KB boundary a type 4 record sets the
            // upper address bits, so addresses beyond 65535 can be reached.
            const std::size_t len = std::min<std::size_t>(32, size - at);
            if (at % 65536 == 0)
                text += record(
                    0, 4,
                    QByteArray::fromHex(
                        QByteArray::number(qulonglong(at >> 16), 16).rightJustified(4, '0')));
            text += record(static_cast<std::uint16_t>(at & 0xFFFF), 0, QByteArray(int(len), 'x'));
            at += len;
        }
        return text + kEnd;
    };
    // 512000 = 500 x 1024 bytes ends exactly at the limit. One byte more puts data at 512000 =
    // 0x0007D000, the address named in the refusal text.
    const LpcLoadResult ok = loadLpcImage(write(fileOfSize(512000)));
    EXPECT_EQ(ok.status, LpcLoadResult::Status::Loaded);
    EXPECT_EQ(ok.image.size(), 512000u);
    const LpcLoadResult over = loadLpcImage(write(fileOfSize(512001)));
    EXPECT_EQ(over.status, LpcLoadResult::Status::TooLarge);
    EXPECT_EQ(lpcTooLargeText(over),
              QStringLiteral("文件太大，不能用于500K Flash的LPC ARM（数据地址 0x0007D000 超出）"));
    // Far beyond the limit (a typical flash base address) is refused without a huge image.
    EXPECT_EQ(
        loadLpcImage(write(record(0, 4, QByteArray("\x10\x00", 2)) + record(0, 0, "A") + kEnd))
            .status,
        LpcLoadResult::Status::TooLarge);
}

TEST_F(HexLoad, MalformedLinesAreReportedWithTheirNumber) {
    using hexrecords::HexFault;
    struct Case {
        const char* name;
        QByteArray file;
        int line;
        HexFault fault;
    };
    const Case cases[] = {
        {"non-hex data digit", record(0, 0, "AB") + ":02000200G1FF\r\n" + kEnd, 2,
         HexFault::BadCharacter},
        {"too short for its count", ":04000000AABB\r\n" + kEnd, 1, HexFault::ShortRecord},
        {"colon alone", ":\r\n" + kEnd, 1, HexFault::ShortRecord},
        {"non-hex type", ":000000ZZ\r\n" + kEnd, 1, HexFault::BadCharacter},
        {"short linear base", ":02000004\r\n" + kEnd, 1, HexFault::ShortRecord},
        {"linear base of one byte", record(0, 4, "A") + kEnd, 1, HexFault::BadAddressRecord},
    };
    for (const Case& c : cases) {
        const LpcLoadResult r = loadLpcImage(write(c.file));
        EXPECT_EQ(r.status, LpcLoadResult::Status::Malformed) << c.name;
        EXPECT_EQ(r.damage.line, c.line) << c.name;
        EXPECT_EQ(r.damage.fault, c.fault) << c.name;
    }
}

TEST_F(HexLoad, MissingAndEmptyFiles) {
    EXPECT_EQ(loadLpcImage(dir.filePath("none.hex")).status, LpcLoadResult::Status::Missing);
    // A file holding only a comment line and no end record still loads, and gives an empty image.
    const LpcLoadResult empty = loadLpcImage(write("; nothing here\r\n"));
    EXPECT_EQ(empty.status, LpcLoadResult::Status::Loaded);
    EXPECT_TRUE(empty.image.empty());
}

TEST(UserCode, VectorSumBecomesZero) {
    // The words are read as little-endian 32-bit values, and the sum of the first eight words (32
    // bytes) must wrap to zero.
    std::vector<std::uint8_t> image(64);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const std::vector<std::uint8_t> before = image;
    EXPECT_TRUE(makeUserCodeValid(image));
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4)
        sum += std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 |
               std::uint32_t(image[at + 2]) << 16 | std::uint32_t(image[at + 3]) << 24;
    EXPECT_EQ(sum, 0u);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Only the word at 0x14 to 0x17 may change; every other byte must keep its value.
        if (i < 0x14 || i >= 0x18) {
            EXPECT_EQ(image[i], before[i]) << i;
        }
    }
    // A second call finds the sum already zero and returns false.
    EXPECT_FALSE(makeUserCodeValid(image)); // already valid: unchanged
    std::vector<std::uint8_t> tiny(28, 0x55);
    // With 28 bytes the image cannot hold all eight words. The call returns false and leaves every
    // byte unchanged.
    EXPECT_FALSE(makeUserCodeValid(tiny));
    EXPECT_EQ(tiny, std::vector<std::uint8_t>(28, 0x55));
}

} // namespace
