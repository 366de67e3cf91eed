#pragma once
// How the STM32 download writes bytes and addresses in its texts: "0A", "0x08000100".

#include <QString>
#include <cstdint>

namespace stm32 {

inline QString hex2(std::uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

inline QString hex8(std::uint32_t value) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace stm32
