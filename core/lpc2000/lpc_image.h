#pragma once
// The LPC2000 download's image from an Intel HEX file: records are placed at their addresses
// in a flat image that starts at flash address 0 (by the one HEX reader); gaps and padding
// are 0x00.

#include "hex_reader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The most the download can place: 62 blocks of 4 KB.
constexpr std::size_t kLpcImageLimit = 253952;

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
    std::vector<std::uint8_t> image;  // padded; valid when Loaded
    hexrecords::HexReadResult damage; // where and why the file is Malformed
};

// Reads the file record by record (CR LF, LF or CR ends a line), merges every record and
// pads. A damaged record or a missing end record makes the file Malformed.
LpcLoadResult loadLpcImage(const QString& path);

// The boot loader starts the user code only when the eight exception vectors at 0x00..0x1C
// sum to zero. Sets the word at 0x14 to make them do so; returns true when it changed.
// Images shorter than 32 bytes are left alone.
bool makeUserCodeValid(std::vector<std::uint8_t>& image);
