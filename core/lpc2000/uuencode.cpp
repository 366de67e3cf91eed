/*
 * Encodes and decodes single UU lines of at most 45 bytes for the boot loader's transfers. The
 * encoder also sums the raw bytes; the plan builder adds these sums into each group's checksum
 * line.
 */
#include "uuencode.h"

char UUChar(unsigned value) {
    value &= 63u;
    return value == 0 ? '`' : static_cast<char>(value + 32u);
}

UULine UUEncodeLine(const std::uint8_t* data, std::size_t count) {
    UULine line{QByteArray(), 0};
    // Example: 45 bytes take 15 groups, so the line is 1 + 60 + 2 = 63 characters. The length
    // character is 32 + count, which is 'M' for 45; it is written without UUChar, so an empty line
    // starts with a space.
    line.text.reserve(static_cast<qsizetype>(1 + (count + 2) / 3 * 4 + 2));
    line.text.append(static_cast<char>(32 + count));
    for (std::size_t i = 0; i < count; ++i)
        line.checksum += data[i];
    for (std::size_t i = 0; i < count; i += 3) {
        const unsigned b0 = data[i];
        // A short last group is filled with zero bits. The decoder drops the extra bytes by the
        // line's count.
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

namespace {

// The 6-bit value of a line character; -1 for a character no encoder writes.
int uuValue(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Both space and backquote decode to 0, because 96 - 32 = 64 masks to 0.
    if (u < 32 || u > 96) return -1;
    return static_cast<int>((u - 32u) & 63u);
}

} // namespace

bool UUDecodeLine(QByteArrayView line, std::vector<std::uint8_t>& out) {
    if (line.isEmpty()) return false;
    const int count = uuValue(line[0]);
    if (count < 0 || count > 45) return false;
    const qsizetype groups = (count + 2) / 3;
    // The length must match exactly. Example: 10 bytes need (10 + 2) / 3 = 4 groups, so 17
    // characters; any more or fewer reject the line.
    if (line.size() != 1 + 4 * groups) return false;
    // Bytes gather in a local buffer first, so a bad character in a later group leaves out
    // unchanged.
    std::vector<std::uint8_t> bytesOfLine;
    int left = count;
    for (qsizetype g = 0; g < groups; ++g) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = uuValue(line[1 + 4 * g + k]);
            if (v[k] < 0) return false;
        }
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4)),
                                       static_cast<std::uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2)),
                                       static_cast<std::uint8_t>(((v[2] & 3) << 6) | v[3])};
        for (int k = 0; k < 3 && left > 0; ++k, --left)
            bytesOfLine.push_back(bytes[k]);
    }
    out.insert(out.end(), bytesOfLine.begin(), bytesOfLine.end());
    return true;
}
