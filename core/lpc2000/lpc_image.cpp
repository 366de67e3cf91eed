/*
 * Turns an Intel HEX file into the padded flash image that the LPC2000 download sends, and checks
 * it against a size limit. loadLpcImage reads the file with the shared HEX reader and the LPC
 * placement, maps each reader status onto its own result, then pads with padLpcImage and compares
 * the padded size with the limit. makeUserCodeValid is a separate step on an image: it rewrites
 * one vector word so that the first eight words sum to zero. The two text helpers word the
 * refusals of an image that is too large.
 */
#include "lpc_image.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint8_t kFill = 0x00;

} // namespace

void padLpcImage(std::vector<std::uint8_t>& image) {
    // Worked example: a 90-byte image gives r = 90, and 90 % 45 == 0, so one byte makes it 91. The
    // word padding below then adds one more, for 92.
    const std::size_t r = image.size() % 4096;
    if (r > 0 && r % 45 == 0) image.push_back(kFill);
    const std::size_t q = image.size() % 4;
    if (q > 0) image.insert(image.end(), 4 - q, kFill);
}

// A null device gets the fixed limit. A device can raise that limit but never lower it below
// kLpcImageLimit.
std::size_t lpcImageLimitFor(const devices::Device* device) {
    return device ? std::max<std::size_t>(kLpcImageLimit, device->usableFlashBytes())
                  : kLpcImageLimit;
}

LpcLoadResult loadLpcImage(const QString& path, std::size_t limit) {
    LpcLoadResult result;
    result.limit = limit;
    // The placement is copied, so the caller's limit replaces the default without touching the
    // shared constant.
    hex::HexPlacement placement = kLpcPlacement;
    placement.limit = limit;
    hex::HexFileImage read = hex::readHexFile(path, placement);
    switch (read.status) {
    case hex::FileStatus::Missing:
        result.status = LpcLoadResult::Status::Missing;
        return result;
    case hex::FileStatus::Unreadable:
        result.status = LpcLoadResult::Status::Unreadable;
        return result;
    case hex::FileStatus::Read:
        break;
    }
    // Damage is tested before the limit, so a file that is both damaged and too large reports
    // Malformed.
    if (!read.image.damage.ok()) {
        result.status = LpcLoadResult::Status::Malformed;
        result.damage = read.image.damage;
        return result;
    }
    if (read.image.pastLimit) {
        result.status = LpcLoadResult::Status::TooLarge;
        result.pastLimitAddress = read.image.firstPastLimit;
        return result;
    }
    // The limit is tested again after padding, because padding can add up to four bytes (one for
    // the 45-byte rule, up to three for the word). size keeps the padded length so that
    // lpcTooLargeText can name it.
    result.image = std::move(read.image.bytes);
    padLpcImage(result.image);
    result.size = result.image.size();
    result.status = result.image.size() > limit ? LpcLoadResult::Status::TooLarge
                                                : LpcLoadResult::Status::Loaded;
    return result;
}

QString lpcTooLargeText(const LpcLoadResult& result) {
    const QString flash =
        QStringLiteral("文件太大，不能用于%1K Flash的LPC ARM").arg(result.limit / 1024);
    // When no address was recorded (0), the refusal came from the padded size, and the message
    // names that size instead.
    if (result.pastLimitAddress != 0)
        return flash + QStringLiteral("（数据地址 0x%1 超出）")
                           .arg(QStringLiteral("%1")
                                    .arg(result.pastLimitAddress, 8, 16, QLatin1Char('0'))
                                    .toUpper());
    return flash + QStringLiteral("（映像 %1 Byte）").arg(result.size);
}

QString tooLargeForPart(std::size_t imageBytes, std::size_t flashBytes) {
    return QStringLiteral("文件太大 (%1 Byte)，超出器件的Flash容量(%2 KB)")
        .arg(imageBytes)
        .arg(flashBytes / 1024);
}

namespace {
std::uint32_t wordAt(const std::vector<std::uint8_t>& image, std::size_t at) {
    return std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 |
           std::uint32_t(image[at + 2]) << 16 | std::uint32_t(image[at + 3]) << 24;
}
} // namespace

// Words are read little-endian. Example: with checksumWord 0x14 and the other seven words summing
// to 0x00001000, want is 0xFFFFF000 and bytes 0x14..0x17 become 00 F0 FF FF. The function returns
// false and leaves the image unchanged for a bad offset, a short image, or a word that already
// holds the value.
bool makeUserCodeValid(std::vector<std::uint8_t>& image, std::size_t checksumWord) {
    if (image.size() < 32 || checksumWord > 28 || checksumWord % 4 != 0) return false;
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4)
        if (at != checksumWord) sum += wordAt(image, at);
    const std::uint32_t want = 0u - sum;
    if (wordAt(image, checksumWord) == want) return false;
    for (std::size_t i = 0; i < 4; ++i)
        image[checksumWord + i] = static_cast<std::uint8_t>(want >> (8 * i));
    return true;
}
