#pragma once
// Chips of other makers whose USART boot loader answers Get ID with an ST product ID: the Puya
// PY32F0xx (also sold as Air001) and the GigaDevice GD32F10x/F30x. Each row says how the
// download tells the clone from the ST part with the same ID, where its flash-size word lies
// and how it is coded, and what its loader reads. The choices that no recording of a real
// loader settles yet (version byte, erase command, times) are kept in the rows, each with
// its source, so a recording can correct them in one place.

#include "stm32_parts.h"

#include <span>

namespace devices {

// How a clone is told from the ST part that answers the same product ID.
enum class Stm32CloneTell : std::uint8_t {
    // Read Memory of `probeAddress` is answered by the clone and refused by the ST loader.
    ProbeAnswered,
    // The 32-bit word at the ST part's size-word address holds the SRAM size in KB in its
    // high half on the clone; it reads FF FF there on the ST part.
    SramInSizeWord,
};

// How the flash-size word is coded.
enum class Stm32SizeCode : std::uint8_t {
    KbLow16, // flash KB in the low 16 bits
    Py32,    // bits 2:0 flash / 8 KB - 1, bits 5:4 SRAM / 2 KB - 1
};

struct Stm32Clone {
    const char* deviceName; // what --device takes, lower case
    Stm32Part part;         // its row: the ST product ID it answers, its own name and flash
    Stm32CloneTell tell;
    std::uint32_t probeAddress; // ProbeAnswered: the address read
    Stm32SizeCode sizeCode;
    Stm32LoaderAreas areas;   // what its loader reads besides flash and RAM
    std::uint32_t pagedBytes; // as stm32PagedBytes: 0 when only the whole flash is erased
    std::uint32_t sramKb;     // SRAM of the largest chip, as its size word tells it
};

std::span<const Stm32Clone> stm32Clones();
// The clone whose row `part` is; nullptr for an ST part.
const Stm32Clone* stm32CloneOfPart(const Stm32Part& part);
// The first clone that answers `productId` and is told apart as `tell`; nullptr when none.
const Stm32Clone* stm32CloneAnswering(std::uint16_t productId, Stm32CloneTell tell);
// Whether some clone goes by `deviceName` (lower case).
bool stm32IsCloneName(const char* deviceName);
// Flash KB that `part`'s size word `raw` (read as 32 bits, little-endian) tells.
std::uint32_t stm32FlashKbOfSizeWord(const Stm32Part& part, std::uint32_t raw);

} // namespace devices
