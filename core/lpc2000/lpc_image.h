#pragma once
// The LPC2000 download's image from an Intel HEX file: records are placed at their addresses
// in a flat image that starts at flash address 0 (by the one HEX reader); gaps and padding
// are 0x00.

#include "device_table.h"
#include "hex_reader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The most the download can place: the 125 blocks of 4 KB of the largest part's user flash
// (LPC2138: 512 KB less the boot loader's 12 KB).
constexpr std::size_t kLpcImageLimit = 512000;
// What a part of unknown flash is given: the 62 blocks the 256 KB parts hold.
constexpr std::size_t kLpcClassicImageLimit = 253952;

// The most the download can place for the device chosen: kLpcImageLimit, or the device's
// flash where that is larger (the 512 KB Cortex-M parts, and any LPC part).
std::size_t lpcImageLimitFor(const devices::Device* device);

// Where the LPC2000 download places a HEX file's data: from flash address 0, gaps 0x00;
// a record reaching past the limit makes the image too large. A data record without bytes
// still lengthens the image to its address.
inline constexpr hex::HexPlacement kLpcPlacement{.baseAddress = 0,
                                                 .lowAddressesFromZero = false,
                                                 .limit = kLpcImageLimit,
                                                 .pastLimit = hex::PastLimit::Refuse,
                                                 .gapFill = 0x00,
                                                 .emptyRecordsLengthen = true};

// The extra fill byte when the size modulo 4096 is a positive multiple of 45 (so that the
// last data line is never empty), then fill bytes to a multiple of 4.
void padLpcImage(std::vector<std::uint8_t>& image);

struct LpcLoadResult {
    enum class Status { Loaded, Missing, Unreadable, Malformed, TooLarge };
    Status status = Status::Missing;
    std::vector<std::uint8_t> image;    // padded; valid when Loaded
    hexrecords::HexReadResult damage;   // where and why the file is Malformed
    std::size_t size = 0;               // image bytes when TooLarge by its padded size
    std::uint32_t pastLimitAddress = 0; // the first record past the limit, else 0
    std::size_t limit = kLpcImageLimit; // the most the load could place
};

// The refusal of an image larger than the download can place at all.
QString lpcTooLargeText(const LpcLoadResult& result);
// The refusal of an image larger than the part's flash, naming both sizes.
QString tooLargeForPart(std::size_t imageBytes, std::size_t flashBytes);

// Reads the file record by record (CR LF, LF or CR ends a line), merges every record and
// pads. A damaged record or a missing end record makes the file Malformed.
LpcLoadResult loadLpcImage(const QString& path, std::size_t limit = kLpcImageLimit);

// The boot loader starts the user code only when the eight exception vectors at 0x00..0x1C
// sum to zero. Sets the word at `checksumWord` (0x14 on ARM7, 0x1C on Cortex-M) to make them
// do so; returns true when it changed. Images shorter than 32 bytes are left alone.
bool makeUserCodeValid(std::vector<std::uint8_t>& image, std::size_t checksumWord = 0x14);
