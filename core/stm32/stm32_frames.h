#pragma once
// The STM32 USART boot loader: command codes, the frames the download sends, and how long
// each answer is. No line and no state here: Stm32Engine uses them; the part table
// (stm32_parts.h) tells each part's flash.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stm32 {

inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kNack = 0x1F;
inline constexpr std::uint8_t kSync = 0x7F;
inline constexpr std::uint8_t kCmdGet = 0x00;
inline constexpr std::uint8_t kCmdGetId = 0x02;
inline constexpr std::uint8_t kCmdGo = 0x21;
inline constexpr std::uint8_t kCmdReadMemory = 0x11;
inline constexpr std::uint8_t kCmdWriteMemory = 0x31;
inline constexpr std::uint8_t kCmdErase = 0x43;
inline constexpr std::uint8_t kCmdExtendedErase = 0x44;
inline constexpr std::uint8_t kCmdReadoutUnprotect = 0x92;
inline constexpr std::uint32_t kFlashSizeAddress = 0x1FFFF7E0;
inline constexpr std::uint32_t kFlashStart = 0x08000000;
inline constexpr int kBufferSize = 264;       // longest answer taken at once
inline constexpr int kBlockSize = 256;        // largest Write Memory block
inline constexpr int kMaxPagesPerErase = 256; // one count byte: 1 to 256 pages
// Page or sector numbers sent in one Extended Erase frame: two bytes each, so the frame
// (count, numbers, checksum) stays within the 256-byte buffer a Write Memory block fills.
inline constexpr int kMaxUnitsPerExtendedErase = 126;
inline constexpr int kPageEraseMaxMs = 40;     // longest page erase of the F10x flash
inline constexpr std::uint8_t kQuietTicks = 6; // one-second ticks allowed after progress

using Frame = std::vector<std::uint8_t>;

// Command code and its complement.
Frame commandFrame(std::uint8_t command);
// Four address bytes, most significant first, then their exclusive-or.
Frame addressFrame(std::uint32_t address);
// Read count − 1 and its complement.
Frame readLengthFrame(std::uint8_t count);
// Erase of `count` (1 to 256) pages from `firstPage`: count − 1, the page numbers, checksum.
Frame erasePagesFrame(std::uint32_t firstPage, std::uint32_t count);
// Erase of the whole flash.
Frame globalEraseFrame();
// Extended Erase of the pages or sectors `units` (1 to 65520 of them): their count − 1 in two
// bytes, each number in two bytes, most significant first, then the XOR of all of them.
Frame extendedEraseFrame(const std::vector<std::uint16_t>& units);
// Extended Erase of the whole flash (the special number 0xFFFF).
Frame extendedGlobalEraseFrame();
// Write data: N − 1, N bytes, checksum. A length that is not a multiple of `granularity`
// (4: whole words; 8: the double words of parts with ECC; 32: flash words) is padded with
// 0xFF: the boot loader writes flash in whole units only, and 0xFF leaves flash bits as
// erased on the parts that erase to 0xFF and programs a plain value on those that erase to 0.
Frame writeDataFrame(const std::uint8_t* data, std::size_t count, std::size_t granularity = 4);

// Flash page size of the part that answered Get ID (its first page or sector; 1 KB when the
// ID is unknown).
std::uint32_t pageSizeForProductId(std::uint16_t productId);
// Pages that cover `imageSize` bytes from the start of flash.
std::uint32_t pagesFor(std::size_t imageSize, std::uint32_t pageSize);

// The download's steps, in the order of a complete download; each waits for one answer.
enum class Step : std::uint32_t {
    Sync = 1,         // answer to 0x7F
    Get,              // version and commands
    GetId,            // product ID
    ReadCommand,      // Read Memory of the flash-size word: the command
    ReadAddress,      // ... its address
    FlashSize,        // ... the two bytes
    EraseCommand,     // Erase Memory
    Erased,           // the page list was erased, or the last block written
    WriteCommand,     // Write Memory
    WriteAddress,     // ... its address
    LastBlock,        // the data of the last block
    VerifyCommand,    // Read Memory of a written block: the command
    VerifyAddress,    // ... its address
    VerifyData,       // ... the bytes
    UnprotectCommand, // Readout Unprotect: the command taken
    Unprotected,      // ... the whole flash erased and the protection lifted
    GoCommand,        // Go: the command taken
    GoAddress,        // ... the program starts at the address
    UidCommand,       // Read Memory of the unique device ID: the command
    UidAddress,       // ... its address
    UidData,          // ... the twelve bytes
};

// Answer bytes that must be waiting before `step` judges what has arrived, given the
// `count` bytes waiting now. Answers with a length byte (Get, Get ID) wait for all of it;
// a read-back waits for its ACK and `readCount` bytes; an answer that does not begin with
// ACK is judged at once.
int answerLength(Step step, const std::uint8_t* bytes, int count, int readCount = 0);

} // namespace stm32
