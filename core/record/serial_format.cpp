/*
 * Reads a serial format from text, tells its size and range, and lays a number into bytes by it.
 * parseSerialFormat yields a SerialFormat, and encodeSerial checks the number against that
 * format's largest() before writing, so a number is refused rather than cut short.
 */
#include "serial_format.h"

#include <QRegularExpression>

namespace record {

namespace {

// Twenty decimal digits already pass 2^64; nineteen is the most a number here can fill.
constexpr int kMostDigits = 19;

// With at most nineteen digits the product stays within 64 bits: 10^19 is below 2^64, which is
// about 1.8 x 10^19.
std::uint64_t powerOfTen(int digits) {
    std::uint64_t value = 1;
    for (int i = 0; i < digits; ++i)
        value *= 10;
    return value;
}

} // namespace

int SerialFormat::byteCount() const {
    switch (kind) {
    case Kind::U32Le:
    case Kind::U32Be:
        return 4;
    case Kind::Ascii:
        return digits;
    case Kind::Bcd:
        // Rounds up: bcd:5 takes three bytes, the first holding a zero digit.
        return (digits + 1) / 2;
    }
    return 0;
}

std::uint64_t SerialFormat::largest() const {
    if (kind == Kind::U32Le || kind == Kind::U32Be) return 0xFFFFFFFFu;
    return powerOfTen(digits) - 1;
}

QString SerialFormat::text() const {
    switch (kind) {
    case Kind::U32Le:
        return QStringLiteral("u32le");
    case Kind::U32Be:
        return QStringLiteral("u32be");
    case Kind::Ascii:
        return QStringLiteral("ascii:%1").arg(digits);
    case Kind::Bcd:
        return QStringLiteral("bcd:%1").arg(digits);
    }
    return {};
}

std::optional<SerialFormat> parseSerialFormat(const QString& text, QString* why) {
    // Trimmed and lower-cased first, so " ASCII:8 " reads as ascii:8.
    const QString lower = text.trimmed().toLower();
    if (lower == QLatin1String("u32le")) return SerialFormat{SerialFormat::Kind::U32Le, 0};
    if (lower == QLatin1String("u32be")) return SerialFormat{SerialFormat::Kind::U32Be, 0};
    static const QRegularExpression counted(QStringLiteral("^(ascii|bcd):([0-9]+)$"));
    const QRegularExpressionMatch match = counted.match(lower);
    if (match.hasMatch()) {
        const int digits = match.captured(2).toInt();
        // A count too long for an int reads as 0 and so gets the same 1-to-19 reason as ascii:0 or
        // bcd:20.
        if (digits >= 1 && digits <= kMostDigits)
            return SerialFormat{match.captured(1) == QLatin1String("ascii")
                                    ? SerialFormat::Kind::Ascii
                                    : SerialFormat::Kind::Bcd,
                                digits};
        if (why)
            *why = QStringLiteral("serial format %1: N must be 1 to %2").arg(text).arg(kMostDigits);
        return std::nullopt;
    }
    if (why)
        *why =
            QStringLiteral("serial format %1 is not one of u32le, u32be, ascii:N, bcd:N").arg(text);
    return std::nullopt;
}

std::optional<QByteArray> encodeSerial(const SerialFormat& format, std::uint64_t number,
                                       QString* why) {
    if (number > format.largest()) {
        if (why)
            *why = QStringLiteral("serial number %1 does not fit %2 (at most %3)")
                       .arg(number)
                       .arg(format.text())
                       .arg(format.largest());
        return std::nullopt;
    }
    QByteArray bytes;
    switch (format.kind) {
    case SerialFormat::Kind::U32Le:
        // 0x12345678 goes out as 78 56 34 12 here and as 12 34 56 78 below; the check against
        // largest() has already kept the number within 32 bits.
        for (int i = 0; i < 4; ++i)
            bytes.append(char((number >> (8 * i)) & 0xFF));
        break;
    case SerialFormat::Kind::U32Be:
        for (int i = 3; i >= 0; --i)
            bytes.append(char((number >> (8 * i)) & 0xFF));
        break;
    case SerialFormat::Kind::Ascii:
        // 42 as ascii:5 gives "00042".
        bytes = QByteArray::number(qulonglong(number)).rightJustified(format.digits, '0');
        break;
    case SerialFormat::Kind::Bcd: {
        const QByteArray decimal =
            QByteArray::number(qulonglong(number)).rightJustified(format.byteCount() * 2, '0');
        for (qsizetype i = 0; i < decimal.size(); i += 2)
            bytes.append(char(((decimal.at(i) - '0') << 4) | (decimal.at(i + 1) - '0')));
        break;
    }
    }
    return bytes;
}

} // namespace record
