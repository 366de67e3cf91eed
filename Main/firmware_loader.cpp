#include "firmware_loader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace firmware {

namespace {

std::optional<std::uint8_t> hexByte(const QByteArray& line, qsizetype index) {
    if (index + 1 >= line.size()) return std::nullopt;
    bool ok = false;
    const unsigned value = line.mid(index, 2).toUInt(&ok, 16);
    // toUInt also takes signs and spaces; only two plain hex digits count.
    if (!ok || !std::isxdigit(static_cast<unsigned char>(line[index])) ||
        !std::isxdigit(static_cast<unsigned char>(line[index + 1])))
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Offset in flash of `length` bytes at `address`, or nothing when they are not flash.
std::optional<std::uint32_t> flashOffset(std::uint32_t address, std::uint32_t length) {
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

void ParseHexLine(const QByteArray& line, HexDecoder& decoder) {
    if (line.isEmpty() || line[0] != ':') return;
    // Positions counted from 1 as in the file: length at 2-3, address at 4-7, type at 8-9,
    // data from 10.
    const auto length = hexByte(line, 1);
    const auto addressHigh = hexByte(line, 3);
    const auto addressLow = hexByte(line, 5);
    const auto type = hexByte(line, 7);
    if (!length || !addressHigh || !addressLow || !type) return;
    std::vector<std::uint8_t> data(*length);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = hexByte(line, 9 + 2 * qsizetype(i));
        if (!b) return;
        data[i] = *b;
    }
    const std::uint32_t address = std::uint32_t(*addressHigh) << 8 | *addressLow;
    switch (*type) {
    case 0x00: {
        if (data.empty()) return;
        const std::uint32_t absolute = decoder.base + address;
        const auto offset = flashOffset(absolute, std::uint32_t(data.size()));
        if (!offset) {
            if (!decoder.outsideFlash) decoder.outsideAddress = absolute;
            decoder.outsideFlash = true;
            return;
        }
        auto& stream = decoder.stream;
        if (*offset + data.size() > stream.size()) stream.resize(*offset + data.size(), 0xFF);
        std::copy(data.begin(), data.end(), stream.begin() + *offset);
        return;
    }
    case 0x02: // extended segment address: paragraph number
        if (data.size() >= 2) decoder.base = (std::uint32_t(data[0]) << 8 | data[1]) << 4;
        return;
    case 0x04: // extended linear address: upper 16 bits
        if (data.size() >= 2) decoder.base = (std::uint32_t(data[0]) << 8 | data[1]) << 16;
        return;
    default: // end of file, start addresses, unknown types: no effect on the image
        return;
    }
}

bool isHexFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = fileName.mid(dot);
    return extension == QLatin1String(".hex") || extension == QLatin1String(".HEX");
}

QString sizeLine(std::size_t size) {
    return QStringLiteral("文件尺寸: %1 Byte / %2 KB").arg(size).arg(size / 1024);
}

LoadResult loadFirmware(const QString& fileName, std::vector<std::uint8_t>& stream,
                        std::uint8_t* image) {
    LoadResult result;
    if (!QFileInfo::exists(fileName) || QFileInfo(fileName).isDir()) {
        result.outcome = LoadOutcome::FileMissing;
        result.statusText = QStringLiteral("文件不存在");
        return result;
    }
    stream.clear();
    QFile file(fileName);
    if (!isHexFileName(fileName)) {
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
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return result;
        HexDecoder decoder(stream);
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            if (file.error() != QFileDevice::NoError) return result;
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            ParseHexLine(line, decoder);
        }
        if (decoder.outsideFlash) {
            result.outcome = LoadOutcome::OutsideFlash;
            const QString address =
                QStringLiteral("%1").arg(decoder.outsideAddress, 8, 16, QLatin1Char('0')).toUpper();
            result.statusText = QStringLiteral("HEX 数据地址 0x%1 超出 Flash 范围").arg(address);
            return result;
        }
        if (stream.size() % 4 != 0) stream.resize(stream.size() + (4 - stream.size() % 4), 0x00);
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
    std::memcpy(image, stream.data(), stream.size());
    result.outcome = LoadOutcome::Loaded;
    return result;
}

} // namespace firmware
