/*
 * Turns the STC89 loader's protocol into text and numbers: host frames are built as hex strings
 * with their checksum, and chip answers are read from their bytes counted from 0x68. Chips and
 * crystals are looked up in two tables numbered from 1 by which signature an answer's hex text
 * holds, with 0 for none; a crystal can also be told from the clock count the chip measured when
 * no signature matches. The image is cut into 128-byte blocks, and the chip's block answers are
 * checked against each block's byte sum.
 */
#include "stc_protocol.h"

#include "device_table.h"

#include <algorithm>
#include <cmath>

namespace stc {

// Bytes 0x0A and 0xFF give "0AFF".
QString toHexText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// A pair that is not hex becomes 0x00; "ABC" gives the one byte 0xAB.
QByteArray fromHexText(const QString& text) {
    QByteArray bytes;
    const qsizetype n = text.size() / 2;
    bytes.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        bool ok = false;
        const uint value = text.mid(2 * i, 2).toUInt(&ok, 16);
        bytes.append(static_cast<char>(ok ? value : 0));
    }
    return bytes;
}

// The sum starts at 1: for "46 B9", 0x46 + 0xB9 + 1 = 0x100, whose low byte gives "00".
QString FrameChecksum(const QString& hexText) {
    QString compact = hexText;
    compact.remove(QLatin1Char(' '));
    unsigned sum = 1;
    for (char b : fromHexText(compact))
        sum += static_cast<unsigned char>(b);
    return QStringLiteral("%1").arg(sum & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// Block 3 starts at 3 x 128 = 384, written "0180"; the checksum covers the fixed head, the
// address, the length field and the data, then the closing 16 follows.
QString dataBlockFrame(int index, const QString& blockHex) {
    const QString head =
        QStringLiteral("46B96A008C000000") +
        QStringLiteral("%1").arg(index * kBlockSize, 4, 16, QLatin1Char('0')).toUpper() +
        QStringLiteral("0080") + blockHex;
    return head + FrameChecksum(head) + QStringLiteral("16");
}

// Built once on first call; rows are numbered from 1 so that 0 is free to mean no crystal.
const std::vector<Crystal>& crystals() {
    static const std::vector<Crystal> table = {
        {1,
         {"1C0014", "390014"},
         "/时钟频率: 11.0592M",
         115200,
         "46B96A000C8FFFFD00062881B016",
         "46B96A000B8EFFFD0006282D16",
         11059200.0},
        {2,
         {"1C0022", "390022"},
         "/时钟频率: 18.432M",
         115200,
         "46B96A000C8FFFFB000A2881B216",
         "46B96A000B8EFFFB000A282F16",
         18432000.0},
        {3,
         {"1C0029", "390029"},
         "/时钟频率: 22.1184M",
         115200,
         "46B96A000C8FFFFA000C2880B216",
         "46B96A000B8EFFFA000C283016",
         22118400.0},
        {4,
         {"1C0045", "390045"},
         "/时钟频率: 36.864M",
         115200,
         "46B96A000C8FFFF600142880B616",
         "46B96A000B8EFFF60014283416",
         36864000.0},
        {5,
         {"1C0016", "390016", "3B0016"},
         "/时钟频率: 12.000M",
         38400,
         "46B96A000C8FFFF600142881B716",
         "46B96A000B8EFFF60014283416",
         12000000.0},
        {6,
         {"1C002D", "39002D", "3B002D"},
         "/时钟频率: 24.000M",
         57600,
         "46B96A000C8FFFF3001A2881BA16",
         "46B96A000B8EFFF3001A283716",
         24000000.0},
    };
    return table;
}

// Built once from the device table's rows that carry STC data; sorting by index makes
// identifyChip's last-match rule follow the row numbers.
const std::vector<Chip>& chips() {
    // The STC89 rows of the device table, in the order of this table's row numbers: the
    // last row whose signature an answer holds names the chip.
    static const std::vector<Chip> table = [] {
        std::vector<Chip> rows;
        for (const devices::Device& device : devices::deviceTable())
            if (device.stc)
                rows.push_back({device.stc->tableIndex, QString::fromLatin1(device.stc->signature),
                                device.displayName(), QString::fromLatin1(device.stc->eraseFrame),
                                std::int32_t(device.flashBytes)});
        std::sort(rows.begin(), rows.end(),
                  [](const Chip& a, const Chip& b) { return a.index < b.index; });
        return rows;
    }();
    return table;
}

// Every row is tested, and a later match overwrites an earlier one.
int identifyChip(const QString& response) {
    int model = 0;
    for (const Chip& chip : chips())
        if (response.contains(chip.signature)) model = chip.index;
    return model;
}

// Each signature of each row is tested; the last row with any match wins.
int identifyCrystal(const QString& response) {
    int crystal = 0;
    for (const Crystal& row : crystals())
        for (const QString& signature : row.signatures)
            if (response.contains(signature)) crystal = row.index;
    return crystal;
}

// Linear search; null for an index no row has, such as 0.
const Chip* chipByIndex(int index) {
    for (const Chip& chip : chips())
        if (chip.index == index) return &chip;
    return nullptr;
}

const Crystal* crystalByIndex(int index) {
    for (const Crystal& row : crystals())
        if (row.index == index) return &row;
    return nullptr;
}

namespace {

constexpr qsizetype kClockCountAt = 4;
constexpr qsizetype kClockModeAt = 22;
constexpr qsizetype kVersionAt = 20;
constexpr qsizetype kVersionLetterAt = 21;
constexpr qsizetype kShortStatusFrame = 28;
// Relative error allowed: 11.3 MHz is 2.2 % off 11.0592 MHz and matches, 11.4 MHz is 3.1 % off and
// does not.
constexpr double kCrystalTolerance = 0.03;

} // namespace

// Needs at least six bytes; bytes 0x15 0x00 give 5376.
std::optional<std::uint32_t> statusClockCount(const QByteArray& counted) {
    if (counted.size() < kClockCountAt + 2) return std::nullopt;
    return (std::uint32_t(std::uint8_t(counted[kClockCountAt])) << 8) |
           std::uint8_t(counted[kClockCountAt + 1]);
}

// A frame without byte 22 counts as 12T.
bool statusSixT(const QByteArray& counted) {
    return counted.size() > kClockModeAt && (std::uint8_t(counted[kClockModeAt]) & 0x01) == 0;
}

// At 1200 baud a count of 5376 in 12T gives 1200 x 5376 x 12 / 7 = 11059200 Hz; in 6T the same
// count gives 5529600 Hz.
double clockHertz(std::uint32_t count, std::uint32_t baud, bool sixT) {
    return double(baud) * count * (sixT ? 6.0 : 12.0) / 7.0;
}

// The best error starts at the tolerance, so only rows within 3 % can win; with <=, a later row
// wins a tie.
int crystalNearest(double hertz) {
    int best = 0;
    double bestError = kCrystalTolerance;
    for (const Crystal& row : crystals()) {
        const double error = std::fabs(hertz - row.hertz) / row.hertz;
        if (error <= bestError) {
            bestError = error;
            best = row.index;
        }
    }
    return best;
}

int crystalFromStatus(const QByteArray& counted, std::uint32_t baud) {
    const auto count = statusClockCount(counted);
    if (!count) return 0;
    return crystalNearest(clockHertz(*count, baud, statusSixT(counted)));
}

// A signature found in the frame takes precedence over the measured clock.
int statusCrystal(const QByteArray& counted, std::uint32_t baud) {
    const int bySignature = identifyCrystal(toHexText(counted));
    return bySignature != 0 ? bySignature : crystalFromStatus(counted, baud);
}

// A 24-byte frame reads its digits at 16 and its letter at 17; a frame shorter than 8 bytes yields
// an empty string.
QString firmwareVersion(const QByteArray& counted) {
    qsizetype digits = kVersionAt, letter = kVersionLetterAt;
    if (counted.size() <= kShortStatusFrame) {
        digits = counted.size() - 8;
        letter = counted.size() - 7;
    }
    if (digits < 0 || letter >= counted.size()) return {};
    return toHexText(counted.mid(digits, 1)) + QChar(std::uint8_t(counted[letter]));
}

// Only three characters are used: "43AB" gives "4.3A".
QString versionText(const QString& version) {
    if (version.size() < 3) return version;
    return version.left(1) + QStringLiteral(".") + version.mid(1, 2);
}

bool answerComplete(const QByteArray& received) {
    return findChipFrame(received).has_value();
}

// An eight-byte counted frame yields the three payload bytes at 3 to 5.
QByteArray answerPayload(const QByteArray& received) {
    const auto frame = findChipFrame(received);
    if (!frame) return {};
    // 68, two length bytes, payload, checksum, 16.
    const QByteArray counted = frame->counted(received);
    return counted.mid(3, counted.size() - 5);
}

// An empty payload is never positive.
bool isPositiveEraseAnswer(const QByteArray& payload) {
    return !payload.isEmpty() && std::uint8_t(payload[0]) == 0x80;
}

bool isPositiveOptionAnswer(const QByteArray& payload) {
    return !payload.isEmpty() && std::uint8_t(payload[0]) == 0x8D;
}

// Low byte of the plain sum: 128 bytes of 0xFF sum to 0x7F80, giving 0x80.
std::uint8_t blockDataSum(const QByteArray& block) {
    unsigned sum = 0;
    for (char b : block)
        sum += std::uint8_t(b);
    return std::uint8_t(sum & 0xFF);
}

// The block's hex text is decoded again so the sum is taken over the bytes actually sent.
bool isPositiveBlockAnswer(const QByteArray& payload, const QString& blockHex) {
    return payload.size() >= 2 && std::uint8_t(payload[0]) == 0x80 &&
           std::uint8_t(payload[1]) == blockDataSum(fromHexText(blockHex));
}

// 300 bytes give three texts: two full ones and a last of 44 bytes padded with 84 zero bytes; an
// empty image gives none.
QStringList makeStcBlocks(const QByteArray& image) {
    QStringList blocks;
    QString current;
    for (qsizetype i = 0; i < image.size(); ++i) {
        if (i % kBlockSize == 0 && !current.isEmpty()) {
            blocks << current;
            current.clear();
        }
        current += toHexText(image.mid(i, 1));
    }
    if (!current.isEmpty()) {
        while (current.size() < 2 * kBlockSize)
            current += QStringLiteral("00");
        blocks << current;
    }
    return blocks;
}

// 3072 bytes give "3.0 KB".
QString imageSizeText(std::int64_t size) {
    return QString::number(size / 1024) + QStringLiteral(".") +
           QString::number(size % 1024).left(1) + QStringLiteral(" KB");
}

// 128 bytes at 9600 baud with 11 bits: 1408000 / 9600 = 146.7, rounded up to 147 ms; a zero rate
// gives 0.
int wireTimeMs(int bytes, std::uint32_t baud, int bitsPerByte) {
    if (baud == 0) return 0;
    return static_cast<int>((std::int64_t(bytes) * bitsPerByte * 1000 + baud - 1) / baud);
}

} // namespace stc
