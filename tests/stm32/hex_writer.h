/*
 * The record builder lays out count, 16-bit address, type and data, then appends a checksum. The
 * other builders are written on top of it: extendedLinear and endOfFile are fixed record types,
 * and dataRecords cuts a byte vector into type 0 records behind the type 4 records they need. The
 * pattern function supplies repeatable byte contents to put into those records. No builder keeps
 * any state between calls, so the same arguments always give the same text.
 */
#pragma once
// Builds Intel HEX text for the tests: records with correct checksums, upper or lower case.

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace hexfile {

inline QByteArray record(std::uint8_t type, std::uint16_t address,
                         const std::vector<std::uint8_t>& data, bool lowerCase = false) {
    // The record starts with the byte count, then the address high byte first, then the type; the
    // count is taken from the data size.
    std::vector<std::uint8_t> bytes{std::uint8_t(data.size()), std::uint8_t(address >> 8),
                                    std::uint8_t(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum is the two's complement of the byte sum modulo 256, so all bytes of a record
    // add to zero. For the end record, the bytes 00 00 00 01 sum to 1 and give FF, which is the
    // well-known ":00000001FF".
    std::uint8_t sum = 0;
    for (auto b : bytes)
        sum = std::uint8_t(sum + b);
    bytes.push_back(std::uint8_t(0x100 - sum));
    QByteArray text = ":";
    for (auto b : bytes)
        text += QByteArray::number(b, 16).rightJustified(2, '0');
    return (lowerCase ? text.toLower() : text.toUpper()) + "\r\n";
}

inline QByteArray extendedLinear(std::uint16_t upper) {
    // The upper 16 address bits go high byte first. For example, 0x0800 makes later 16-bit
    // addresses count from 0x08000000.
    return record(0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)});
}

inline QByteArray endOfFile() {
    return record(0x01, 0, {});
}

// Data records of `chunk` bytes covering `data` from `offset` (16-bit addresses; a new
// extended linear record whenever the upper half changes, when `upperBase` is given).
inline QByteArray dataRecords(const std::vector<std::uint8_t>& data, std::uint32_t address,
                              int chunk = 16, bool lowerCase = false, bool linear = true) {
    QByteArray text;
    // Starting at -1 matches no real upper half, so the first data record is always preceded by an
    // extended linear record when linear is set.
    std::int64_t upper = -1;
    for (std::size_t i = 0; i < data.size(); i += std::size_t(chunk)) {
        const std::uint32_t a = address + std::uint32_t(i);
        // A new type 4 record is emitted only when the upper half changes. For example, 300 KB
        // from 0x08000000 emits 0x0800, 0x0801 … 0x0804, one per 64 KB.
        if (linear && std::int64_t(a >> 16) != upper) {
            upper = a >> 16;
            text += extendedLinear(std::uint16_t(upper));
        }
        // The last record takes whatever is left. For example, 13 bytes in chunks of 10 give
        // records of 10 and 3 bytes.
        const std::size_t n = std::min<std::size_t>(std::size_t(chunk), data.size() - i);
        text += record(0x00, std::uint16_t(a),
                       std::vector<std::uint8_t>(data.begin() + std::ptrdiff_t(i),
                                                 data.begin() + std::ptrdiff_t(i + n)),
                       lowerCase);
    }
    return text;
}

inline std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 7) {
    std::vector<std::uint8_t> v(size);
    // The seed only sets the start of a linear congruential sequence, so the same size and seed
    // always give the same bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Each byte is taken from bits 16 to 23 of the state, not from its low bits.
        b = std::uint8_t(x >> 16);
    }
    return v;
}

} // namespace hexfile
