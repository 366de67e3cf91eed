/*
 * Builds the two block-to-sector tables at compile time and copies the one a part selects into a
 * download's sector map. lookupLpcPart only forwards to the device table.
 */
#include "sector_map.h"

#include <algorithm>

namespace {

constexpr std::array<std::uint8_t, 62> makeMapA() {
    std::array<std::uint8_t, 62> m{};
    // Example: block 16 gives sector 7. Block 17, the first block of the 64 KB region, gives 8 + 0
    // / 16 = 8, block 33 gives 9, block 49 gives 10 and block 62 gives 16.
    for (int block = 1; block <= 62; ++block) {
        std::uint8_t sector;
        if (block <= 16)
            sector = static_cast<std::uint8_t>((block - 1) / 2); // 8 KB sectors 0..7
        else if (block <= 48)
            sector = static_cast<std::uint8_t>(8 + (block - 17) / 16); // 64 KB sectors 8, 9
        else
            sector = static_cast<std::uint8_t>(10 + (block - 49) / 2); // 8 KB sectors 10..16
        m[static_cast<std::size_t>(block - 1)] = sector;
    }
    return m;
}

constexpr std::array<std::uint8_t, 125> makeMapB() {
    std::array<std::uint8_t, 125> m{};
    // Example: block 9 gives sector 8, and block 16 is still 8. Block 17 gives 9, block 120 gives
    // 8 + 111 / 8 = 21, and block 121 gives 22.
    for (int block = 1; block <= 125; ++block) {
        std::uint8_t sector;
        if (block <= 8)
            sector = static_cast<std::uint8_t>(block - 1); // 4 KB sectors 0..7
        else if (block <= 120)
            sector = static_cast<std::uint8_t>(8 + (block - 9) / 8); // 32 KB sectors 8..21
        else
            sector = static_cast<std::uint8_t>(22 + (block - 121)); // 4 KB sectors 22..26
        m[static_cast<std::size_t>(block - 1)] = sector;
    }
    return m;
}

} // namespace

const std::array<std::uint8_t, 62> kLpcSectorMapA = makeMapA();
const std::array<std::uint8_t, 125> kLpcSectorMapB = makeMapB();

const LpcPartInfo& lookupLpcPart(const QByteArray& idText) {
    return devices::lpcPartById(idText);
}

// Copying starts at index 1 because entry 0 is not used. Map B's 125 entries reach index 125 of
// the 130.
void applySectorMap(LpcSectorMap& map, const LpcPartInfo& part) {
    if (part.mapB)
        std::copy(kLpcSectorMapB.begin(), kLpcSectorMapB.end(), map.begin() + 1);
    else
        std::copy(kLpcSectorMapA.begin(), kLpcSectorMapA.end(), map.begin() + 1);
}
