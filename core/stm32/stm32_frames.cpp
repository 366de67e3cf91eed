#include "stm32_frames.h"

#include <algorithm>

namespace stm32 {

namespace {

// Answer bytes each step waits for at least (index = step).
constexpr std::uint8_t kExpectedLength[] = {1, 1, 5, 5, 1, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1};

struct PageSizeRow {
    std::uint16_t productId;
    std::uint32_t pageSize;
};

// Flash page size by device ID (STM32F10x reference manual): low-, medium-density and
// value-line parts have 1 KB pages; high-density, XL-density, connectivity-line and
// high-density value-line parts have 2 KB pages.
constexpr PageSizeRow kPageSizes[] = {
    {0x412, 1024}, {0x410, 1024}, {0x420, 1024}, {0x414, 2048},
    {0x430, 2048}, {0x418, 2048}, {0x428, 2048},
};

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
    const auto n = std::uint8_t(count - 1);
    return {n, std::uint8_t(~n)};
}

Frame erasePagesFrame(std::uint32_t firstPage, std::uint32_t count) {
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

Frame writeDataFrame(const std::uint8_t* data, std::size_t count) {
    const std::size_t padded = (count + 3) / 4 * 4;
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
    for (const auto& row : kPageSizes)
        if (row.productId == productId) return row.pageSize;
    return 1024;
}

std::uint32_t pagesFor(std::size_t imageSize, std::uint32_t pageSize) {
    return std::uint32_t((imageSize + pageSize - 1) / pageSize);
}

int answerLength(Step step, const std::uint8_t* bytes, int count, int readCount) {
    const auto index = static_cast<std::uint32_t>(step);
    if (index < 1 || index >= std::size(kExpectedLength)) return 1;
    if (count >= 1 && bytes[0] != kAck)
        return 1; // not an answer this step can accept: judged (and dropped) at once
    if (step == Step::Get || step == Step::GetId) {
        // ACK, N, N + 1 bytes, ACK.
        if (count < 2) return kExpectedLength[index];
        return std::max<int>(kExpectedLength[index], bytes[1] + 4);
    }
    if (step == Step::VerifyData) return 1 + readCount;
    return kExpectedLength[index];
}

} // namespace stm32
