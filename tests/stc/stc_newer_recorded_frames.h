#pragma once
// What a real STC89C52 with the newer boot loader 7.2.5C sent, recorded at 2400 baud: its
// status frame (46 B9 in front, length 0x0029 counted from the 0x68, two-byte checksum
// 0x0DA0), clock count 0x017F, option byte FD, model F051. Source: the annotated capture
// of a real session in stcgal's doc/reverse-engineering/stc89a-c52rc.txt.

#include <QByteArray>

namespace stc_recorded {

inline QByteArray stc89c52NewerStatusFrame() {
    return QByteArray::fromHex("46B9680029"
                               "50FD841E114D058E96277C0447017F408172"
                               "4300F051058000FFFFFFFF382020021960"
                               "0DA016");
}

// The rate the chip counted the host's 0x7F bytes at.
inline constexpr unsigned kNewerStatusRecordedAtBaud = 2400;

} // namespace stc_recorded
