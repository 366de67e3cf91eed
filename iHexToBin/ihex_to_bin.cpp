#define IHEXTOBIN_BUILDING 1
#include "ihex_to_bin.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    const std::unique_ptr<char[]> text = readText(path, size);
    if (!text) return 0;

    const char* p = text.get();
    const char* const end = text.get() + size; // the NUL
    std::int32_t status = 0;
    std::uint32_t base = 0;
    for (;;) {
        if (*p != ':') return 2;
        // Every record is read at fixed offsets from its colon, up to the type at +8.
        // A record cut short by the end of the text ends the decoding.
        if (end - p < 9) return 2;
        if (p[7] != '0') {
            ++p;
        } else {
            switch (p[8]) {
            case '0': {
                const std::uint32_t count = hex2byte(p + 1);
                std::uint32_t offset = hex2word(p + 3);
                p += 9;
                for (std::uint32_t k = 0; k < count; ++k) {
                    if (end - p < 2) return 2;
                    // Bytes that would fall past the 64 KB buffer are dropped.
                    if (offset < kHexImageBufferSize)
                        buffer[offset] = static_cast<std::uint8_t>(hex2byte(p));
                    ++offset;
                    p += 2;
                }
                p += end - p < 2 ? end - p : 2; // checksum: neither computed nor compared
                break;
            }
            case '1':
                status = 1;
                break;
            case '2':
            case '4':
                p += 9;
                if (end - p < 4) return 2;
                // The base is remembered, never added to the index: offsets are 16-bit.
                base = hex2word(p) << (p[-1] == '2' ? 4 : 16);
                p += 2;
                break;
            default:
                ++p;
                break;
            }
        }
        if (status != 0) return status;
        while (p < end && *p != ':')
            ++p;
        if (p >= end) return 2;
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
