/*
 * Builds test firmware and runs the core's LPC2000 engine without the window. makeImage produces
 * seeded bytes, toHex turns them into Intel HEX text, writeFile stores that text, and padded gives
 * the bytes the flash should hold. LogicRunner records every report from the engine and stands in
 * for the window's button.
 */
#include "lpc_harness.h"

#include "settings_store.h"
#include "test_support.h"

#include <QFile>
#include <random>

namespace lpctest {

std::vector<std::uint8_t> makeImage(std::size_t size, unsigned seed, bool validVectors) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    // The word at 0x14 becomes minus the sum of the other seven little-endian words, so all eight
    // sum to zero modulo 2^32; images shorter than 32 bytes stay purely random.
    if (validVectors && size >= 32) {
        std::uint32_t sum = 0;
        for (std::size_t at = 0; at < 32; at += 4)
            if (at != 0x14)
                sum += std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 |
                       std::uint32_t(image[at + 2]) << 16 | std::uint32_t(image[at + 3]) << 24;
        const std::uint32_t word = 0u - sum;
        for (int i = 0; i < 4; ++i)
            image[0x14 + std::size_t(i)] = static_cast<std::uint8_t>(word >> (8 * i));
    } else if (!validVectors && size >= 32) {
        image[0x14] ^= 0x5A; // whatever it was, now it is not the right word
    }
    return image;
}

namespace {
// The record is length, big-endian address, type and data, then a checksum byte that brings the
// byte sum to zero modulo 256; n must fit in one byte.
QByteArray record(std::uint16_t address, std::uint8_t type, const std::uint8_t* data,
                  std::size_t n) {
    QByteArray raw;
    raw.append(char(n));
    raw.append(char(address >> 8));
    raw.append(char(address & 0xFF));
    raw.append(char(type));
    raw.append(reinterpret_cast<const char*>(data), qsizetype(n));
    std::uint8_t sum = 0;
    for (char c : raw)
        sum = static_cast<std::uint8_t>(sum + std::uint8_t(c));
    raw.append(char(std::uint8_t(0x100 - sum)));
    return ":" + raw.toHex().toUpper() + "\r\n";
}
} // namespace

QByteArray toHex(const std::vector<std::uint8_t>& image) {
    QByteArray text;
    for (std::size_t at = 0; at < image.size(); at += 32) {
        // Each 64 KB boundary, including offset 0, gets a type 4 record carrying the upper 16 bits
        // of the offset.
        if (at % 65536 == 0) {
            const std::uint8_t base[2] = {std::uint8_t(at >> 24), std::uint8_t(at >> 16)};
            text += record(0, 4, base, 2);
        }
        // For 100 bytes this gives records of 32 bytes at 0, 32 and 64, then one of 4 bytes at 96.
        text += record(static_cast<std::uint16_t>(at & 0xFFFF), 0, image.data() + at,
                       std::min<std::size_t>(32, image.size() - at));
    }
    text += ":00000001FF\r\n";
    return text;
}

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> image) {
    const std::size_t r = image.size() % 4096;
    // A nonzero remainder that is a multiple of 45 gets one extra zero byte, so 4095 bytes become
    // 4096; zeros then round the size up to a multiple of 4.
    if (r > 0 && r % 45 == 0) image.push_back(0);
    while (image.size() % 4 != 0)
        image.push_back(0);
    return image;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

LogicRunner::LogicRunner() {
    engine.setFileLoading(lpc2000::FileLoading::AtPartId);
}

LogicRunner::~LogicRunner() {
    engine.cancel();
}

void LogicRunner::start() {
    core::DownloadRequest request;
    request.portPath = platform::SettingsStore::portMapping("COM1");
    request.firmwarePath = fileName;
    request.baud = baud;
    request.reset.pulse = reset;
    request.reset.pulseMs = 300;
    request.waitFactor = lpc2000::waitFactorFromText(waitFactor);
    request.device = device;
    request.verify = verify;
    engine.start(request, line, *this);
    // If the engine is not running after start, the flag keeps its value and waitDone can return
    // at once.
    if (engine.running()) buttonEnabled = false;
}

void LogicRunner::finished(core::DownloadResult r, const QString&) {
    result = r;
    buttonEnabled = true;
    // Only a Programmed result with automatic download on counts as a minimising.
    if (r == core::DownloadResult::Programmed && autoDl) ++minimised;
}

bool LogicRunner::waitDone(int timeoutMs) {
    return testing_support::waitUntil([this] { return buttonEnabled; }, timeoutMs);
}

} // namespace lpctest
