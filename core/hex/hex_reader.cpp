/*
 * Turns Intel HEX text into a flat byte image. readHexRecords parses the lines and hands each
 * record to a Placer, which tracks the latest extended address base and copies data records to
 * their image offsets under a HexPlacement's rules. A damaged text throws away whatever was placed
 * and returns only the damage. readHexFile adds whether the file was there and could be read.
 */
#include "hex_reader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace hex {

namespace {

// Where a record starting at `address` lands in the image, or nothing when it lies
// outside it altogether.
std::optional<std::uint64_t> imageOffset(std::uint32_t address, const HexPlacement& placement) {
    // Example: base 0x08000000 and address 0x08000100 give offset 0x100.
    if (address >= placement.baseAddress) return std::uint64_t(address - placement.baseAddress);
    // Reached only below the base. With lowAddressesFromZero, address 0x100 lands at offset 0x100.
    if (placement.lowAddressesFromZero) return std::uint64_t(address);
    return std::nullopt;
}

class Placer {
public:
    explicit Placer(const HexPlacement& placement) : placement_(placement) {}

    void add(const hexrecords::HexRecord& record) {
        switch (record.type) {
        case hexrecords::kExtendedSegmentRecord:
        case hexrecords::kExtendedLinearRecord:
            // The base is replaced, not added to. Each data record after it adds its 16-bit offset
            // to this base.
            base_ = hexrecords::extendedBase(record);
            return;
        case hexrecords::kDataRecord:
            place(base_ + record.offset, record.data);
            return;
        default: // end of file, start addresses, unknown types: no effect on the image
            return;
        }
    }

    HexImage take() { return std::move(image_); }

private:
    void place(std::uint32_t address, const std::vector<std::uint8_t>& data) {
        if (data.empty() && !placement_.emptyRecordsLengthen) return;
        const auto offset = imageOffset(address, placement_);
        std::size_t keep = data.size();
        // There are three ways to reach past the limit: below the image with no low mapping, a
        // start past the limit, or a length running over it. The subtraction runs only once the
        // offset is within the limit, so it cannot wrap. Example: limit 0x1000, offset 0xFF8 and
        // 16 bytes gives 16 > 8, so Clip keeps 8.
        if (!offset || *offset > placement_.limit || data.size() > placement_.limit - *offset) {
            if (placement_.pastLimit == PastLimit::Refuse) {
                // Only the first refused address is kept; later ones only leave the flag set.
                if (!image_.pastLimit) image_.firstPastLimit = address;
                image_.pastLimit = true;
                return;
            }
            // Under Clip, an offset exactly at the limit leaves nothing to keep.
            if (!offset || *offset >= placement_.limit) return;
            keep = std::size_t(placement_.limit - *offset);
        }
        auto& bytes = image_.bytes;
        const std::size_t end = std::size_t(*offset) + keep;
        // Growing fills the new span with gapFill, so gaps between records read as that value.
        // Writing below the current end never shrinks the image. An empty record that is allowed
        // through has keep 0 and only lengthens the image.
        if (end > bytes.size()) bytes.resize(end, placement_.gapFill);
        std::copy_n(data.begin(), keep, bytes.begin() + std::ptrdiff_t(*offset));
    }

    const HexPlacement& placement_;
    std::uint32_t base_ = 0;
    HexImage image_;
};

} // namespace

HexImage readHex(QByteArrayView text, const HexPlacement& placement) {
    Placer placer(placement);
    const hexrecords::HexReadResult read = hexrecords::readHexRecords(
        text, [&placer](const hexrecords::HexRecord& record) { placer.add(record); });
    HexImage image = placer.take();
    if (!read.ok()) {
        // Data placed before the damaged line is dropped, so a damaged image is always empty.
        image = HexImage{};
        image.damage = read;
    }
    return image;
}

HexFileImage readHexFile(const QString& path, const HexPlacement& placement) {
    HexFileImage result;
    // A missing file keeps the default status Missing. Any later failure leaves it Unreadable.
    if (!QFileInfo::exists(path)) return result;
    result.status = FileStatus::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) return result;
    result.status = FileStatus::Read;
    result.image = readHex(text, placement);
    return result;
}

} // namespace hex
