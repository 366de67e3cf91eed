#pragma once
// The one Intel HEX reader: places a file's data records into a flat image by their
// addresses. Where image byte 0 lies, what fills the gaps, how far data may reach and what
// happens to data beyond that are each family's choices, given as a HexPlacement; the
// padding and size checks the families apply afterwards, and their messages, stay theirs.

#include "hex_records.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <vector>

namespace hex {

// What becomes of data that would reach past the limit.
enum class PastLimit {
    Refuse, // the record is left out and the image marked; the first such address is kept
    Clip,   // the bytes inside the limit are kept, the rest (and any below the image's start)
            // dropped without a word
};

struct HexPlacement {
    // The address of image byte 0.
    std::uint32_t baseAddress = 0;
    // Addresses below the base count from 0, as the flash appears at address 0 when the
    // chip boots from it; without this they lie outside the image.
    bool lowAddressesFromZero = false;
    // Bytes from image byte 0 that data may occupy.
    std::uint64_t limit = 0;
    PastLimit pastLimit = PastLimit::Refuse;
    // The value of bytes no record writes (below the last written one).
    std::uint8_t gapFill = 0xFF;
    // A data record without bytes still lengthens the image to its address (and counts
    // against the limit); otherwise such a record is passed over.
    bool emptyRecordsLengthen = false;
};

struct HexImage {
    hexrecords::HexReadResult damage; // a damaged record or no end record; image then empty
    std::vector<std::uint8_t> bytes;  // from image byte 0 to the last byte written
    bool pastLimit = false;           // some record reached past the limit
    std::uint32_t firstPastLimit = 0; // the address of the first such record
    bool ok() const { return damage.ok() && !pastLimit; }
};

// Places every data record of `text`. The latest extended address record (segment or
// linear) sets the upper address of the data records after it.
HexImage readHex(QByteArrayView text, const HexPlacement& placement);

enum class FileStatus { Read, Missing, Unreadable };
struct HexFileImage {
    FileStatus status = FileStatus::Missing;
    HexImage image; // when Read
};

// Reads the file at `path` whole and places its records.
HexFileImage readHexFile(const QString& path, const HexPlacement& placement);

} // namespace hex
