#define IHEXTOBIN_BUILDING 1
#include "ihex_to_bin.h"

#include "record_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// Digit rule: 'A'..'F' less 7, 'a'..'f' less 0x27, then the low four bits. Every
// character has a value; none is rejected.
std::uint32_t digitValue(char c) {
    auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    if (c >= 'A' && c <= 'F')
        v -= 7;
    else if (c >= 'a' && c <= 'f')
        v -= 0x27;
    return v & 0x0F;
}

// Value of `count` digits from `text`, most significant first. Digits that would lie at
// or beyond the terminating NUL count as 0 and are not read.
std::uint32_t digitsValue(const char* text, int count) {
    std::uint32_t value = 0;
    bool ended = false;
    for (int i = 0; i < count; ++i) {
        if (!ended && text[i] == '\0') ended = true;
        value = (value << 4) | (ended ? 0u : digitValue(text[i]));
    }
    return value;
}

std::uint32_t hex2byte(const char* text) {
    return digitsValue(text, 2);
}
std::uint32_t hex2word(const char* text) {
    return digitsValue(text, 4);
}

std::uint32_t hex2dw(const char* text) {
    std::uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p)
        value = (value << 4) | digitValue(*p);
    return value;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Whole file as text closed by a NUL; empty pointer when it cannot be read.
std::unique_ptr<char[]> readText(const char* path, long& size) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!text) return nullptr;
    if (std::fread(text.get(), 1, static_cast<size_t>(size), file.get()) !=
        static_cast<size_t>(size))
        return nullptr;
    text[static_cast<size_t>(size)] = '\0';
    return text;
}

} // namespace

IHEXTOBIN_EXPORT std::int32_t DecodeHex(const char* path, std::uint8_t* buffer) {
    if (path == nullptr || buffer == nullptr) return 0;
    long size = 0;
    const std::unique_ptr<char[]> content = readText(path, size);
    if (!content) return 0;
    // The text ends at its first NUL, as a C string does.
    const std::string_view text(content.get());

    // Records are found by their colon; a record's fields are read at fixed places after it
    // by the firmware loaders' field reader, but without their checks: this converter takes
    // every character as a digit, skips the checksum and decodes what a record cut short
    // holds (the window refuses a damaged file before it comes here).
    std::size_t colon = 0;
    std::uint32_t base = 0;
    for (;;) {
        if (colon >= text.size() || text[colon] != ':') return 2;
        const hexrecords::RecordFields fields(text.substr(colon + 1));
        // A record cut short before its type ends the decoding.
        if (!fields.has(hexrecords::RecordFields::kTypeAt, 2)) return 2;
        std::size_t next = colon + 1; // a record of another type is skipped from here
        if (fields.hexDigitsAt(hexrecords::RecordFields::kTypeAt, 2)) {
            switch (fields.type()) {
            case hexrecords::kDataRecord: {
                std::uint32_t offset = fields.offset();
                for (std::size_t k = 0; k < fields.count(); ++k, ++offset) {
                    if (!fields.has(hexrecords::RecordFields::dataByteAt(k), 2)) return 2;
                    // Bytes that would fall past the 64 KB buffer are dropped.
                    if (offset < kHexImageBufferSize) buffer[offset] = fields.dataByte(k);
                }
                next = colon + 1 + std::min(fields.wanted(), fields.size());
                break;
            }
            case hexrecords::kEndOfFileRecord:
                return 1;
            case hexrecords::kExtendedSegmentRecord:
            case hexrecords::kExtendedLinearRecord: {
                constexpr std::size_t kBaseAt = hexrecords::RecordFields::kDataAt;
                if (!fields.has(kBaseAt, 4)) return 2;
                // The base is remembered, never added to the index: offsets are 16-bit.
                base = fields.value(kBaseAt, 4)
                       << (fields.type() == hexrecords::kExtendedSegmentRecord ? 4 : 16);
                next = colon + 1 + kBaseAt + 2;
                break;
            }
            default:
                break;
            }
        }
        colon = text.find(':', next);
        if (colon == std::string_view::npos) return 2;
    }
    (void)base;
}

IHEXTOBIN_EXPORT std::uint32_t HexToByte(const char* text) {
    return hex2byte(text);
}
IHEXTOBIN_EXPORT std::uint32_t HexToWord(const char* text) {
    return hex2word(text);
}
IHEXTOBIN_EXPORT std::uint32_t HexToDword(const char* text) {
    return hex2dw(text);
}
