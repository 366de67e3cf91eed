#pragma once
// The STM32 parts --list-devices shows after the devices: the chips "--device stm32" can
// identify and program, with their product ID, flash and page or sector layout.

#include <QString>

namespace cli {

// One line per part (one JSON object per line with `json`).
QString stm32PartListing(bool json);

} // namespace cli
