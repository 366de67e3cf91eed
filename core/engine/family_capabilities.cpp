#include "family_capabilities.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace core {

namespace {

// STM32: AN3155 (USART protocol used in the STM32 bootloader) has Read Memory, Erase, Go and
// Readout Unprotect; the window starts it at 19200 baud or more. LPC2000: UM10120 (LPC213x
// user manual), chapter "Flash memory system and programming", has Read Memory, Erase and
// Go; the ARM7 loaders are driven at 57600 at most, the Cortex-M parts by their own part
// row. The STC boot loaders have no read command and no Go; the STC12 and later take an
// EEPROM image, the STC15 and STC8 have the host trim their RC oscillator.
constexpr std::array kRows = {
    //                   name      verify read  erase go     trim   eeprom 6T/12T wait   start
    //                   unprot fastest  slowest
    FamilyCapabilities{Series::Stm32, "STM32", true, true, true, true, false, false, false, false,
                       true, true, 0, 19200},
    FamilyCapabilities{Series::Lpc2000, "LPC2000", true, true, true, true, false, false, false,
                       true, false, false, 57600, 0},
    FamilyCapabilities{Series::Stc89, "STC89", false, false, false, false, false, false, true,
                       false, false, false, 0, 0},
    FamilyCapabilities{Series::Stc12, "STC12", false, false, false, false, false, true, false,
                       false, false, false, 0, 0},
    FamilyCapabilities{Series::Stc15, "STC15", false, false, false, false, true, true, false, false,
                       false, false, 0, 0},
    FamilyCapabilities{Series::Stc8, "STC8", false, false, false, false, true, true, false, false,
                       false, false, 0, 0},
};

Series seriesOfStcModel(devices::StcSeries series) {
    switch (series) {
    case devices::StcSeries::Stc12:
        return Series::Stc12;
    case devices::StcSeries::Stc15:
        return Series::Stc15;
    case devices::StcSeries::Stc8:
    case devices::StcSeries::Stc8dg: // the STC8's session, with other trimming ranges
        return Series::Stc8;
    }
    return Series::Stc8;
}

} // namespace

std::span<const FamilyCapabilities> familyCapabilities() {
    return kRows;
}

const FamilyCapabilities& capabilitiesOf(Series series) {
    return *std::find_if(kRows.begin(), kRows.end(),
                         [series](const FamilyCapabilities& row) { return row.series == series; });
}

std::vector<const FamilyCapabilities*> possibleSeries(const devices::Device* device) {
    if (!device) return {};
    switch (device->family) {
    case devices::Family::Stm32:
        return {&capabilitiesOf(Series::Stm32)};
    case devices::Family::Lpc2000:
        return {&capabilitiesOf(Series::Lpc2000)};
    case devices::Family::Stc89:
        if (device->stcModel) return {&capabilitiesOf(seriesOfStcModel(device->stcModel->series))};
        if (devices::isAnyStc(device))
            return {&capabilitiesOf(Series::Stc89), &capabilitiesOf(Series::Stc12),
                    &capabilitiesOf(Series::Stc15), &capabilitiesOf(Series::Stc8)};
        return {&capabilitiesOf(Series::Stc89)};
    }
    return {};
}

bool anySeriesCan(const devices::Device* device, bool FamilyCapabilities::*capability) {
    const auto rows = possibleSeries(device);
    return std::any_of(rows.begin(), rows.end(),
                       [capability](const FamilyCapabilities* row) { return row->*capability; });
}

QString seriesThatCan(bool FamilyCapabilities::*capability) {
    QStringList names;
    for (const FamilyCapabilities& row : kRows)
        if (row.*capability) names << QString::fromLatin1(row.name);
    return names.join(QLatin1String(", "));
}

std::uint32_t fastestBaudFor(const devices::Device* device) {
    if (!device) return 0;
    if (device->lpc) return device->lpc->maxBaud;
    // A device that may be several series is held to the limit of none unless all have one.
    std::uint32_t fastest = 0;
    for (const FamilyCapabilities* row : possibleSeries(device)) {
        if (row->fastestBaud == 0) return 0;
        fastest = std::max(fastest, row->fastestBaud);
    }
    return fastest;
}

} // namespace core
