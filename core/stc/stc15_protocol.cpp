/*
 * Parses the STC12/STC15/STC8 status frame into a Status and reads stored or counted clocks from
 * it. It also assembles the trim, rate, ping, erase, block, finish, option and leave payloads,
 * each wrapped by v7::hostFrame. On marked loaders the 5A A5 mark follows a command's two-byte
 * field. The option blocks copy the chip's own option bytes from the status payload and default to
 * FF where the payload is too short. makeBlocks lays the code and EEPROM images out by flash
 * address and cuts them into equal, FF-padded blocks.
 */
#include "stc15_protocol.h"

#include "stc89_v7_protocol.h"

#include <array>
#include <cmath>

namespace stc::stc15 {

namespace {

// Status payload bytes (stcgal/protocols.py; stcgal's doc/reverse-engineering/stc15-protocol.txt).
constexpr int kVersionAt = 17;
constexpr int kSteppingAt = 18;
constexpr int kMagicAt = 20;
constexpr int kMinorAt = 22;
// The minor byte is the last fixed field read, so isStatusFrame requires a payload that reaches
// it. After that, readStatus indexes without further checks.
constexpr int kShortestStatus = kMinorAt + 1;
constexpr int kStc15ClockSourceAt = 7;
// The STC12 counts are eight big-endian 16-bit values in payload bytes 1..16.
constexpr int kStc12CountsAt = 1;
constexpr int kStc12Counts = 8;
// The mark most host commands carry after their two-byte field on 7.2 and later.
const QByteArray kMark = QByteArray::fromHex("5AA5");

std::uint8_t u8(char c) {
    return static_cast<std::uint8_t>(c);
}

// Some option bytes are sent only by some loaders. Past the payload's end, this returns the
// caller's default instead of indexing out of range.
std::uint8_t byteOr(const QByteArray& bytes, int at, std::uint8_t otherwise) {
    return at < bytes.size() ? u8(bytes[at]) : otherwise;
}

// Builds the command byte followed by a big-endian 16-bit address: command 0x02 at 0x0280 gives 02
// 02 80.
QByteArray commandAt(std::uint8_t command, int address) {
    QByteArray payload;
    payload.append(char(command)).append(char((address >> 8) & 0xFF)).append(char(address & 0xFF));
    return payload;
}

// Writes value big-endian with `stride` between bytes. Stride 2 leaves the bytes in between
// untouched, and stride 1 packs them. Example: 11059200 = 0x00A8C000 at 23 with stride 2 fills 23,
// 25, 27 and 29 with 00 A8 C0 00.
void putBigEndian(QByteArray& block, int at, std::uint32_t value, int stride) {
    for (int i = 0; i < 4; ++i)
        block[at + i * stride] = char((value >> (24 - 8 * i)) & 0xFF);
}

} // namespace

bool isStatusFrame(const QByteArray& counted) {
    const QByteArray payload = v7::payloadOf(counted);
    return payload.size() >= kShortestStatus && u8(payload[0]) == kStatusCommand;
}

QString Status::versionText() const {
    // The high nibble is the major digit and the low nibble the second: 0x73 gives 7.3. A zero
    // stepping adds no letter.
    const QString base = QStringLiteral("%1.%2").arg(version >> 4).arg(version & 0x0F);
    const QString letter = stepping ? QString(QChar(u8(stepping))) : QString();
    // Loaders below 7 have no third digit, so minor is left out of their text.
    if ((version >> 4) < 7) return base + letter;
    return QStringLiteral("%1.%2%3").arg(base).arg(minor).arg(letter);
}

std::optional<Status> readStatus(const QByteArray& counted) {
    // Every fixed index read below lies within kShortestStatus, which isStatusFrame has just
    // checked.
    if (!isStatusFrame(counted)) return std::nullopt;
    Status status;
    status.payload = v7::payloadOf(counted);
    const QByteArray& p = status.payload;
    status.magic = std::uint16_t((u8(p[kMagicAt]) << 8) | u8(p[kMagicAt + 1]));
    status.version = u8(p[kVersionAt]);
    status.stepping = p[kSteppingAt];
    // Only the low nibble of byte 22 is kept as the minor digit.
    status.minor = u8(p[kMinorAt]) & 0x0F;
    return status;
}

std::optional<double> storedClockHz(const Status& status, devices::StcSeries series) {
    const int at = devices::stcSeriesProfile(series).storedClockAt;
    // A series with no stored clock has a negative place here. A payload shorter than place + 4
    // gives nothing.
    if (at < 0 || status.payload.size() < at + 4) return std::nullopt;
    std::uint32_t hz = 0;
    for (int i = 0; i < 4; ++i)
        hz = (hz << 8) | u8(status.payload[at + i]);
    // All-ones marks a chip never trimmed, and zero is refused the same way.
    if (hz == 0xFFFFFFFFu || hz == 0) return std::nullopt;
    return double(hz);
}

bool stc15InternalRc(const Status& status) {
    // A payload too short for byte 7 counts as running on the internal RC, since the default 0x01
    // has bit 0 set.
    return (byteOr(status.payload, kStc15ClockSourceAt, 0x01) & 0x01) != 0;
}

bool stc15SoftUart(const Status& status) {
    const devices::StcModel* model = devices::stcModelByMagic(status.magic);
    // A magic missing from the model table, or a series whose soft-UART mark is 0, never counts as
    // a software UART.
    const std::uint8_t high =
        model ? devices::stcSeriesProfile(model->series).softUartMagicHigh : std::uint8_t(0);
    return high != 0 && (status.magic >> 8) == high;
}

double stc12ClockHz(const Status& status, std::uint32_t handshakeBaud) {
    const QByteArray& p = status.payload;
    // Returns 0 when the 16 count bytes are missing, and the caller's range check rejects that.
    if (p.size() < kStc12CountsAt + 2 * kStc12Counts) return 0;
    double sum = 0;
    for (int i = 0; i < kStc12Counts; ++i)
        sum += (u8(p[kStc12CountsAt + 2 * i]) << 8) | u8(p[kStc12CountsAt + 2 * i + 1]);
    return double(handshakeBaud) * (sum / kStc12Counts) * 12.0 / 7.0;
}

QByteArray trimFrame(const QList<TrimPoint>& points) {
    QByteArray payload;
    payload.append(char(kTrimCommand)).append(char(points.size()));
    for (const TrimPoint& point : points)
        payload.append(char(point.trim)).append(char(point.range));
    return v7::hostFrame(payload);
}

QList<std::uint16_t> trimCounts(const QByteArray& payload, int expected) {
    QList<std::uint16_t> counts;
    // The chip may report more counts than were asked for; only the first `expected` are read. Any
    // shortfall, or a wrong command byte, gives an empty list, which callers take as failure.
    if (payload.size() < 2 + 2 * expected || u8(payload[0]) != kTrimCommand ||
        u8(payload[1]) < expected)
        return counts;
    for (int i = 0; i < expected; ++i)
        counts << std::uint16_t((u8(payload[2 + 2 * i]) << 8) | u8(payload[3 + 2 * i]));
    return counts;
}

double countFor(double hertz, std::uint32_t baud, int bitTimes) {
    // Example: 22.1184 MHz at 115200 baud over two bit times gives 22118400 / 57600 = 384 counts.
    // hertzFor reverses this.
    return hertz / (double(baud) / bitTimes);
}

double hertzFor(double count, std::uint32_t baud, int bitTimes) {
    return count * (double(baud) / bitTimes);
}

std::uint8_t iapWait(double clockHz) {
    // Wait bytes by clock (stcgal/protocols.py, get_iap_delay).
    struct Row {
        double below;
        std::uint8_t wait;
    };
    static constexpr std::array<Row, 7> kRows = {{{1e6, 0x87},
                                                  {2e6, 0x86},
                                                  {3e6, 0x85},
                                                  {6e6, 0x84},
                                                  {12e6, 0x83},
                                                  {20e6, 0x82},
                                                  {24e6, 0x81}}};
    // The rows run in rising order, and the first whose bound exceeds the clock wins, so their
    // order matters. At 24 MHz and above the fallback applies. For example, 11.0592 MHz passes the
    // lower bounds and stops at the 12 MHz row.
    for (const Row& row : kRows)
        if (clockHz < row.below) return row.wait;
    return 0x80;
}

QByteArray stc15RateFrame(TrimPoint programming, const Divisor& divisor, TrimPoint user,
                          std::uint8_t wait) {
    // The frame carries 65536 − n, high byte first: n = 6 gives FF FA.
    const std::uint32_t brt = 65536 - divisor.n;
    QByteArray payload;
    payload.append(char(kRateCommand))
        .append(char(programming.trim))
        .append(char(programming.range));
    payload.append(char(brt >> 8)).append(char(brt & 0xFF));
    payload.append(char(user.range)).append(char(user.trim)).append(char(wait));
    return v7::hostFrame(payload);
}

QByteArray stc15SoftRateFrame(TrimPoint programming, const Divisor& divisor,
                              std::uint16_t halfBitDivisor, std::uint8_t wait) {
    const std::uint32_t brt = 65536 - divisor.n;
    // The half-bit divisor is complemented the same way and fills the two bytes the user trim
    // takes in the hardware-UART frame.
    const std::uint32_t second = 65536 - halfBitDivisor;
    QByteArray payload;
    payload.append(char(kRateCommand))
        .append(char(programming.trim))
        .append(char(programming.range));
    payload.append(char(brt >> 8)).append(char(brt & 0xFF));
    payload.append(char(second >> 8)).append(char(second & 0xFF)).append(char(wait));
    return v7::hostFrame(payload);
}

QByteArray stc8RateFrame(const Divisor& divisor, TrimPoint user, std::uint8_t wait) {
    const std::uint32_t brt = 65536 - divisor.n;
    QByteArray payload;
    // This frame carries no programming trim, so both bytes are zero.
    payload.append(char(kRateCommand)).append(char(0)).append(char(0));
    payload.append(char(brt >> 8)).append(char(brt & 0xFF));
    payload.append(char(user.range)).append(char(user.trim)).append(char(wait));
    return v7::hostFrame(payload);
}

QByteArray pingFrame(bool marked) {
    // 7.1 loaders take the bare command (stcgal/protocols.py; the IAP15F2K61S2 capture in
    // stcgal's doc/reverse-engineering/iap15f2k61s2.txt).
    return v7::hostFrame(marked ? commandAt(kPingCommand, 0) + kMark
                                : QByteArray(1, char(kPingCommand)));
}

QByteArray eraseFrame(bool withEeprom, bool marked) {
    QByteArray payload;
    payload.append(char(kEraseCommand)).append(char(withEeprom ? 0x01 : 0x00));
    // The marked form is 03, the EEPROM flag, 00, then 5A A5.
    if (marked) payload.append(char(0x00)).append(kMark);
    return v7::hostFrame(payload);
}

QByteArray blockFrame(int address, const QByteArray& data, bool marked) {
    // Only the block at address 0 uses the first-block command; every other address uses 0x02.
    const std::uint8_t command = address == 0 ? kFirstBlockCommand : kBlockCommand;
    QByteArray payload = commandAt(command, address);
    if (marked) payload.append(kMark);
    return v7::hostFrame(payload + data);
}

QByteArray finishFrame() {
    // This frame always carries the mark. The STC15 session sends it only on marked loaders,
    // through finishesBlocks.
    return v7::hostFrame(commandAt(kFinishCommand, 0) + kMark);
}

QByteArray optionFrame(const QByteArray& block, bool marked) {
    QByteArray payload = commandAt(kOptionCommand, 0);
    if (marked) payload.append(kMark);
    return v7::hostFrame(payload + block);
}

QByteArray leaveFrame(devices::StcSeries series) {
    return v7::hostFrame(QByteArray(1, char(devices::stcSeriesProfile(series).leaveCommand)));
}

QByteArray stc15OptionBlock(const Status& status, double trimmedHz, TrimPoint user) {
    // stcgal's Stc15Protocol.build_options and doc/reverse-engineering/stc15-options.txt:
    // frequency at 23, 25, 27, 29 with FF between; MCSX at 31, MCSY at 55, the user trim at
    // 59, its range + 0x3F at 60, MCS0..MCS2 at 61..63; FF elsewhere. The status frame lists
    // its option bytes in that order: MCS0..MCS2 (5..7), MCSX (12), MCSY (37, sent by 7.2
    // and later only).
    QByteArray block(64, char(0xFF));
    // lround rounds the trimmed clock to whole hertz before it is written big-endian with FF
    // between the bytes.
    putBigEndian(block, 23, std::uint32_t(std::lround(trimmedHz)), 2);
    const QByteArray& p = status.payload;
    block[31] = char(byteOr(p, 12, 0xFF));
    // Loaders before 7.2 don't send byte 37, so FF stays in place.
    block[55] = char(byteOr(p, 37, 0xFF));
    block[59] = char(user.trim);
    // The range is written offset by 0x3F, kept to 8 bits.
    block[60] = char(std::uint8_t(user.range + 0x3F));
    for (int i = 0; i < 3; ++i)
        block[61 + i] = char(byteOr(p, 5 + i, 0xFF));
    return block;
}

QByteArray stc8OptionBlock(const Status& status, double trimmedHz, TrimPoint user, int divider) {
    // stcgal's Stc8Protocol and doc/reverse-engineering/stc8-options.txt: 00 at 3, 6 and 22;
    // frequency at 24..27; trim 28, range 29, divider 30; MCS0 at 32 and MCS1..MCS4 at
    // 36..39, from the status frame's 9..11 and 15..16.
    QByteArray block(40, char(0xFF));
    block[3] = block[6] = block[22] = char(0x00);
    putBigEndian(block, 24, std::uint32_t(std::lround(trimmedHz)), 1);
    block[28] = char(user.trim);
    block[29] = char(user.range);
    block[30] = char(divider);
    const QByteArray& p = status.payload;
    static constexpr std::array<std::pair<int, int>, 5> kPlaces = {
        {{9, 32}, {10, 36}, {11, 37}, {15, 38}, {16, 39}}};
    for (const auto& [from, to] : kPlaces)
        block[to] = char(byteOr(p, from, 0xFF));
    return block;
}

QList<Block> makeBlocks(const QByteArray& code, const QByteArray& eeprom,
                        const devices::StcModel& model, int blockSize) {
    constexpr int kUnit = 512;
    QByteArray all = code;
    if (!eeprom.isEmpty()) {
        // With an EEPROM image, the code is padded to the whole code flash, so the EEPROM's first
        // byte lands at address codeBytes.
        all.append(QByteArray(qsizetype(model.codeBytes) - code.size(), char(0xFF)));
        all.append(eeprom);
    } else {
        // Example: 1000 bytes of code round up to 1024 and get 24 FF bytes. The cap at codeBytes
        // keeps the padding inside the code flash.
        const qsizetype units = (code.size() + kUnit - 1) / kUnit * kUnit;
        all.append(
            QByteArray(std::min<qsizetype>(units, model.codeBytes) - code.size(), char(0xFF)));
    }
    QList<Block> blocks;
    for (qsizetype at = 0; at < all.size(); at += blockSize) {
        QByteArray data = all.mid(at, blockSize);
        // The last block is FF-padded, so every block holds exactly blockSize bytes. Empty code
        // with no EEPROM gives no blocks at all.
        data.append(QByteArray(blockSize - data.size(), char(0xFF)));
        // The address is the block's offset in the combined image, so EEPROM blocks start at
        // codeBytes.
        blocks << Block{int(at), data};
    }
    return blocks;
}

} // namespace stc::stc15
