/*
 * Builds the byte frames the STM32 boot loader download sends and tells how many answer bytes each
 * step must wait for. No state is kept: the engine calls these per step. Frames of several bytes
 * end in the XOR of the bytes before them, and single command or count bytes go out with their
 * complement.
 */
#include "stm32_frames.h"

#include "stm32_parts.h"

#include <algorithm>

namespace stm32 {

namespace {

// Answer bytes each step waits for at least (index = step).
constexpr std::uint8_t kExpectedLength[] = {1, 1, 5, 5, 1, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// XOR of every byte already in the frame, appended as the Extended Erase checksum.
std::uint8_t xorOf(const Frame& f) {
    std::uint8_t x = 0;
    for (auto b : f)
        x ^= b;
    return x;
}

} // namespace

Frame commandFrame(std::uint8_t command) {
    return {command, std::uint8_t(~command)};
}

Frame addressFrame(std::uint32_t address) {
    Frame f{std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
            std::uint8_t(address)};
    f.push_back(std::uint8_t(f[0] ^ f[1] ^ f[2] ^ f[3]));
    return f;
}

Frame readLengthFrame(std::uint8_t count) {
    // The loader takes count − 1, so a 4-byte read sends 0x03, 0xFC.
    const auto n = std::uint8_t(count - 1);
    return {n, std::uint8_t(~n)};
}

Frame erasePagesFrame(std::uint32_t firstPage, std::uint32_t count) {
    // The count and each page number go as one byte each: firstPage 2 and count 3 give 02 02 03
    // 04, then their XOR, 07.
    Frame f{std::uint8_t(count - 1)};
    for (std::uint32_t p = firstPage; p < firstPage + count; ++p)
        f.push_back(std::uint8_t(p));
    std::uint8_t x = 0;
    for (auto b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

Frame globalEraseFrame() {
    return {0xFF, 0x00};
}

Frame extendedEraseFrame(const std::vector<std::uint16_t>& units) {
    const auto n = std::uint16_t(units.size() - 1);
    Frame f{std::uint8_t(n >> 8), std::uint8_t(n)};
    for (std::uint16_t unit : units) {
        f.push_back(std::uint8_t(unit >> 8));
        f.push_back(std::uint8_t(unit));
    }
    f.push_back(xorOf(f));
    return f;
}

Frame extendedGlobalEraseFrame() {
    return {0xFF, 0xFF, 0x00};
}

Frame writeDataFrame(const std::uint8_t* data, std::size_t count, std::size_t granularity) {
    // Rounds up to whole units: 250 bytes at granularity 8 become 256, so the length byte is 255
    // and six 0xFF follow the data.
    const std::size_t padded = (count + granularity - 1) / granularity * granularity;
    Frame f;
    f.reserve(padded + 2);
    f.push_back(std::uint8_t(padded - 1));
    f.insert(f.end(), data, data + count);
    f.resize(1 + padded, 0xFF);
    std::uint8_t x = 0;
    for (auto b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

std::uint32_t pageSizeForProductId(std::uint16_t productId) {
    const devices::Stm32Part* part = devices::stm32PartById(productId);
    return devices::stm32UnitBytes(part ? *part : devices::stm32FallbackPart(), 0);
}

std::uint32_t pagesFor(std::size_t imageSize, std::uint32_t pageSize) {
    return std::uint32_t((imageSize + pageSize - 1) / pageSize);
}

int answerLength(Step step, const std::uint8_t* bytes, int count, int readCount) {
    const auto index = static_cast<std::uint32_t>(step);
    // Checked before the table bound because UidData lies past the table. It waits for an ACK plus
    // twelve bytes.
    if (step == Step::UidData) return count >= 1 && bytes[0] != kAck ? 1 : 1 + 12;
    // Index 0 and the steps past the table wait for a single byte.
    if (index < 1 || index >= std::size(kExpectedLength)) return 1;
    if (count >= 1 && bytes[0] != kAck)
        return 1; // not an answer this step can accept: judged (and dropped) at once
    if (step == Step::Get || step == Step::GetId) {
        // ACK, N, N + 1 bytes, ACK.
        if (count < 2) return kExpectedLength[index];
        // Byte 1 is N, so ACK, N, N + 1 bytes and ACK total N + 4: N = 11 waits for 15 bytes.
        return std::max<int>(kExpectedLength[index], bytes[1] + 4);
    }
    if (step == Step::VerifyData) return 1 + readCount;
    return kExpectedLength[index];
}

} // namespace stm32
