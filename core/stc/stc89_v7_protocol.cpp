#include "stc89_v7_protocol.h"

#include <array>
#include <cmath>

namespace stc::v7 {

namespace {

constexpr std::uint8_t kHostDirection = 0x6A;
constexpr std::uint8_t kFrameEnd = 0x16;
// The direction byte, the length field, the checksum and the end byte.
constexpr int kFrameOverhead = 6;
// Most host commands carry the frame start inside their payload, after a two-byte field
// (an address or 00 00); the chip may not check it, but both recorded hosts send it.
const QByteArray kInnerMark = QByteArray::fromHex("46B9");

// Status frame payload bytes, counted from the command byte as 0.
constexpr int kOptionAt = 1;
constexpr int kClockCountAt = 13;
constexpr int kVersionAt = 17;
constexpr int kVersionLetterAt = 18;
constexpr int kMagicAt = 20;
constexpr int kVersionMinorAt = 22;
// Counted from the 0x68: direction and length.
constexpr int kPayloadAt = 3;

std::uint8_t u8(char c) {
    return static_cast<std::uint8_t>(c);
}

unsigned sumOf(const QByteArray& bytes) {
    unsigned sum = 0;
    for (char b : bytes)
        sum += u8(b);
    return sum;
}

QByteArray addressed(std::uint8_t command, int address) {
    QByteArray payload;
    payload.append(char(command)).append(char((address >> 8) & 0xFF)).append(char(address & 0xFF));
    return payload + kInnerMark;
}

} // namespace

QByteArray hostFrame(const QByteArray& payload) {
    const int length = int(payload.size()) + kFrameOverhead;
    QByteArray counted;
    counted.append(char(kHostDirection));
    counted.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    counted.append(payload);
    const unsigned sum = sumOf(counted) & 0xFFFF;
    counted.append(char(sum >> 8)).append(char(sum & 0xFF)).append(char(kFrameEnd));
    return kInnerMark + counted;
}

bool checksumOk(const QByteArray& counted) {
    const qsizetype n = counted.size();
    if (n < kFrameOverhead) return false;
    const unsigned stated = (unsigned(u8(counted[n - 3])) << 8) | u8(counted[n - 2]);
    return (sumOf(counted.left(n - 3)) & 0xFFFF) == stated;
}

QByteArray payloadOf(const QByteArray& counted) {
    if (counted.size() < kFrameOverhead) return {};
    return counted.mid(kPayloadAt, counted.size() - kFrameOverhead);
}

bool isStatusFrame(const QByteArray& counted) {
    const QByteArray payload = payloadOf(counted);
    return payload.size() > kVersionAt && u8(payload[0]) == kStatusCommand &&
           (u8(payload[kVersionAt]) >> 4) == 7;
}

std::optional<Status> readStatus(const QByteArray& counted) {
    const QByteArray p = payloadOf(counted);
    if (p.size() <= kVersionMinorAt) return std::nullopt;
    Status status;
    status.option = u8(p[kOptionAt]);
    status.clockCount = std::uint16_t((u8(p[kClockCountAt]) << 8) | u8(p[kClockCountAt + 1]));
    const std::uint8_t version = u8(p[kVersionAt]);
    status.version = QStringLiteral("%1.%2.%3%4")
                         .arg(version >> 4, 0, 16)
                         .arg(version & 0x0F, 0, 16)
                         .arg(u8(p[kVersionMinorAt]) & 0x0F, 0, 16)
                         .arg(QChar(u8(p[kVersionLetterAt])));
    status.magic = p.mid(kMagicAt, 2);
    return status;
}

const std::vector<Model>& models() {
    static const std::vector<Model> table = {
        // F051: STC89C52 with 8 KB of code flash; the magic of the recorded 7.2.5C chip
        // (stcgal's doc/reverse-engineering/stc89a-c52rc.txt; stcgal/models.py).
        {QByteArray::fromHex("F051"), QStringLiteral("STC89C52"), 8 * 1024},
    };
    return table;
}

const Model* modelByMagic(const QByteArray& magic) {
    for (const Model& model : models())
        if (model.magic == magic) return &model;
    return nullptr;
}

double clockHertz(std::uint16_t count, std::uint32_t handshakeBaud) {
    return 12.0 * count * handshakeBaud;
}

bool crystalServed(double hertz) {
    return hertz >= kLowestCrystalHz && hertz <= kHighestCrystalHz;
}

QString crystalText(double hertz) {
    return QStringLiteral("/时钟频率: %1M").arg(hertz / 1e6, 0, 'f', 3);
}

Divisor divisorFor(double hertz, std::uint32_t baud) {
    return stc::divisorFor(hertz, baud, 32);
}

std::uint8_t iapWait(double hertz) {
    // Wait bytes by crystal (stcgal/protocols.py, Stc89AProtocol).
    struct Row {
        double below;
        std::uint8_t wait;
    };
    static constexpr std::array<Row, 3> kRows = {{{10e6, 0x83}, {30e6, 0x82}, {50e6, 0x81}}};
    for (const Row& row : kRows)
        if (hertz < row.below) return row.wait;
    return 0x80;
}

QByteArray rateFrame(const Divisor& divisor, std::uint8_t wait) {
    const std::uint32_t brt = 65536 - divisor.n;
    QByteArray payload;
    payload.append(char(kRateCommand)).append(char((brt >> 8) & 0xFF)).append(char(brt & 0xFF));
    payload.append(char(wait));
    return hostFrame(payload);
}

QByteArray pingFrame() {
    return hostFrame(addressed(kPingCommand, 0));
}

QByteArray eraseFrame() {
    return hostFrame(addressed(kEraseCommand, 0));
}

QByteArray blockFrame(int index, const QByteArray& data) {
    // The first block goes as 0x22, as the handler tested on a real 7.2.5C chip sends it
    // for downloads of many blocks; a recorded single-block session used 0x32.
    const std::uint8_t command = index == 0 ? kFirstBlockCommand : kBlockCommand;
    return hostFrame(addressed(command, index * kBlockSize) + data);
}

QByteArray optionFrame(std::uint8_t option) {
    return hostFrame(addressed(kOptionCommand, 0) + QByteArray(1, char(option)));
}

QByteArray leaveFrame() {
    return hostFrame(QByteArray(1, char(kLeaveCommand)));
}

std::uint8_t optionByte(std::uint8_t fromStatus, bool sixT) {
    // Bit 0 is the clock mode, as in the first generation's option frames (FC 6T, FD 12T).
    return sixT ? std::uint8_t(fromStatus & 0xFE) : std::uint8_t(fromStatus | 0x01);
}

QList<QByteArray> makeBlocks(const QByteArray& image) {
    QList<QByteArray> blocks;
    for (qsizetype at = 0; at < image.size(); at += kBlockSize) {
        QByteArray block = image.mid(at, kBlockSize);
        block.append(QByteArray(kBlockSize - block.size(), char(0xFF)));
        blocks << block;
    }
    return blocks;
}

} // namespace stc::v7
