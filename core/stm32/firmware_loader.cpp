/*
 * Loads a firmware file into a flat byte image for an STM32 download and builds the refusal texts
 * shown before a download starts. readsAsHex decides between Intel HEX and raw binary: an explicit
 * format first, then the file name, then the file's content, and both loadFirmware and
 * damagedHexRefusal use it, so they read a file the same way. loadFirmware fills the caller's
 * stream and image buffer and returns an outcome with a status text. tooLargeRefusal and
 * loadRefusal each run it into a scratch buffer of kFirmwareImageSize bytes and turn the outcome
 * into a message, which is empty when nothing is refused.
 */
#include "firmware_loader.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <utility>

namespace firmware {

// Only an all lower-case or all upper-case extension after the last dot counts: "a.b.hex" does,
// "fw.Hex" does not, so under Auto such a file goes on to the content check.
bool isHexFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = fileName.mid(dot);
    return extension == QLatin1String(".hex") || extension == QLatin1String(".HEX");
}

// byContent is cleared first and set true only when Auto found HEX by reading the text, so it
// stays false for an explicit format or a ".hex" name.
bool readsAsHex(const QString& fileName, hexrecords::FileFormat format, bool* byContent) {
    if (byContent) *byContent = false;
    switch (format) {
    case hexrecords::FileFormat::Hex:
        return true;
    case hexrecords::FileFormat::Binary:
        return false;
    case hexrecords::FileFormat::Auto:
        break;
    }
    if (isHexFileName(fileName)) return true;
    QFile file(fileName);
    // Intel HEX is text: no file larger than the biggest image's HEX text is taken for it.
    constexpr qint64 kLongestHexText = 8 * qint64(kFirmwareImageSize);
    // Under Auto, a file over this size or one that cannot be opened is read as binary.
    if (file.size() > kLongestHexText || !file.open(QIODevice::ReadOnly)) return false;
    const bool hex = hexrecords::isIntelHexText(file.readAll());
    if (byContent) *byContent = hex;
    return hex;
}

// Empty when the file reads as binary or findDamage finds no damage.
QString damagedHexRefusal(const QString& fileName, hexrecords::FileFormat format) {
    if (!readsAsHex(fileName, format)) return {};
    const auto damage = hexrecords::findDamage(fileName);
    return damage ? hexrecords::refusalText(*damage) : QString();
}

QString hexByContentLine(const QString& fileName) {
    return QStringLiteral("文件 %1 的内容是 Intel HEX 格式，按 HEX 文件载入")
        .arg(QFileInfo(fileName).fileName());
}

QString tooLargeText(std::size_t imageBytes, std::uint32_t flashBytes) {
    return QStringLiteral("文件太大，不能用于%1K Flash（映像 %2 Byte）")
        .arg(flashBytes / 1024)
        .arg(imageBytes);
}

QString tooLargeRefusal(const QString& fileName, std::uint32_t flashBytes,
                        hexrecords::FileFormat format) {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    const LoadResult result = loadFirmware(fileName, stream, image.data(), format);
    // Any outcome other than Loaded gives no text here; loadRefusal reports those.
    if (result.outcome != LoadOutcome::Loaded || result.size <= flashBytes) return {};
    return tooLargeText(result.size, flashBytes);
}

QString loadRefusal(const QString& fileName, std::uint32_t flashBytes,
                    hexrecords::FileFormat format) {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> image(kFirmwareImageSize);
    const LoadResult result = loadFirmware(fileName, stream, image.data(), format);
    switch (result.outcome) {
    case LoadOutcome::Loaded:
        // For example, a 65,540-byte image against 65,536 flash bytes gives the too-large text
        // naming 64K.
        return result.size <= flashBytes ? QString() : tooLargeText(result.size, flashBytes);
    case LoadOutcome::BinaryTooLarge:
    case LoadOutcome::OutsideFlash:
    case LoadOutcome::Empty:
        return result.statusText;
    default: // missing, unreadable or damaged: said in their own place
        return {};
    }
}

QString sizeLine(std::size_t size) {
    return QStringLiteral("文件尺寸: %1 Byte / %2 KB").arg(size).arg(size / 1024);
}

LoadResult loadFirmware(const QString& fileName, std::vector<std::uint8_t>& stream,
                        std::uint8_t* image, hexrecords::FileFormat format) {
    LoadResult result;
    // A directory counts as missing, so it is never opened or classified.
    if (!QFileInfo::exists(fileName) || QFileInfo(fileName).isDir()) {
        result.outcome = LoadOutcome::FileMissing;
        result.statusText = QStringLiteral("文件不存在");
        return result;
    }
    stream.clear();
    QFile file(fileName);
    if (!readsAsHex(fileName, format, &result.hexByContent)) {
        if (!file.open(QIODevice::ReadOnly)) return result;
        // FirmwareImage has room for one byte more than any STM32 flash holds: the text
        // names the limit a file is held to in the end.
        if (file.size() > qint64(kFirmwareImageSize)) {
            result.outcome = LoadOutcome::BinaryTooLarge;
            result.size = std::size_t(file.size());
            result.statusText = QStringLiteral("文件太大，不能超过 %1 Byte").arg(kFlashWindow);
            return result;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return result;
        // Binary bytes are kept exactly as read, with no padding to a multiple of 4.
        stream.assign(bytes.begin(), bytes.end());
        result.statusText = QStringLiteral("下载目标代码");
    } else {
        if (!file.open(QIODevice::ReadOnly)) return result;
        const QByteArray text = file.readAll();
        if (file.error() != QFileDevice::NoError) return result;
        // Damage is checked before pastLimit, so a file that is both damaged and past the flash
        // limit is reported as damaged.
        hex::HexImage placed = hex::readHex(text, kStm32Placement);
        if (!placed.damage.ok()) {
            stream.clear();
            result.outcome = LoadOutcome::HexDamaged;
            result.statusText = hexrecords::refusalText(placed.damage);
            return result;
        }
        stream = std::move(placed.bytes);
        if (placed.pastLimit) {
            result.outcome = LoadOutcome::OutsideFlash;
            const QString address =
                QStringLiteral("%1").arg(placed.firstPastLimit, 8, 16, QLatin1Char('0')).toUpper();
            result.statusText = QStringLiteral("HEX 数据地址 0x%1 超出 Flash 范围").arg(address);
            return result;
        }
        // Whether the image fits is the part's question: the download asks it of the
        // device chosen and of the flash size the chip reports.
        if (stream.size() % 4 != 0) stream.resize(stream.size() + (4 - stream.size() % 4), 0x00);
        result.statusText = QStringLiteral("下载目标代码。。。");
    }
    result.size = stream.size();
    if (stream.empty()) {
        // An empty image would erase page 0 and then send a block of no bytes.
        result.outcome = LoadOutcome::Empty;
        result.statusText = QStringLiteral("文件中没有可下载的数据");
        return result;
    }
    // The image buffer must hold stream.size() bytes; the refusal helpers allocate
    // kFirmwareImageSize for it.
    std::memcpy(image, stream.data(), stream.size());
    result.outcome = LoadOutcome::Loaded;
    return result;
}

} // namespace firmware
