/*
 * Turns the firmware file and the EEPROM file into the bytes to send, or into the refusal text to
 * show. When refusal is non-empty, the bytes are not to be used. Firmware is always read as hex
 * from address 0 up to the code space limit, and gaps are filled with 0x00. An EEPROM file is
 * taken as raw bytes unless it looks like Intel hex, in which case it is read the same way with
 * 0xFF gap fill.
 */
#include "stc_image.h"

#include "hex_reader.h"

#include <QFile>

#include <algorithm>

namespace stc {

namespace {

const hex::HexPlacement kStcPlacement = [] {
    hex::HexPlacement placement;
    placement.baseAddress = 0;
    placement.limit = kCodeSpaceBytes;
    // The 8051's code space ends at 64 KB: data beyond it would be lost, so the file is
    // refused rather than cut.
    placement.pastLimit = hex::PastLimit::Refuse;
    placement.gapFill = 0x00;
    return placement;
}();

const QString kNothingToSend = QStringLiteral("目标文件无可下载的数据，文件不可用 ！");

} // namespace

LoadedImage loadImageFile(const QString& path) {
    LoadedImage loaded;
    const hex::HexFileImage read = hex::readHexFile(path, kStcPlacement);
    switch (read.status) {
    case hex::FileStatus::Missing:
        loaded.refusal = QStringLiteral("上载文件不存在 ！");
        return loaded;
    case hex::FileStatus::Unreadable:
        loaded.refusal = kNothingToSend;
        return loaded;
    case hex::FileStatus::Read:
        break;
    }
    const hex::HexImage& image = read.image;
    if (!image.damage.ok()) {
        loaded.refusal = hexrecords::refusalText(image.damage);
        return loaded;
    }
    if (image.pastLimit) {
        // The address is upper-case hex padded to at least four digits: 0xABC becomes "0ABC", and
        // 0x10000 stays "10000" because rightJustified does not truncate.
        const QString address =
            QString::number(image.firstPastLimit, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        loaded.refusal =
            QStringLiteral("程序超出 64 KB 的代码空间（地址 0x%1），文件不可用 ！").arg(address);
        return loaded;
    }
    // Gaps are filled with 0x00, so an image of nothing but zero bytes cannot be told from an
    // empty file, and it is refused the same way.
    const bool anyData =
        std::any_of(image.bytes.begin(), image.bytes.end(), [](std::uint8_t b) { return b != 0; });
    if (!anyData) {
        loaded.refusal = kNothingToSend;
        return loaded;
    }
    loaded.bytes = QByteArray(reinterpret_cast<const char*>(image.bytes.data()),
                              qsizetype(image.bytes.size()));
    return loaded;
}

LoadedImage loadEepromFile(const QString& path) {
    LoadedImage loaded;
    QFile file(path);
    if (!file.exists()) {
        loaded.refusal = QStringLiteral("EEPROM 文件不存在 ！");
        return loaded;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.refusal = QStringLiteral("EEPROM 文件无法读取 ！");
        return loaded;
    }
    const QByteArray content = file.readAll();
    // Leading whitespace is ignored. A first ':' marks Intel hex; any other content is sent byte
    // for byte as it stands.
    if (!content.trimmed().startsWith(':')) {
        loaded.bytes = content;
    } else {
        hex::HexPlacement placement = kStcPlacement;
        placement.gapFill = 0xFF;
        const hex::HexFileImage read = hex::readHexFile(path, placement);
        if (read.status != hex::FileStatus::Read || !read.image.damage.ok() ||
            read.image.pastLimit) {
            // Damaged records get the hex reader's own text. A missing or unreadable file, or data
            // past 64 KB, gets the generic text.
            loaded.refusal = read.image.damage.ok() ? QStringLiteral("EEPROM 文件不可用 ！")
                                                    : hexrecords::refusalText(read.image.damage);
            return loaded;
        }
        loaded.bytes = QByteArray(reinterpret_cast<const char*>(read.image.bytes.data()),
                                  qsizetype(read.image.bytes.size()));
    }
    // This applies to both paths: an empty raw file, or a hex file without data records.
    if (loaded.bytes.isEmpty()) loaded.refusal = QStringLiteral("EEPROM 文件是空的 ！");
    return loaded;
}

QString tooLargeText(std::size_t imageBytes, const QString& part, std::size_t flashBytes) {
    return QStringLiteral("程序太大 (%1 Byte)，超出 %2 的 Flash 容量 (%3 Byte) ！")
        .arg(imageBytes)
        .arg(part)
        .arg(flashBytes);
}

} // namespace stc
