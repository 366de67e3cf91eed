#pragma once
// One data line of the LPC2000 write-to-RAM and read transfers: a length character, the bytes in
// groups of four 6-bit characters (zero written as a backquote), then CR LF.

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <vector>

struct UULine {
    QByteArray text;        // ready to send, ends with CR LF
    std::uint32_t checksum; // sum of the raw bytes the line carries
};

// 0 becomes '`', any other 6-bit value v the character v + 32.
char UUChar(unsigned value);

// Encodes 0 to 45 bytes.
UULine UUEncodeLine(const std::uint8_t* data, std::size_t count);

// Decodes one line as the boot loader sends it (without CR LF) and appends its bytes to
// `out`. False, with `out` left as it was, when the line is not a whole data line.
bool UUDecodeLine(QByteArrayView line, std::vector<std::uint8_t>& out);
