/*
 * Finds the chip's frames in the bytes received so far: findChipFrame reports the first complete
 * frame, and beginningOfChipFrame reports where a frame that is still arriving starts. Both scan
 * from the front for a 0x68 whose length field is plausible. Both step back over a 46 B9 lying
 * just before it, so the caller can drop everything earlier.
 */
#include "stc_frame.h"

#include <cstdint>

namespace stc {

namespace {

constexpr std::uint8_t kDirectionChipToHost = 0x68;
constexpr std::uint8_t kFrameEnd = 0x16;
constexpr std::uint8_t kFrameStart0 = 0x46;
constexpr std::uint8_t kFrameStart1 = 0xB9;
// 0x68, two length bytes, checksum, 0x16.
constexpr int kShortestFrame = 5;
// Longer than the longest status frame (59 bytes) and any answer of the boot loader.
constexpr int kLongestFrame = 256;

std::uint8_t byteAt(const QByteArray& bytes, qsizetype i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

} // namespace

std::optional<ChipFrame> findChipFrame(const QByteArray& received) {
    const qsizetype size = received.size();
    for (qsizetype at = 0; at + 2 < size; ++at) {
        if (byteAt(received, at) != kDirectionChipToHost) continue;
        // The length is big-endian: 00 07 after a 0x68 at index 3 puts the 0x16 at index 9.
        const int length = (byteAt(received, at + 1) << 8) | byteAt(received, at + 2);
        // A length below 5 cannot cover its own fields. Such a 0x68 is body data or noise, and the
        // scan goes on past it.
        if (length < kShortestFrame) continue;
        const qsizetype last = at + length - 1;
        // Unlike beginningOfChipFrame, no upper bound applies here. A 0x68 whose end lies past
        // what has arrived is skipped, and a later one may still match.
        if (last >= size || byteAt(received, last) != kFrameEnd) continue;
        const bool started = at >= 2 && byteAt(received, at - 2) == kFrameStart0 &&
                             byteAt(received, at - 1) == kFrameStart1;
        return ChipFrame{started ? at - 2 : at, at, last + 1};
    }
    return std::nullopt;
}

std::optional<qsizetype> beginningOfChipFrame(const QByteArray& received) {
    const qsizetype size = received.size();
    for (qsizetype at = 0; at < size; ++at) {
        if (byteAt(received, at) != kDirectionChipToHost) continue;
        // A 0x68 whose two length bytes have not both arrived still counts as a beginning.
        if (at + 2 < size) {
            const int length = (byteAt(received, at + 1) << 8) | byteAt(received, at + 2);
            if (length < kShortestFrame || length > kLongestFrame) continue;
        }
        const bool started = at >= 2 && byteAt(received, at - 2) == kFrameStart0 &&
                             byteAt(received, at - 1) == kFrameStart1;
        return started ? at - 2 : at;
    }
    // A frame start whose 0x68 has not arrived yet.
    if (size >= 2 && byteAt(received, size - 2) == kFrameStart0 &&
        byteAt(received, size - 1) == kFrameStart1)
        return size - 2;
    // A lone 0x46 as the very last byte may be the first half of a frame start.
    if (size >= 1 && byteAt(received, size - 1) == kFrameStart0) return size - 1;
    return std::nullopt;
}

} // namespace stc
