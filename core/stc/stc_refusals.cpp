/*
 * Builds the refusal texts the STC download shows, in Chinese, before anything is erased. Each
 * check returns empty text when there is nothing to refuse. trimSpan reads the series profile for
 * the frequencies the oscillator can be trimmed to, and clockRefusal checks against them.
 * eepromRefusal compares an EEPROM image's size with the model's room.
 */
#include "stc_refusals.h"

#include <cmath>

namespace stc {

std::optional<ClockSpan> trimSpan(devices::StcSeries series) {
    const devices::StcSeriesProfile& profile = devices::stcSeriesProfile(series);
    if (profile.trimming == devices::StcTrimming::None) return std::nullopt;
    return ClockSpan{profile.lowestTrimHz, profile.highestTrimHz};
}

QString rateRefusal(std::uint32_t baud, const Divisor& divisor) {
    // For a rate beyond the chip (n is 0) the error stands as "—" with no percent sign. Otherwise
    // the percent is appended to rateErrorText's figure.
    const QString error = divisor.n == 0 ? QStringLiteral("—") : rateErrorText(divisor) + "%";
    return QStringLiteral("传输波特率 %1 误差过大（芯片实际为 %2，误差 %3，超过 3%）！")
        .arg(baud)
        .arg(chipRateText(divisor), error);
}

QString megahertzText(double hz) {
    return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 3);
}

QString clockRefusal(const devices::StcModel& model, std::optional<double> hz) {
    const auto span = trimSpan(model.series);
    // With no frequency asked, or a series that is not trimmed, there is nothing to judge here.
    if (!hz || !span) return {};
    // Both ends are inclusive, so a frequency equal to the span's lowest or highest passes.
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
    // An empty image is never refused, even on a model without EEPROM.
    if (eepromBytes == 0) return {};
    if (model.eepromBytes == 0)
        return QStringLiteral("%1 没有独立的 EEPROM，不能写入 EEPROM 映像 ！")
            .arg(QString::fromLatin1(model.name));
    // An image exactly the model's size fits.
    if (std::uint64_t(eepromBytes) <= model.eepromBytes) return {};
    return QStringLiteral("EEPROM 映像太大 (%1 Byte)，超出 %2 的 EEPROM 容量 (%3 Byte) ！")
        .arg(eepromBytes)
        .arg(QString::fromLatin1(model.name))
        .arg(model.eepromBytes);
}

QString modelMismatchText(const QString& chosen, const QString& answered) {
    return QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2").arg(chosen, answered);
}

} // namespace stc
