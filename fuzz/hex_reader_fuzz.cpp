// The Intel HEX reader on arbitrary bytes: it must neither crash nor break its promises,
// whatever the file holds and whichever family's placement reads it. The first bytes choose
// the placement; the rest is the file.

#include "hex_reader.h"

#include <cstddef>
#include <cstdint>

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    hex::HexPlacement placement;
    const std::uint8_t choice = data[0];
    placement.pastLimit = (choice & 1) ? hex::PastLimit::Clip : hex::PastLimit::Refuse;
    placement.lowAddressesFromZero = (choice & 2) != 0;
    placement.emptyRecordsLengthen = (choice & 4) != 0;
    placement.gapFill = (choice & 8) ? 0x00 : 0xFF;
    // The bases the families use: 0, the STM32 flash, and one from the input.
    switch ((choice >> 4) & 3) {
    case 0:
        placement.baseAddress = 0;
        break;
    case 1:
        placement.baseAddress = 0x08000000;
        break;
    default:
        placement.baseAddress = std::uint32_t(data[1]) << 16;
        break;
    }
    // Limits up to 1 MB keep the images small enough to fuzz quickly.
    placement.limit = (std::uint64_t(data[2]) << 12) | data[3];

    const QByteArrayView text(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    const hex::HexImage image = hex::readHex(text, placement);

    // A damaged file gives no image; the image never reaches past the limit; clipping never
    // marks data as past it.
    if (!image.damage.ok()) require(image.bytes.empty());
    require(image.bytes.size() <= placement.limit);
    if (placement.pastLimit == hex::PastLimit::Clip) require(!image.pastLimit);
    return 0;
}
