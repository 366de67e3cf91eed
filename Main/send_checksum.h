#pragma once
// What may be appended to a frame before it is sent: a checksum over a hex frame, or a line
// end after text. Both are chosen by the names kept in the settings file; an empty name means
// nothing is appended. No widgets: the send box, timed sends and the send list all use it.

#include <QByteArray>
#include <QString>
#include <optional>
#include <span>

namespace sending {

enum class Checksum { None, Sum8, Xor8, Crc16Modbus, Crc16Ccitt, Crc32 };
enum class LineEnd { None, Cr, Lf, CrLf };

struct ChecksumEntry {
    const char* name; // as kept in the settings file
    Checksum checksum;
};
struct LineEndEntry {
    const char* name;
    LineEnd lineEnd;
    const char* bytes;
};

// Every algorithm that has a name, in the order a menu lists them.
std::span<const ChecksumEntry> checksumTable();
std::span<const LineEndEntry> lineEndTable();

// The algorithm or line end a settings value names; an empty value is None, an unknown one
// nothing.
std::optional<Checksum> checksumNamed(const QString& name);
std::optional<LineEnd> lineEndNamed(const QString& name);
QString checksumName(Checksum checksum);
QString lineEndName(LineEnd lineEnd);

// The checksum bytes of frame[from..], in the order they go on the wire. A `from` at or past
// the end covers no bytes (the frame is all header).
QByteArray checksumBytes(Checksum checksum, const QByteArray& frame, qsizetype from = 0);
// The frame with its checksum after it.
QByteArray withChecksum(Checksum checksum, const QByteArray& frame, qsizetype from = 0);
QByteArray lineEndBytes(LineEnd lineEnd);

} // namespace sending
