/*
 * Loads a firmware file into a byte stream and a caller's image buffer: a binary file is taken
 * byte for byte, and a HEX file is decoded record by record into a flash-relative image.
 * loadFirmware checks the path and picks the path by extension. For HEX it feeds each record to
 * ParseHexLine, which keeps the running base address in the HexDecoder and writes data into the
 * stream. An address outside the flash window is remembered and refused only after the whole file
 * is read. The LoadResult carries an outcome, the size and a status line for the window.
 */
#include "firmware_loader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <optional>

namespace firmware {

namespace {

// Offset in flash of `length` bytes at `address`, or nothing when they are not flash.
std::optional<std::uint32_t> flashOffset(std::uint32_t address, std::uint32_t length) {
    // The test is written as length <= window - offset rather than offset + length <= window, so a
    // record near the top of the 32-bit range cannot wrap around and pass.
    if (address >= kFlashBase) {
        const std::uint32_t offset = address - kFlashBase;
        if (offset <= kFlashWindow && length <= kFlashWindow - offset) return offset;
        return std::nullopt;
    }
    // Below the flash base: the flash as it appears from address 0 when booting from it.
    if (address <= kFlashWindow && length <= kFlashWindow - address) return address;
    return std::nullopt;
}

} // namespace

void ParseHexLine(const hexrecords::HexRecord& record, HexDecoder& decoder) {
    switch (record.type) {
    case hexrecords::kDataRecord: {
        // Empty data records are dropped before the address check, so they never mark a file as
        // outside flash.
        if (record.data.empty()) return;
        const std::uint32_t absolute = decoder.base + record.offset;
        const auto offset = flashOffset(absolute, std::uint32_t(record.data.size()));
        if (!offset) {
            // Only the first outside address is kept for the message; later ones just leave the
            // flag set.
            if (!decoder.outsideFlash) decoder.outsideAddress = absolute;
            decoder.outsideFlash = true;
            return;
        }
        auto& stream = decoder.stream;
        // The stream grows to the end of each record, filling with 0xFF, so gaps between records
        // read as erased flash; a record below the current end only overwrites.
        if (*offset + record.data.size() > stream.size())
            stream.resize(*offset + record.data.size(), 0xFF);
        std::copy(record.data.begin(), record.data.end(), stream.begin() + *offset);
        return;
    }
    case hexrecords::kExtendedSegmentRecord:
    case hexrecords::kExtendedLinearRecord:
        // Both extended record types set the base added to the offset of every later data record.
        decoder.base = hexrecords::extendedBase(record);
        return;
    default: // end of file, start addresses, unknown types: no effect on the image
        return;
    }
}

// Only the exact extensions ".hex" and ".HEX" count; "fw.Hex" or "fw.hex.bin" is read as a binary
// file.
bool isHexFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = fileName.mid(dot);
    return extension == QLatin1String(".hex") || extension == QLatin1String(".HEX");
}

// An empty result means no refusal: either the name is not a HEX name or no damage was found.
QString damagedHexRefusal(const QString& fileName) {
    if (!isHexFileName(fileName)) return {};
    const auto damage = hexrecords::findDamage(fileName);
    return damage ? hexrecords::refusalText(*damage) : QString();
}

QString sizeLine(std::size_t size) {
    return QStringLiteral("文件尺寸: %1 Byte / %2 KB").arg(size).arg(size / 1024);
}

LoadResult loadFirmware(const QString& fileName, std::vector<std::uint8_t>& stream,
                        std::uint8_t* image) {
    LoadResult result;
    // Returning here, before the clear, leaves the caller's stream as it was.
    if (!QFileInfo::exists(fileName) || QFileInfo(fileName).isDir()) {
        result.outcome = LoadOutcome::FileMissing;
        result.statusText = QStringLiteral("文件不存在");
        return result;
    }
    stream.clear();
    QFile file(fileName);
    if (!isHexFileName(fileName)) {
        // A failed open or read returns the result as constructed, with no status text set.
        if (!file.open(QIODevice::ReadOnly)) return result;
        if (file.size() > qint64(kFirmwareImageSize)) {
            result.outcome = LoadOutcome::BinaryTooLarge;
            result.size = std::size_t(file.size());
            result.statusText =
                QStringLiteral("文件太大，不能超过 %1 Byte").arg(kFirmwareImageSize);
            return result;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return result;
        stream.assign(bytes.begin(), bytes.end());
        result.statusText = QStringLiteral("下载目标代码");
    } else {
        if (!file.open(QIODevice::ReadOnly)) return result;
        const QByteArray text = file.readAll();
        if (file.error() != QFileDevice::NoError) return result;
        HexDecoder decoder(stream);
        const hexrecords::HexReadResult read =
            hexrecords::readHexRecords(text, [&decoder](const hexrecords::HexRecord& record) {
                ParseHexLine(record, decoder);
            });
        // The stream is emptied so no partial image from a damaged file is left behind.
        if (!read.ok()) {
            stream.clear();
            result.outcome = LoadOutcome::HexDamaged;
            result.statusText = hexrecords::refusalText(read);
            return result;
        }
        if (decoder.outsideFlash) {
            result.outcome = LoadOutcome::OutsideFlash;
            const QString address =
                QStringLiteral("%1").arg(decoder.outsideAddress, 8, 16, QLatin1Char('0')).toUpper();
            result.statusText = QStringLiteral("HEX 数据地址 0x%1 超出 Flash 范围").arg(address);
            return result;
        }
        // The image is padded with zero bytes to a multiple of four; for example, 10 bytes become
        // 12.
        if (stream.size() % 4 != 0) stream.resize(stream.size() + (4 - stream.size() % 4), 0x00);
        // The HEX limit is checked after padding, so padding alone can push an image over it.
        if (stream.size() > kHexSizeLimit) {
            result.outcome = LoadOutcome::HexTooLarge;
            result.size = stream.size();
            result.statusText = QStringLiteral("文件太大，不能用于256K Flash");
            return result;
        }
        result.statusText = QStringLiteral("下载目标代码。。。");
    }
    result.size = stream.size();
    if (stream.empty()) {
        // An empty image would erase page 0 and then send a block of no bytes.
        result.outcome = LoadOutcome::Empty;
        result.statusText = QStringLiteral("文件中没有可下载的数据");
        return result;
    }
    // The caller's image must hold as many bytes as kFirmwareImageSize or kHexSizeLimit allows.
    std::memcpy(image, stream.data(), stream.size());
    result.outcome = LoadOutcome::Loaded;
    return result;
}

} // namespace firmware
