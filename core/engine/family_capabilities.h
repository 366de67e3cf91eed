#pragma once
// What each chip family or series can do through its boot loader: the one place the
// command line's checks, its help, and the window's checks read these rules from.

#include "device_table.h"

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

namespace core {

enum class Series { Stm32, Lpc2000, Stc89, Stc12, Stc15, Stc8 };

struct FamilyCapabilities {
    Series series;
    const char* name;          // as texts name the series: "STM32", "STC15", ...
    bool canVerify;            // reads its flash back, so a download can be compared
    bool canReadOut;           // reads its flash out to a file
    bool canEraseOnly;         // erases without writing
    bool hasGo;                // starts the program through the boot loader
    bool trimsClock;           // its internal RC oscillator is trimmed by the host
    bool hasEeprom;            // takes an EEPROM image beside the program
    bool hasClockMode;         // the 6T/12T clock mode is chosen at download
    bool pausesPerLine;        // a pause after each data line (the wait factor)
    bool placesBinary;         // a binary file may begin at a chosen flash address
    bool liftsProtection;      // read-out protection can be lifted (erasing the chip)
    std::uint32_t fastestBaud; // the fastest line rate its loader is driven at; 0: no limit
    std::uint32_t slowestBaud; // the window raises a slower rate to this; 0: no limit
};

// Every row, in the order texts list families.
std::span<const FamilyCapabilities> familyCapabilities();
const FamilyCapabilities& capabilitiesOf(Series series);

// The series `device` may turn out to be: its own, or every STC series for the "stc" word.
std::vector<const FamilyCapabilities*> possibleSeries(const devices::Device* device);

// Whether some series `device` may be can do what `capability` says.
bool anySeriesCan(const devices::Device* device, bool FamilyCapabilities::*capability);

// The names of the rows that can, in table order, joined by ", ": "STM32, LPC2000".
QString seriesThatCan(bool FamilyCapabilities::*capability);

// The fastest rate for `device`: its own part's limit where the part table gives one (the
// Cortex-M LPC parts), else its family's; 0: no limit.
std::uint32_t fastestBaudFor(const devices::Device* device);

} // namespace core
