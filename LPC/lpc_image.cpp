/*
 * Parses hex-record text into one flat byte image and prepares it for the chip. loadLpcImage reads
 * the file, splits it on CR, LF or CR LF, and feeds each line to MergeHexLine. MergeHexLine tracks
 * the segment and linear bases and grows bytes_ with zero fill. A bad line stops loading and its
 * 1-based number is reported. The image is then padded and checked against kLpcImageLimit.
 * makeUserCodeValid sets the word at 0x14 so that the first eight words add up to zero.
 */
#include "lpc_image.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// `width` hex digits from 1-based character position `pos`; nothing if the line is too
// short or a character is not a hex digit.
std::optional<std::uint32_t> hexField(QByteArrayView line, qsizetype pos, qsizetype width) {
    // pos is 1-based: pos 2 with width 2 reads indices 1 and 2, which is the count field after the
    // colon.
    if (pos - 1 + width > line.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < width; ++i) {
        const int d = hexDigit(line[pos - 1 + i]);
        if (d < 0) return std::nullopt;
        value = value * 16u + static_cast<std::uint32_t>(d);
    }
    return value;
}

// Gaps between records, and all padding, are filled with this byte.
constexpr std::uint8_t kFill = 0x00;

} // namespace

LpcHexImage::LineResult LpcHexImage::MergeHexLine(QByteArrayView line) {
    // Blank lines and any line that does not start with ':' are skipped. Record types other than
    // 0, 2 and 4 are accepted and ignored.
    if (line.isEmpty() || line[0] != ':') return LineResult::Skipped;
    const auto count = hexField(line, 2, 2);
    const auto type = hexField(line, 8, 2);
    if (!count || !type) return LineResult::Malformed;
    if (*type == 0) {
        const auto offset = hexField(line, 4, 4);
        if (!offset) return LineResult::Malformed;
        std::vector<std::uint8_t> data(*count);
        for (std::uint32_t i = 0; i < *count; ++i) {
            const auto b = hexField(line, 10 + 2 * qsizetype(i), 2);
            if (!b) return LineResult::Malformed;
            data[i] = static_cast<std::uint8_t>(*b);
        }
        const std::uint64_t address =
            std::uint64_t(*offset) + std::uint64_t(linearBase_) + std::uint64_t(segmentBase_);
        const std::uint64_t end = address + data.size();
        if (end > kLpcImageLimit) {
            // The record is dropped but parsing goes on, so a later malformed line is still
            // reported ahead of TooLarge.
            overLimit_ = true;
            return LineResult::Merged;
        }
        if (end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(end), kFill);
        // When records overlap, the later one overwrites the earlier bytes.
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(address));
        return LineResult::Merged;
    }
    if (*type == 2 || *type == 4) {
        const auto value = hexField(line, 10, 4);
        if (!value) return LineResult::Malformed;
        // Type 2 values are scaled by 16 and type 4 values by 65536. Both bases stay in force and
        // are both added to every later data record.
        if (*type == 2)
            segmentBase_ = *value * 16u;
        else
            linearBase_ = *value * 65536u;
    }
    return LineResult::Merged;
}

void padLpcImage(std::vector<std::uint8_t>& image) {
    // Example: 4141 bytes gives r = 45, so one byte is added to make 4142; then q = 2 adds two
    // more bytes to reach 4144.
    const std::size_t r = image.size() % 4096;
    if (r > 0 && r % 45 == 0) image.push_back(kFill);
    const std::size_t q = image.size() % 4;
    if (q > 0) image.insert(image.end(), 4 - q, kFill);
}

LpcLoadResult loadLpcImage(const QString& path) {
    LpcLoadResult result;
    // Existence is tested first, so a missing file is reported separately from one that cannot be
    // read.
    if (!QFileInfo::exists(path)) {
        result.status = LpcLoadResult::Status::Missing;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = LpcLoadResult::Status::Unreadable;
        return result;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.status = LpcLoadResult::Status::Unreadable;
        return result;
    }
    LpcHexImage image;
    int lineNumber = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        // The line ends at CR or LF; a CR LF pair is then skipped as a single break, so line
        // numbers match what an editor shows.
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++lineNumber;
        const QByteArrayView line(text.constData() + start, end - start);
        if (image.MergeHexLine(line) == LpcHexImage::LineResult::Malformed) {
            result.status = LpcLoadResult::Status::Malformed;
            result.badLine = lineNumber;
            return result;
        }
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    if (image.overLimit()) {
        result.status = LpcLoadResult::Status::TooLarge;
        return result;
    }
    result.image = std::move(image.bytes());
    padLpcImage(result.image);
    // Padding can push an image that was just under the limit over it.
    result.status = result.image.size() > kLpcImageLimit ? LpcLoadResult::Status::TooLarge
                                                         : LpcLoadResult::Status::Loaded;
    return result;
}

namespace {
// Reads a little-endian 32-bit word; the caller makes sure at + 3 is inside the image.
std::uint32_t wordAt(const std::vector<std::uint8_t>& image, std::size_t at) {
    return std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 |
           std::uint32_t(image[at + 2]) << 16 | std::uint32_t(image[at + 3]) << 24;
}
} // namespace

// Returns false, leaving the image unchanged, when it is shorter than 32 bytes or the word already
// matches. Example: if the other seven words add up to 0x10, the word becomes 0xFFFFFFF0 and the
// total wraps to zero.
bool makeUserCodeValid(std::vector<std::uint8_t>& image) {
    if (image.size() < 32) return false;
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4)
        if (at != 0x14) sum += wordAt(image, at);
    const std::uint32_t want = 0u - sum;
    if (wordAt(image, 0x14) == want) return false;
    for (std::size_t i = 0; i < 4; ++i)
        image[0x14 + i] = static_cast<std::uint8_t>(want >> (8 * i));
    return true;
}
