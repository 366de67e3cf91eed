#include "stm32_clones.h"

#include <cstring>

namespace devices {

namespace {

constexpr std::uint32_t kFlash = 0x08000000;
constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kRam = 0x20000000;

// PY32F0xx (Puya PY32F030 reference manual and py32f030x8.h / py32f002ax5.h of
// OpenPuya/PY32F0xx_Firmware): 128-byte pages in 4 KB sectors, up to 64 KB. Its loader's
// erase unit (page or sector) is not documented, and every public PY32 host erases the whole
// flash (wagiminator/MCU-Flash-Tools puyaisp.py, Air-duino/AirISP): so does this one. Erase
// times were not found: the STM32F0's page times stand in as a bound.
constexpr Stm32EraseUnits kPy32Pages64k[] = {{128, 512, 20, 40}};

// GD32F10x medium density and GD32F1x0: 1 KB pages. GD32F30x high and extra density: 2 KB
// pages in the first 512 KB, 4 KB beyond (blackmagic-debug src/target/stm32f1.c, GD32F1
// application note AN002). How the loader numbers the 4 KB pages is not published.
constexpr Stm32EraseUnits kGd32Pages128k[] = {{1 * kKiB, 128, 20, 40}};
constexpr Stm32EraseUnits kGd32Pages512k[] = {{2 * kKiB, 256, 20, 40}};
constexpr Stm32EraseUnits kGd32Pages3m[] = {{2 * kKiB, 256, 20, 40}, {4 * kKiB, 640, 20, 40}};

constexpr Stm32Area kF1System = {0x1FFFF000, 0x1FFFF800};
constexpr Stm32Area kF1Options = {0x1FFFF800, 0x1FFFF810};

constexpr auto kP = Stm32Layout::Pages;

// The loader's version byte and erase command of the clones were not found recorded: a PY32
// host lists Extended Erase (0x44) only; a GD32 loader is taken to answer as the STM32F10x it
// stands in for (protocol 2.2, Erase 0x43). The download itself follows what the loader's Get
// answer lists, whatever these say.
constexpr Stm32Clone kClones[] = {
    // Answers 0x440 as the STM32F030x8/F05x. Its option bytes at 0x1FFF0E80 read
    // AA BE 55 41 ... on a new chip, where the ST loader maps nothing; its size word is at
    // 0x1FFF0FFC (blackmagic-debug src/target/puya.c).
    {"py32f0xx",
     {0x440, "PY32F0xx", "PY32", kFlash, 64, 0x1FFF0FFC, kP, kPy32Pages64k, kStm32ExtendedErase,
      0x31, 4, 0xFF, kRam + 0x800, kRam + 3 * kKiB, 105},
     Stm32CloneTell::ProbeAnswered,
     0x1FFF0E80,
     Stm32SizeCode::Py32,
     {0x440, {0x1FFF0000, 0x1FFF1000}, {0x1FFF0E80, 0x1FFF0E90}},
     0,
     8},
    {"gd32f103",
     {0x410, "GD32F10x/F1x0", "GD32", kFlash, 128, 0x1FFFF7E0, kP, kGd32Pages128k, kStm32Erase,
      0x22, 4, 0xFF, kRam + 0x200, kRam + 20 * kKiB, 105},
     Stm32CloneTell::SramInSizeWord,
     0,
     Stm32SizeCode::KbLow16,
     {0x410, kF1System, kF1Options},
     128 * kKiB,
     20},
    {"gd32f303",
     {0x414, "GD32F30x 大容量", "GD32", kFlash, 512, 0x1FFFF7E0, kP, kGd32Pages512k, kStm32Erase,
      0x22, 4, 0xFF, kRam + 0x200, kRam + 64 * kKiB, 105},
     Stm32CloneTell::SramInSizeWord,
     0,
     Stm32SizeCode::KbLow16,
     {0x414, kF1System, kF1Options},
     512 * kKiB,
     64},
    {"gd32f303",
     {0x430, "GD32F30x 超大容量", "GD32", kFlash, 3072, 0x1FFFF7E0, kP, kGd32Pages3m, kStm32Erase,
      0x22, 4, 0xFF, kRam + 0x200, kRam + 96 * kKiB, 105},
     Stm32CloneTell::SramInSizeWord,
     0,
     Stm32SizeCode::KbLow16,
     {0x430, kF1System, kF1Options},
     512 * kKiB,
     96},
};

} // namespace

std::span<const Stm32Clone> stm32Clones() {
    return kClones;
}

const Stm32Clone* stm32CloneOfPart(const Stm32Part& part) {
    for (const Stm32Clone& clone : kClones)
        if (&clone.part == &part) return &clone;
    return nullptr;
}

const Stm32Clone* stm32CloneAnswering(std::uint16_t productId, Stm32CloneTell tell) {
    for (const Stm32Clone& clone : kClones)
        if (clone.part.productId == productId && clone.tell == tell) return &clone;
    return nullptr;
}

bool stm32IsCloneName(const char* deviceName) {
    for (const Stm32Clone& clone : kClones)
        if (std::strcmp(clone.deviceName, deviceName) == 0) return true;
    return false;
}

std::uint32_t stm32FlashKbOfSizeWord(const Stm32Part& part, std::uint32_t raw) {
    const Stm32Clone* clone = stm32CloneOfPart(part);
    if (clone && clone->sizeCode == Stm32SizeCode::Py32) return ((raw & 0x7) + 1) * 8;
    return raw & 0xFFFF;
}

} // namespace devices
