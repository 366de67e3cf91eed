#pragma once
// The fields of one Intel HEX record, read from the characters after its colon, laid out as
// Intel's "Hexadecimal Object File Format" (rev. A, 1988) gives them: byte count, load
// offset, record type, data, checksum, two hex digits a byte. This is where a
// record's layout and digits are read, for the firmware loaders (hex_records.h, which
// decides what a sound record is) and for the converter library alike. Plain C++, so that
// the converter library needs nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hexrecords {

inline constexpr std::uint8_t kDataRecord = 0x00;
inline constexpr std::uint8_t kEndOfFileRecord = 0x01;
inline constexpr std::uint8_t kExtendedSegmentRecord = 0x02;
inline constexpr std::uint8_t kExtendedLinearRecord = 0x04;

// A hex digit's value; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class RecordFields {
public:
    // Positions counted in characters after the colon.
    static constexpr std::size_t kCountAt = 0;
    static constexpr std::size_t kOffsetAt = 2;
    static constexpr std::size_t kTypeAt = 6;
    static constexpr std::size_t kDataAt = 8;
    static constexpr std::size_t npos = std::string_view::npos;

    // `digits`: the text after the colon, to the end of the line or of the text.
    explicit constexpr RecordFields(std::string_view digits) : digits_(digits) {}

    // The characters present after the colon.
    constexpr std::size_t size() const { return digits_.size(); }
    // Whether the `width` characters at `at` are present.
    constexpr bool has(std::size_t at, std::size_t width) const {
        return at + width <= digits_.size();
    }
    // Where the first character that is no hex digit lies among the first `width` present
    // ones; npos when there is none.
    constexpr std::size_t firstNonHexDigit(std::size_t width) const {
        for (std::size_t i = 0; i < width && i < digits_.size(); ++i)
            if (hexDigitValue(digits_[i]) < 0) return i;
        return npos;
    }
    constexpr bool hexDigitsAt(std::size_t at, std::size_t width) const {
        if (!has(at, width)) return false;
        for (std::size_t i = at; i < at + width; ++i)
            if (hexDigitValue(digits_[i]) < 0) return false;
        return true;
    }
    // The value of the `width` characters at `at`, most significant first; a character
    // that is not present counts as 0. A hex digit gives its own value, any other
    // character its low four bits after taking 7 from 'A'..'F' and 0x27 from 'a'..'f' (which
    // a hex digit gives as well): the rule of readers that take every character.
    constexpr std::uint32_t value(std::size_t at, std::size_t width) const {
        std::uint32_t result = 0;
        for (std::size_t i = at; i < at + width; ++i)
            result = (result << 4) | (i < digits_.size() ? anyDigitValue(digits_[i]) : 0u);
        return result;
    }

    constexpr std::uint8_t count() const { return std::uint8_t(value(kCountAt, 2)); }
    constexpr std::uint16_t offset() const { return std::uint16_t(value(kOffsetAt, 4)); }
    constexpr std::uint8_t type() const { return std::uint8_t(value(kTypeAt, 2)); }
    // Where data byte `k` lies, and its value.
    static constexpr std::size_t dataByteAt(std::size_t k) { return kDataAt + 2 * k; }
    constexpr std::uint8_t dataByte(std::size_t k) const {
        return std::uint8_t(value(dataByteAt(k), 2));
    }
    // The characters the byte count announces, from the count through the checksum.
    constexpr std::size_t wanted() const { return 2 * (std::size_t(count()) + 5); }
    // Whether the announced bytes, checksum included, add up to 0 modulo 256.
    constexpr bool checksumRight() const {
        std::uint8_t sum = 0;
        for (std::size_t at = 0; at < wanted(); at += 2)
            sum = std::uint8_t(sum + value(at, 2));
        return sum == 0;
    }
    // The characters after the record's checksum.
    constexpr std::string_view rest() const {
        return wanted() < digits_.size() ? digits_.substr(wanted()) : std::string_view();
    }

private:
    static constexpr std::uint32_t anyDigitValue(char c) {
        auto v = std::uint32_t(static_cast<unsigned char>(c));
        if (c >= 'A' && c <= 'F')
            v -= 7;
        else if (c >= 'a' && c <= 'f')
            v -= 0x27;
        return v & 0x0F;
    }

    std::string_view digits_;
};

} // namespace hexrecords
