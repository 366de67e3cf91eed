#pragma once
// How a board's serial number is laid into its image: u32le (the default), u32be,
// ascii:N (decimal, zero-padded to N characters) or bcd:N (N decimal digits, two to a byte,
// most significant first; an odd N gets a leading zero digit).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace record {

struct SerialFormat {
    enum class Kind { U32Le, U32Be, Ascii, Bcd };
    Kind kind = Kind::U32Le;
    int digits = 0; // Ascii and Bcd

    int byteCount() const;
    // The largest number the format holds.
    std::uint64_t largest() const;
    // "u32le", "ascii:8", ...
    QString text() const;
};

std::optional<SerialFormat> parseSerialFormat(const QString& text, QString* why);

// The bytes of `number`; nullopt with the reason when the format cannot hold it.
std::optional<QByteArray> encodeSerial(const SerialFormat& format, std::uint64_t number,
                                       QString* why);

} // namespace record
