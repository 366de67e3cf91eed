#include "stc_modern_refusals.h"

#include <cmath>

namespace stc89 {

std::optional<ClockSpan> trimSpan(devices::StcSeries series) {
    switch (series) {
    case devices::StcSeries::Stc15:
        // The STC15W4K56S4 spans about 4 to 35 MHz over its ranges (the trim rounds in
        // stcgal's doc/reverse-engineering/stc15w4k56s4.txt); below 5 MHz the lowest range
        // runs out on slow chips.
        return ClockSpan{5e6, 35e6};
    case devices::StcSeries::Stc8:
        // The RC runs at about 16 to 31 MHz; a divider of up to 5 reaches below.
        return ClockSpan{5e6, 30e6};
    case devices::StcSeries::Stc8dg:
        // Only the STC8G/STC8H handshake that trims below 27.36 MHz is served: above it
        // another round set is needed, and the 33 MHz band of the STC8G was found not to
        // trim (stcgal/protocols.py, Stc8gProtocol; users of area-8051/stcgal-patched).
        // The 20 MHz band (about 14.7 MHz up, STC8G data sheet, internal IRC) with a
        // divider of up to 5 reaches below.
        return ClockSpan{5e6, 27.36e6};
    case devices::StcSeries::Stc12:
        return std::nullopt;
    }
    return std::nullopt;
}

QString rateRefusal(std::uint32_t baud, const stc::modern::Divisor& divisor) {
    const QString chipRate =
        divisor.n == 0 ? QStringLiteral("—") : QString::number(std::lround(divisor.chipBaud));
    const QString error =
        divisor.n == 0 ? QStringLiteral("—") : QString::number(divisor.error * 100.0, 'f', 1) + "%";
    return QStringLiteral("传输波特率 %1 误差过大（芯片实际为 %2，误差 %3，超过 3%）！")
        .arg(baud)
        .arg(chipRate, error);
}

QString megahertzText(double hz) {
    return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 3);
}

QString clockRefusal(const devices::StcModel& model, std::optional<double> hz) {
    const auto span = trimSpan(model.series);
    if (!hz || !span) return {};
    if (*hz >= span->lowestHz && *hz <= span->highestHz) return {};
    return QStringLiteral("IRC 频率 %1 超出 %2 的调频范围（%3 ~ %4）！")
        .arg(megahertzText(*hz), QString::fromLatin1(model.name),
             QString::number(span->lowestHz / 1e6), megahertzText(span->highestHz));
}

QString neverTrimmedText(const devices::StcModel& model) {
    return QStringLiteral("%1 从未调过频率，请给出 IRC 频率 (MHz) ！")
        .arg(QString::fromLatin1(model.name));
}

QString eepromRefusal(const devices::StcModel& model, qsizetype eepromBytes) {
    if (eepromBytes == 0) return {};
    if (model.eepromBytes == 0)
        return QStringLiteral("%1 没有独立的 EEPROM，不能写入 EEPROM 映像 ！")
            .arg(QString::fromLatin1(model.name));
    if (std::uint64_t(eepromBytes) <= model.eepromBytes) return {};
    return QStringLiteral("EEPROM 映像太大 (%1 Byte)，超出 %2 的 EEPROM 容量 (%3 Byte) ！")
        .arg(eepromBytes)
        .arg(QString::fromLatin1(model.name))
        .arg(model.eepromBytes);
}

QString modelMismatchText(const QString& chosen, const QString& answered) {
    return QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2").arg(chosen, answered);
}

} // namespace stc89
