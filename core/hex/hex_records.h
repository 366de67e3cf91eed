#pragma once
// Record-level reading of Intel HEX text, shared by the firmware loaders of all three
// families: where a line ends, what a record holds, whether it is whole and its checksum
// right, and the text that refuses a damaged file. Where the data go is hex_reader.h's.

#include "record_fields.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace hexrecords {

struct HexRecord {
    int line = 0; // line number, from 1
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> data;
};

enum class HexFault {
    None,
    BadCharacter,     // a character that is not a hex digit inside the record
    ShortRecord,      // fewer digits than the byte count announces (a cut-off line)
    BadChecksum,      // the record's checksum does not match its bytes
    TrailingText,     // characters other than blanks after the checksum (a lost line end)
    BadAddressRecord, // an extended address record that does not carry two bytes
    NoEndRecord,      // records, but no end-of-file record
};

struct HexReadResult {
    HexFault fault = HexFault::None;
    int line = 0;  // where the fault is; for a missing end record, the line after the last
    int lines = 0; // lines in the text
    bool ok() const { return fault == HexFault::None; }
};

// Calls `onLine` for every line of `text` with its number from 1. A line ends at CR, LF or
// CR LF; a line end at the very end of the text starts no further line.
void forEachLine(QByteArrayView text, const std::function<void(QByteArrayView, int)>& onLine);

// Reads one line. A line that does not begin with ':' holds no record (nothing, no fault).
// After the checksum only blanks (spaces, tabs) may follow: anything else is most often a
// second record whose line end was lost, and reading the first alone would drop its data.
struct LineRecord {
    std::optional<HexRecord> record;
    HexFault fault = HexFault::None;
};
LineRecord parseRecordLine(QByteArrayView line, int lineNumber);

// Hands every record of `text`, in file order and including any after the end-of-file
// record, to `visit`, and stops at the first damaged one. A text that holds records but no
// end-of-file record is refused; a text without any record is not (the loaders tell the
// user that there is nothing to download).
HexReadResult readHexRecords(QByteArrayView text,
                             const std::function<void(const HexRecord&)>& visit);

// Checks the file at `path` before anything is sent to a chip. Nothing when it is sound, or
// cannot be read (the loader reports that as before).
std::optional<HexReadResult> findDamage(const QString& path);

// The address base an extended address record sets: the segment times 16 (02), or the
// upper 16 bits (04). The latest such record replaces any earlier one.
std::uint32_t extendedBase(const HexRecord& record);

// How a firmware file is to be read.
enum class FileFormat {
    Auto,   // Intel HEX when its name ends in .hex, or when its content is Intel HEX
    Hex,    // Intel HEX, whatever its name
    Binary, // raw bytes, whatever its content
};

// Whether `text` is Intel HEX from its first record through its end record: every line up
// to the end record is a sound record (blank lines aside), and the end record is there.
// What follows the end record is not looked at. A file that passes cannot be taken for
// anything else: every record carries a checksum.
bool isIntelHexText(QByteArrayView text);

// "HEX文件格式错误，第N行：<reason>", the same text in every family.
QString refusalText(const HexReadResult& damage);

} // namespace hexrecords
