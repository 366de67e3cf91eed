#pragma once
// Byte helpers the simulated STC loaders share: the frames of the 46 B9 loaders (newer
// STC89, STC12, STC15, STC8), their checksum, and the clock the pacing runs on.

#include <QByteArray>
#include <chrono>
#include <cstdint>

namespace stcsim {

inline std::uint8_t u8(char c) {
    return static_cast<std::uint8_t>(c);
}

inline std::int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

inline unsigned sumOf(const QByteArray& bytes) {
    unsigned sum = 0;
    for (char b : bytes)
        sum += u8(b);
    return sum;
}

// A chip's frame around `payload`: 46 B9, 68, the length counted from 68 to the final 16
// (payload + 6), the payload, the two-byte sum of 68 .. the payload's last byte, 16.
inline QByteArray chipFrame(const QByteArray& payload) {
    QByteArray counted;
    const int length = int(payload.size()) + 6;
    counted.append(char(0x68)).append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    counted.append(payload);
    const unsigned sum = sumOf(counted) & 0xFFFF;
    counted.append(char(sum >> 8)).append(char(sum & 0xFF)).append(char(0x16));
    return QByteArray::fromHex("46B9") + counted;
}

// Whether a whole host frame (from its 46 B9) is sound: 6A, the final 16, and its two-byte
// sum right.
inline bool hostFrameSound(const QByteArray& f) {
    const qsizetype n = f.size();
    return n >= 9 && u8(f[2]) == 0x6A && u8(f[n - 1]) == 0x16 &&
           (sumOf(f.mid(2, n - 5)) & 0xFFFF) == ((unsigned(u8(f[n - 3])) << 8) | u8(f[n - 2]));
}

} // namespace stcsim
