/*
 * Builds the checksum and line-end bytes appended to outgoing frames, and maps them to and from
 * the names stored in settings. The two name tables drive both lookup directions and the menu
 * order. None has no entry in either table, so its name is the empty string and an empty settings
 * value reads back as None. checksumBytes clamps the start offset, computes over the rest of the
 * frame, and lays the result out in the byte order each algorithm uses on the wire.
 */
#include "send_checksum.h"

#include <algorithm>
#include <cstdint>

namespace sending {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Addition wraps modulo 256: bytes 0xFF and 0x02 give 0x01.
std::uint8_t sum8(Bytes bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

std::uint8_t xor8(Bytes bytes) {
    std::uint8_t value = 0;
    for (const std::uint8_t b : bytes)
        value ^= b;
    return value;
}

// CRC-16/MODBUS: reflected polynomial 0x8005 (0xA001 reversed), initial value 0xFFFF
// (Modbus over Serial Line V1.02, 6.2.2).
std::uint16_t crc16Modbus(Bytes bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        // The reflected form shifts right and feeds each byte in at the low end, using the
        // reversed polynomial 0xA001.
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// CRC-16/CCITT-FALSE (the CRC catalogue's CRC-16/IBM-3740): polynomial 0x1021, initial
// value 0xFFFF, not reflected, no final XOR.
std::uint16_t crc16Ccitt(Bytes bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        // The unreflected form feeds each byte into the high 8 bits and shifts left, testing bit
        // 15.
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// CRC-32 as in IEEE 802.3 and zlib: reflected polynomial 0x04C11DB7, initial value and final
// XOR 0xFFFFFFFF.
std::uint32_t crc32Ieee(Bytes bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Least significant byte first: 0x1234 with width 2 gives 34 12.
QByteArray lowFirst(std::uint32_t value, int width) {
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// Most significant byte first: 0x1234 with width 2 gives 12 34.
QByteArray highFirst(std::uint32_t value, int width) {
    QByteArray bytes;
    for (int i = width - 1; i >= 0; --i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// The order here is the order checksumTable hands to menus.
constexpr ChecksumEntry kChecksums[] = {
    {"sum8", Checksum::Sum8},
    {"xor8", Checksum::Xor8},
    {"crc16modbus", Checksum::Crc16Modbus},
    {"crc16ccitt", Checksum::Crc16Ccitt},
    {"crc32", Checksum::Crc32},
};

constexpr LineEndEntry kLineEnds[] = {
    {"cr", LineEnd::Cr, "\r"},
    {"lf", LineEnd::Lf, "\n"},
    {"crlf", LineEnd::CrLf, "\r\n"},
};

} // namespace

std::span<const ChecksumEntry> checksumTable() {
    return kChecksums;
}

std::span<const LineEndEntry> lineEndTable() {
    return kLineEnds;
}

std::optional<Checksum> checksumNamed(const QString& name) {
    // An empty name is None rather than unknown, which makes it round-trip with checksumName(None)
    // returning an empty string.
    if (name.isEmpty()) return Checksum::None;
    for (const ChecksumEntry& entry : kChecksums)
        if (name == QLatin1String(entry.name)) return entry.checksum;
    return std::nullopt;
}

std::optional<LineEnd> lineEndNamed(const QString& name) {
    if (name.isEmpty()) return LineEnd::None;
    for (const LineEndEntry& entry : kLineEnds)
        if (name == QLatin1String(entry.name)) return entry.lineEnd;
    return std::nullopt;
}

QString checksumName(Checksum checksum) {
    for (const ChecksumEntry& entry : kChecksums)
        if (entry.checksum == checksum) return QString::fromLatin1(entry.name);
    return {};
}

QString lineEndName(LineEnd lineEnd) {
    for (const LineEndEntry& entry : kLineEnds)
        if (entry.lineEnd == lineEnd) return QString::fromLatin1(entry.name);
    return {};
}

QByteArray checksumBytes(Checksum checksum, const QByteArray& frame, qsizetype from) {
    // from is clamped to [0, size]: from 5 on a 3-byte frame gives start 3 and an empty range, so
    // sum8 yields 0x00 and the CRCs yield their initial-value results.
    const qsizetype start = std::clamp<qsizetype>(from, 0, frame.size());
    const Bytes covered(reinterpret_cast<const std::uint8_t*>(frame.constData()) + start,
                        static_cast<std::size_t>(frame.size() - start));
    switch (checksum) {
    case Checksum::None:
        return {};
    case Checksum::Sum8:
        return lowFirst(sum8(covered), 1);
    case Checksum::Xor8:
        return lowFirst(xor8(covered), 1);
    case Checksum::Crc16Modbus:
        return lowFirst(crc16Modbus(covered), 2);
    case Checksum::Crc16Ccitt:
        // CCITT-FALSE goes high byte first; the other multi-byte checksums go low byte first.
        return highFirst(crc16Ccitt(covered), 2);
    case Checksum::Crc32:
        return lowFirst(crc32Ieee(covered), 4);
    }
    // Reached only for an enum value outside the listed cases.
    return {};
}

QByteArray withChecksum(Checksum checksum, const QByteArray& frame, qsizetype from) {
    return frame + checksumBytes(checksum, frame, from);
}

QByteArray lineEndBytes(LineEnd lineEnd) {
    for (const LineEndEntry& entry : kLineEnds)
        if (entry.lineEnd == lineEnd) return QByteArray(entry.bytes);
    return {};
}

} // namespace sending
