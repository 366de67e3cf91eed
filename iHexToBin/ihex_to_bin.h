#pragma once
// The converter library's four exports. Texts are NUL-terminated single-byte strings.

#include <cstdint>

#if defined(IHEXTOBIN_BUILDING)
#define IHEXTOBIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define IHEXTOBIN_EXPORT extern "C"
#endif

// Size of the output buffer DecodeHex fills; the caller supplies and zero-fills it.
inline constexpr std::uint32_t kHexImageBufferSize = 65536;

// Status: 0 = file cannot be opened or read; 1 = an end-of-file record was reached;
// 2 = the text does not begin with ':' or ended without an end-of-file record.
IHEXTOBIN_EXPORT std::int32_t DecodeHex(const char* path, std::uint8_t* buffer);
IHEXTOBIN_EXPORT std::uint32_t HexToByte(const char* text);
IHEXTOBIN_EXPORT std::uint32_t HexToWord(const char* text);
IHEXTOBIN_EXPORT std::uint32_t HexToDword(const char* text);

// Signature of DecodeHex for callers that look it up at run time.
using DecodeHexFunction = std::int32_t (*)(const char*, std::uint8_t*);
