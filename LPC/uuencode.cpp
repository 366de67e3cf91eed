/*
 * Encodes one block of bytes as a uuencoded line: a length character, four characters for each
 * group of three bytes, then CR LF. It also returns the plain byte sum as the checksum.
 */
#include "uuencode.h"

char UUChar(unsigned value) {
    value &= 63u;
    // Zero maps to a backtick instead of a space; for example, 1 becomes '!'.
    return value == 0 ? '`' : static_cast<char>(value + 32u);
}

UULine UUEncodeLine(const std::uint8_t* data, std::size_t count) {
    UULine line{QByteArray(), 0};
    line.text.reserve(static_cast<qsizetype>(1 + (count + 2) / 3 * 4 + 2));
    line.text.append(static_cast<char>(32 + count));
    for (std::size_t i = 0; i < count; ++i)
        line.checksum += data[i];
    for (std::size_t i = 0; i < count; i += 3) {
        const unsigned b0 = data[i];
        // Missing bytes in the last group are taken as zero, so the text always has four
        // characters per started group.
        const unsigned b1 = i + 1 < count ? data[i + 1] : 0u;
        const unsigned b2 = i + 2 < count ? data[i + 2] : 0u;
        line.text.append(UUChar(b0 >> 2));
        line.text.append(UUChar(((b0 & 3u) << 4) + (b1 >> 4)));
        line.text.append(UUChar(((b1 & 15u) << 2) + (b2 >> 6)));
        line.text.append(UUChar(b2 & 63u));
    }
    line.text.append("\r\n");
    return line;
}
