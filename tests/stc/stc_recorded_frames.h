#pragma once
// The status frame a real STC89C52RC (boot loader 4.3C) sent in answer to the 0x7F stream,
// recorded at 2400 baud: no 46 B9 in front, 59 bytes, length 0x3B counted from the 0x68.

#include <QByteArray>

namespace stc_recorded {

inline QByteArray stc89c52rcStatusFrame() {
    return QByteArray::fromHex("68003B0025E625E625E625E625E625E625E225E64343FCF00282") +
           QByteArray(31, '\0') + QByteArray::fromHex("ED16");
}

inline const QByteArray kFrameStart = QByteArray::fromHex("46B9");

} // namespace stc_recorded
