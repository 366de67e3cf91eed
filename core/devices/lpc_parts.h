#pragma once
// The LPC2000 part identification table: the part ID the chip reports (as decimal text)
// picks the flash sector map, the last sector to prepare and erase, and how much flash the
// user code may occupy.

#include <QByteArrayView>
#include <cstdint>
#include <span>

namespace devices {

struct LpcPart {
    const char* idText;      // decimal part ID as the chip sends it; empty for the other parts
    bool mapB;               // false: map A (8 KB / 64 KB / 8 KB sectors)
    const char* lastSector;  // last sector to prepare and erase, decimal
    std::uint32_t flashSize; // bytes the user code may occupy; 0: only the download limit
};

// The rows with a part ID, in table order.
std::span<const LpcPart> lpcPartsById();
// The row of every part not in the table (LPC2214, LPC2292 among them).
const LpcPart& lpcOtherPart();
// The row the ID text stands for, compared as text; an unknown text gives lpcOtherPart().
const LpcPart& lpcPartById(QByteArrayView idText);

} // namespace devices
