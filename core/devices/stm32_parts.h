#pragma once
// The STM32 parts with a USART boot loader, keyed by the product ID their Get ID command
// answers: where the flash lies and how large it is, how it is cut into pages or sectors,
// which erase command the loader takes, how many bytes one write must cover, what erased
// flash reads, and which RAM the loader leaves to the host. The download follows the row of
// the chip that answered; the simulated boot loader plays the same rows. Plain C++ with no
// Qt, so the simulator can use it too.

#include <cstdint>
#include <optional>
#include <span>

namespace devices {

// A run of equally sized pages or sectors, in address order.
struct Stm32EraseUnits {
    std::uint32_t bytes;      // size of each
    std::uint16_t count;      // how many
    std::uint16_t eraseTypMs; // data sheet: typical time to erase one
    std::uint16_t eraseMaxMs; // data sheet: longest time to erase one
};

enum class Stm32Layout : std::uint8_t {
    Pages,   // many small pages of one size
    Sectors, // a few sectors of growing sizes
};

inline constexpr std::uint8_t kStm32Erase = 0x43;         // one-byte page numbers
inline constexpr std::uint8_t kStm32ExtendedErase = 0x44; // two-byte page or sector numbers

struct Stm32Part {
    std::uint16_t productId;
    const char* name;   // UTF-8
    const char* series; // "F1", "F4", "L0" ...
    std::uint32_t flashBase;
    std::uint32_t maxFlashKb;      // the largest flash among the parts with this ID
    std::uint32_t sizeWordAddress; // where the part's flash size in KB is read (16 bits)
    Stm32Layout layout;
    std::span<const Stm32EraseUnits> units; // from flashBase, covering maxFlashKb
    std::uint8_t eraseCommand;              // what the loader's Get answer lists
    std::uint8_t protocolVersion;           // what Get answers as the version (0x31 = 3.1)
    std::uint8_t writeGranularity;          // bytes: a write covers whole units of this
    std::uint8_t erasedValue;               // what erased flash reads
    std::uint32_t ramFirstFree;             // first RAM address the loader lets a host use
    std::uint32_t ramEnd;                   // one past the last RAM byte (smallest part)
    double programTypUsPer4Bytes;           // data sheet: typical programming time of 4 bytes
    // A line the download logs under the product ID, in place of the line that names the
    // part with its flash once the size is read; nullptr: the part is named then.
    const char* idLine = nullptr; // UTF-8
};

// A range of addresses [first, end).
struct Stm32Area {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool holds(std::uint32_t address, std::uint32_t length) const {
        return address >= first && address < end && length <= end - address;
    }
};

// What the loader's Read Memory answers besides the flash and the RAM: its system memory and
// the option bytes. A read that does not lie wholly inside one of the areas is refused.
struct Stm32LoaderAreas {
    std::uint16_t productId;
    Stm32Area systemMemory;
    Stm32Area optionBytes; // empty on parts whose loader maps none
};

// Where the part's 96-bit unique device ID lies (the reference manual's "Unique device ID
// register" of its series); none when not known.
std::optional<std::uint32_t> stm32UidAddress(const Stm32Part& part);

// Every part, by series.
std::span<const Stm32Part> stm32Parts();
// The row of `productId`; nullptr when the ID is not in the table.
const Stm32Part* stm32PartById(std::uint16_t productId);
// What an unknown ID is taken for when its loader takes Erase (0x43): the STM32F10x
// assumptions of old (1 KB pages, the flash-size word of the F10x).
const Stm32Part& stm32FallbackPart();

// Bytes from the flash base over which every chip of `part`'s row has the row's page or
// sector numbers: an image reaching past them is written after a whole-flash erase.
std::uint32_t stm32PagedBytes(const Stm32Part& part);
// The areas the loader of `part` reads besides flash and RAM.
Stm32LoaderAreas stm32LoaderAreas(const Stm32Part& part);

// Pages or sectors of `part` that lie wholly inside its first `flashBytes`.
std::uint32_t stm32UnitCount(const Stm32Part& part, std::uint32_t flashBytes);
// Offset from the flash base where page or sector `index` begins; its size; its erase times.
std::uint32_t stm32UnitOffset(const Stm32Part& part, std::uint32_t index);
std::uint32_t stm32UnitBytes(const Stm32Part& part, std::uint32_t index);
std::uint32_t stm32UnitEraseMaxMs(const Stm32Part& part, std::uint32_t index);
std::uint32_t stm32UnitEraseTypMs(const Stm32Part& part, std::uint32_t index);
// The page or sector holding the byte at `offset` from the flash base; the unit count of
// the whole layout when the offset lies past it.
std::uint32_t stm32UnitAt(const Stm32Part& part, std::uint32_t offset);

// The pages or sectors that bytes [offset, offset + length) touch.
struct Stm32UnitRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
Stm32UnitRange stm32UnitsCovering(const Stm32Part& part, std::uint32_t offset,
                                  std::uint32_t length);

} // namespace devices
