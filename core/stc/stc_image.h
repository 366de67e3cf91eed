#pragma once
// The program image of an STC89 download read from an Intel HEX file through the core's
// HEX reader: addresses from 0, gaps zero, the image ending at the last byte the file
// writes, and a file that writes nothing but zeros counting as empty.

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace stc {

inline constexpr int kCodeSpaceBytes = 64 * 1024;

struct LoadedImage {
    QByteArray bytes; // the program; empty when refused
    QString refusal;  // why the file must not be downloaded; empty when it may
};

LoadedImage loadImageFile(const QString& path);
// An EEPROM image: Intel HEX from address 0 when the file reads as such, else the file's
// bytes as they are. Gaps are FF, as erased EEPROM reads.
LoadedImage loadEepromFile(const QString& path);

// The refusal of an image larger than the part's flash, naming both sizes.
QString tooLargeText(std::size_t imageBytes, const QString& part, std::size_t flashBytes);

} // namespace stc
