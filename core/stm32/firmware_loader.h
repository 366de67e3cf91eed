#pragma once
// The main window's firmware loader: a raw binary or Intel HEX file becomes FirmwareStream
// (the bytes as loaded or decoded) and is copied into FirmwareImage, the bytes the STM32
// download writes from the start of flash. No widgets here; the form shows the results.

#include "hex_reader.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace firmware {

// FirmwareImage holds 1 MiB plus one byte.
inline constexpr std::size_t kFirmwareImageSize = 1048577;
// Start of the STM32 flash; HEX addresses are placed relative to it.
inline constexpr std::uint32_t kFlashBase = 0x08000000;
// The largest STM32F10x flash (XL density): data beyond it cannot be flash.
inline constexpr std::uint32_t kFlashWindow = 0x100000;

// Where the STM32 download places a HEX file's data: relative to the start of flash (a file
// without address records counts from 0, the flash start, and addresses below the flash
// base count from 0, as the flash appears there when booting from it); gaps read 0xFF, the
// erased value of flash; data past the largest flash are refused.
inline constexpr hex::HexPlacement kStm32Placement{.baseAddress = kFlashBase,
                                                   .lowAddressesFromZero = true,
                                                   .limit = kFlashWindow,
                                                   .pastLimit = hex::PastLimit::Refuse,
                                                   .gapFill = 0xFF,
                                                   .emptyRecordsLengthen = false};

enum class LoadOutcome {
    Loaded,
    FileMissing,
    ReadFailed,     // the file could not be opened or read: silent failure
    BinaryTooLarge, // the file does not fit FirmwareImage
    OutsideFlash,   // HEX data lies outside the flash
    HexDamaged,     // a damaged record or no end record: "HEX文件格式错误，第N行：..."
    Empty,          // nothing to write
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::ReadFailed;
    std::size_t size = 0;
    QString statusText;        // text for the message panel (empty: leave it)
    bool hexByContent = false; // read as Intel HEX for its content, its name saying otherwise
    bool clearMessage() const {
        return outcome == LoadOutcome::BinaryTooLarge || outcome == LoadOutcome::OutsideFlash ||
               outcome == LoadOutcome::Empty;
    }
};

// Whether the file's name marks it as Intel HEX: the extension from the last dot is exactly
// ".hex" or ".HEX".
bool isHexFileName(const QString& fileName);

// Whether the loader reads the file as Intel HEX: by `format` when it is given; otherwise
// when its name says so, or when its content is Intel HEX from its first record to its end
// record (`byContent` then tells that the name alone would not have said so).
bool readsAsHex(const QString& fileName, hexrecords::FileFormat format, bool* byContent = nullptr);

// Loads `fileName` into `stream` (emptied first) and, on success, copies it into `image`
// (kFirmwareImageSize bytes) from index 0. Bytes of `image` beyond the size are left alone.
LoadResult loadFirmware(const QString& fileName, std::vector<std::uint8_t>& stream,
                        std::uint8_t* image,
                        hexrecords::FileFormat format = hexrecords::FileFormat::Auto);

// The refusal text when `fileName` is read as Intel HEX (by its name or `format`) and has a
// damaged record or no end record; empty otherwise. Checked before the port is opened.
QString damagedHexRefusal(const QString& fileName,
                          hexrecords::FileFormat format = hexrecords::FileFormat::Auto);

// The log line that tells a file was read as Intel HEX for its content.
QString hexByContentLine(const QString& fileName);

// The refusal of an image larger than the flash that may take it, naming both sizes.
QString tooLargeText(std::size_t imageBytes, std::uint32_t flashBytes);

// tooLargeText for the file at `fileName` when it loads and is larger than `flashBytes`;
// empty when it fits, or does not load (the download tells why then).
QString tooLargeRefusal(const QString& fileName, std::uint32_t flashBytes,
                        hexrecords::FileFormat format = hexrecords::FileFormat::Auto);

// Why the file at `fileName` cannot be written into `flashBytes`: tooLargeText when it
// loads and is larger, else the loader's own words for a binary too large for any STM32,
// data outside the flash or no data at all. Empty when it fits, or is missing, unreadable
// or damaged (said in their own place).
QString loadRefusal(const QString& fileName, std::uint32_t flashBytes,
                    hexrecords::FileFormat format = hexrecords::FileFormat::Auto);

// The line "文件尺寸: <size> Byte / <size div 1024> KB".
QString sizeLine(std::size_t size);

} // namespace firmware
