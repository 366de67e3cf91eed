#pragma once
// The LPC part identification table: the part ID the chip reports (as decimal text) picks
// the flash layout, the last sector to prepare and erase, and how much flash the user code
// may occupy.
//
// The first rows are the LPC2000 ARM7 parts the download has always served; their sectors
// come from the two 4 KB-block maps (map A, map B) and every chip outside the table is
// taken as a map A part. The rows after them carry a layout of their own: the IDs their
// chips answer, the sectors, the RAM a write goes through, the copy sizes, how the data
// travels and where the vector checksum lies.

#include <QByteArrayView>
#include <cstdint>
#include <span>

namespace devices {

// How the data of a write to RAM (W) and of a read (R) travels.
enum class LpcDataForm {
    UuLines,   // UU-encoded lines, a decimal checksum line after every 20 and after the last
    RawEchoed, // the bytes themselves, exactly as many as asked; echoed only while echo is on
};

// `count` sectors of `bytes` each, in flash order.
struct LpcSectorRun {
    std::uint16_t count;
    std::uint32_t bytes;
};

// The copy sizes the ARM7 and the LPC17xx/13xx/11xx loaders take.
inline constexpr std::uint32_t kLpcCopySizes4K[] = {256, 512, 1024, 4096};

struct LpcPart {
    const char* idText = "";       // decimal part ID as the chip sends it; "" for the others
    bool mapB = false;             // false: map A (8 KB / 64 KB / 8 KB sectors)
    const char* lastSector = "16"; // last sector to prepare and erase, decimal
    std::uint32_t flashSize = 0;   // bytes the user code may occupy; 0: only the download limit
    // The rows with a layout of their own; empty `sectors` means one of the classic maps.
    const char* name = nullptr;              // chip name, as the window lists it
    std::span<const std::uint32_t> ids{};    // every part ID a chip of this row answers
    std::span<const LpcSectorRun> sectors{}; // the whole flash, sector 0 first
    std::uint32_t writeRam = 0x40000200;     // where a write to RAM goes, above the loader's RAM
    std::span<const std::uint32_t> copySizes = kLpcCopySizes4K; // ascending
    std::uint32_t copyAlign = 256; // a copy's flash address is a multiple of this
    LpcDataForm dataForm = LpcDataForm::UuLines;
    std::uint32_t checksumWord = 0x14; // offset of the vector checksum word
    std::uint32_t bootRomShadow = 64;  // flash bytes that read as the boot ROM during ISP
    std::uint32_t maxBaud = 57600;     // the fastest line rate its loader is driven at

    bool ownLayout() const { return !sectors.empty(); }
    std::uint32_t sectorCount() const;
    // The sector holding flash offset `address`; -1 past the flash.
    int sectorAt(std::uint32_t address) const;
    // The most one copy moves.
    std::uint32_t largestCopy() const { return copySizes.back(); }
    // The smallest copy size that takes `bytes`; 0 when none does.
    std::uint32_t copySizeFor(std::uint32_t bytes) const;
    bool answersTo(std::uint32_t id) const;
};

// The classic rows with a part ID, in table order.
std::span<const LpcPart> lpcPartsById();
// The rows with a layout of their own, in the window's order.
std::span<const LpcPart> lpcOwnLayoutParts();
// The row of every part not in the table (LPC2214, LPC2292 among them).
const LpcPart& lpcOtherPart();
// The row the ID text stands for: a classic row by its text, a row of its own layout by
// the number; an unknown text gives lpcOtherPart().
const LpcPart& lpcPartById(QByteArrayView idText);

} // namespace devices
