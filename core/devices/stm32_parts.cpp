#include "stm32_parts.h"

#include <cstring>

#include "stm32_clones.h"

#include <algorithm>

namespace devices {

namespace {

constexpr std::uint32_t kFlash = 0x08000000;
constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kRam = 0x20000000;

// Where each row's figures come from:
// - product ID, USART loader protocol version, the RAM the loader keeps for itself: ST
//   application note AN2606 (STM32 system memory boot mode), the "bootloader
//   device-dependent parameters" and each series' bootloader section;
// - Erase (0x43) or Extended Erase (0x44): ST application note AN3155 (USART protocol used in
//   the STM32 bootloader): loaders of protocol 2.x list Erase, of protocol 3.x Extended Erase;
// - page or sector layout, flash-size register address, write unit: the series' reference
//   manual, named at each series below;
// - erase and programming times: the series' data sheets (typical and maximum).

// STM32F0 (RM0091, RM0360; data sheets: page erase 20 ms typical, 40 ms at most).
constexpr Stm32EraseUnits kF0Pages32k[] = {{1 * kKiB, 32, 20, 40}};
constexpr Stm32EraseUnits kF0Pages64k[] = {{1 * kKiB, 64, 20, 40}};
constexpr Stm32EraseUnits kF0Pages128k[] = {{2 * kKiB, 64, 20, 40}};
constexpr Stm32EraseUnits kF0Pages256k[] = {{2 * kKiB, 128, 20, 40}};

// STM32F10x (RM0008, RM0041; data sheets: page erase 20 to 40 ms, half-word 52.5 us).
// XL density has two banks; the loader numbers the pages of both in one row.
constexpr Stm32EraseUnits kF1Pages32k[] = {{1 * kKiB, 32, 20, 40}};
constexpr Stm32EraseUnits kF1Pages128k[] = {{1 * kKiB, 128, 20, 40}};
constexpr Stm32EraseUnits kF1Pages256k[] = {{2 * kKiB, 128, 20, 40}};
constexpr Stm32EraseUnits kF1Pages512k[] = {{2 * kKiB, 256, 20, 40}};
constexpr Stm32EraseUnits kF1Pages1m[] = {{2 * kKiB, 512, 20, 40}};

// STM32F2 and STM32F4 (RM0033, RM0090, RM0368, RM0383, RM0390, RM0386, RM0401, RM0402,
// RM0430; data sheets at 32-bit parallelism: 16 KB sector 400/800 ms, 64 KB 1.1/2.4 s,
// 128 KB 2/4 s). Dual-bank parts number bank 2 from sector 12.
constexpr Stm32EraseUnits kF4Sectors128k[] = {{16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}};
constexpr Stm32EraseUnits kF4Sectors256k[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 1, 2000, 4000}};
constexpr Stm32EraseUnits kF4Sectors512k[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 3, 2000, 4000}};
constexpr Stm32EraseUnits kF4Sectors1m[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 7, 2000, 4000}};
constexpr Stm32EraseUnits kF4Sectors1536k[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 11, 2000, 4000}};
constexpr Stm32EraseUnits kF4Sectors2mDualBank[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 7, 2000, 4000},
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 7, 2000, 4000}};

// STM32F3 (RM0316, RM0313, RM0364, RM0365, RM0366; data sheets: page erase 20/40 ms).
constexpr Stm32EraseUnits kF3Pages64k[] = {{2 * kKiB, 32, 20, 40}};
constexpr Stm32EraseUnits kF3Pages256k[] = {{2 * kKiB, 128, 20, 40}};
constexpr Stm32EraseUnits kF3Pages512k[] = {{2 * kKiB, 256, 20, 40}};

// STM32F7 (RM0431, RM0385, RM0410, single-bank mode as delivered; data sheets at 32-bit
// parallelism, the 256 KB sector up to 4 s).
constexpr Stm32EraseUnits kF7Sectors512k[] = {
    {16 * kKiB, 4, 400, 800}, {64 * kKiB, 1, 1100, 2400}, {128 * kKiB, 3, 2000, 4000}};
constexpr Stm32EraseUnits kF7Sectors1m[] = {
    {32 * kKiB, 4, 500, 1100}, {128 * kKiB, 1, 1100, 2400}, {256 * kKiB, 3, 2000, 4000}};
constexpr Stm32EraseUnits kF7Sectors2m[] = {
    {32 * kKiB, 4, 500, 1100}, {128 * kKiB, 1, 1100, 2400}, {256 * kKiB, 7, 2000, 4000}};

// STM32G0 and STM32G4 single-bank parts (RM0444, RM0454, RM0440; data sheets: 2 KB page
// erase 22 ms typical, 40 ms at most; a double word of 64 bits with ECC programmed at once).
constexpr Stm32EraseUnits kG0Pages64k[] = {{2 * kKiB, 32, 22, 40}};
constexpr Stm32EraseUnits kG0Pages128k[] = {{2 * kKiB, 64, 22, 40}};
constexpr Stm32EraseUnits kG4Pages512k[] = {{2 * kKiB, 256, 22, 40}};
// STM32G0B1/G0C1 (RM0444) and STM32G47x/G48x (RM0440) have two banks; as delivered the
// G47x/G48x is in dual-bank mode (DBANK = 1) with 2 KB pages, 4 KB pages in single-bank mode.
constexpr Stm32EraseUnits kG0Pages512kDualBank[] = {{2 * kKiB, 256, 22, 40}};

// STM32L0 (RM0377, RM0367, RM0376): 128-byte pages; STM32L1 (RM0038): 256-byte pages. Data
// sheets: a page erases in 3.2 ms (rounded up to 4). Erased flash reads 0x00.
constexpr Stm32EraseUnits kL0Pages16k[] = {{128, 128, 4, 4}};
constexpr Stm32EraseUnits kL0Pages32k[] = {{128, 256, 4, 4}};
constexpr Stm32EraseUnits kL0Pages64k[] = {{128, 512, 4, 4}};
constexpr Stm32EraseUnits kL0Pages192k[] = {{128, 1536, 4, 4}};
constexpr Stm32EraseUnits kL1Pages128k[] = {{256, 512, 4, 4}};
constexpr Stm32EraseUnits kL1Pages256k[] = {{256, 1024, 4, 4}};
constexpr Stm32EraseUnits kL1Pages384k[] = {{256, 1536, 4, 4}};
constexpr Stm32EraseUnits kL1Pages512k[] = {{256, 2048, 4, 4}};

// STM32L4 single-bank parts (RM0394; data sheets: 2 KB page erase 22 ms typical, 24.5 ms at
// most; double words of 64 bits with ECC).
constexpr Stm32EraseUnits kL4Pages128k[] = {{2 * kKiB, 64, 22, 25}};
constexpr Stm32EraseUnits kL4Pages256k[] = {{2 * kKiB, 128, 22, 25}};
constexpr Stm32EraseUnits kL4Pages512k[] = {{2 * kKiB, 256, 22, 25}};
// STM32L47x/L48x and L496/L4A6 (RM0351): two banks of 2 KB pages, 512 pages on 1 MB.
constexpr Stm32EraseUnits kL4Pages1m[] = {{2 * kKiB, 512, 22, 25}};

// STM32H74x/75x (RM0433): two banks of eight 128 KB sectors; flash words of 256 bits with
// ECC (32 bytes); data sheet: a sector erases in 2 s, 4 s at most.
constexpr Stm32EraseUnits kH7Sectors2m[] = {{128 * kKiB, 16, 2000, 4000}};

constexpr std::uint8_t kE = kStm32Erase;
constexpr std::uint8_t kX = kStm32ExtendedErase;
constexpr auto kP = Stm32Layout::Pages;
constexpr auto kS = Stm32Layout::Sectors;

// Flash-size registers: F0/F3 0x1FFFF7CC, F1 0x1FFFF7E0, F2/F4 and F72x/73x 0x1FFF7A22,
// F74x-F77x 0x1FF0F442, G0/G4/L4 0x1FFF75E0, L0 0x1FF8007C, L1 categories 1 and 2
// 0x1FF8004C, L1 categories 3 to 6 0x1FF800CC, H74x/75x 0x1FF1E880.
constexpr Stm32Part kParts[] = {
    // STM32F0: loader protocol 3.1; the loader keeps 2 KB of RAM (6 KB on F07x/F09x).
    {0x444, "STM32F03xx4/6", "F0", kFlash, 32, 0x1FFFF7CC, kP, kF0Pages32k, kX, 0x31, 4, 0xFF,
     kRam + 0x800, kRam + 4 * kKiB, 105},
    {0x445, "STM32F04xxx/F070x6", "F0", kFlash, 32, 0x1FFFF7CC, kP, kF0Pages32k, kX, 0x31, 4, 0xFF,
     kRam + 0x800, kRam + 6 * kKiB, 105},
    {0x440, "STM32F030x8/F05xxx", "F0", kFlash, 64, 0x1FFFF7CC, kP, kF0Pages64k, kX, 0x31, 4, 0xFF,
     kRam + 0x800, kRam + 8 * kKiB, 105},
    {0x448, "STM32F070xB/F07xxx", "F0", kFlash, 128, 0x1FFFF7CC, kP, kF0Pages128k, kX, 0x31, 4,
     0xFF, kRam + 0x1800, kRam + 16 * kKiB, 105},
    {0x442, "STM32F030xC/F09xxx", "F0", kFlash, 256, 0x1FFFF7CC, kP, kF0Pages256k, kX, 0x31, 4,
     0xFF, kRam + 0x1800, kRam + 32 * kKiB, 105},

    // STM32F10x: loader protocol 2.2 (2.1 on XL density), Erase 0x43; the loader keeps
    // 512 bytes of RAM (2 KB on XL density, 4 KB on the connectivity line).
    {0x412, "STM32F10x 小容量", "F1", kFlash, 32, 0x1FFFF7E0, kP, kF1Pages32k, kE, 0x22, 4, 0xFF,
     kRam + 0x200, kRam + 4 * kKiB, 105},
    {0x410, "STM32F10x 中容量", "F1", kFlash, 128, 0x1FFFF7E0, kP, kF1Pages128k, kE, 0x22, 4, 0xFF,
     kRam + 0x200, kRam + 10 * kKiB, 105},
    // The high-density F10x keeps the family line the download has always logged for it.
    {0x414, "STM32F10x 大容量", "F1", kFlash, 512, 0x1FFFF7E0, kP, kF1Pages512k, kE, 0x22, 4, 0xFF,
     kRam + 0x200, kRam + 32 * kKiB, 105, "STM32F10xxExx 家族"},
    {0x430, "STM32F10x 超大容量", "F1", kFlash, 1024, 0x1FFFF7E0, kP, kF1Pages1m, kE, 0x21, 4, 0xFF,
     kRam + 0x800, kRam + 64 * kKiB, 105},
    {0x418, "STM32F105/107 互联型", "F1", kFlash, 256, 0x1FFFF7E0, kP, kF1Pages256k, kE, 0x22, 4,
     0xFF, kRam + 0x1000, kRam + 64 * kKiB, 105},
    {0x420, "STM32F100 中小容量超值型", "F1", kFlash, 128, 0x1FFFF7E0, kP, kF1Pages128k, kE, 0x22,
     4, 0xFF, kRam + 0x200, kRam + 4 * kKiB, 105},
    {0x428, "STM32F100 大容量超值型", "F1", kFlash, 512, 0x1FFFF7E0, kP, kF1Pages512k, kE, 0x22, 4,
     0xFF, kRam + 0x200, kRam + 24 * kKiB, 105},

    // STM32F2: loader protocol 3.1; the loader keeps 8 KB of RAM.
    {0x411, "STM32F2xxxx", "F2", kFlash, 1024, 0x1FFF7A22, kS, kF4Sectors1m, kX, 0x31, 4, 0xFF,
     kRam + 0x2000, kRam + 64 * kKiB, 16},

    // STM32F3: loader protocol 3.1; the loader keeps 4 to 6 KB of RAM.
    {0x422, "STM32F302xB/C/F303xB/C/F358xx", "F3", kFlash, 256, 0x1FFFF7CC, kP, kF3Pages256k, kX,
     0x31, 4, 0xFF, kRam + 0x1400, kRam + 32 * kKiB, 105},
    {0x432, "STM32F373xx/F378xx", "F3", kFlash, 256, 0x1FFFF7CC, kP, kF3Pages256k, kX, 0x31, 4,
     0xFF, kRam + 0x1400, kRam + 16 * kKiB, 105},
    {0x438, "STM32F303x4/6/8/F334xx/F328xx", "F3", kFlash, 64, 0x1FFFF7CC, kP, kF3Pages64k, kX,
     0x31, 4, 0xFF, kRam + 0x1000, kRam + 12 * kKiB, 105},
    {0x439, "STM32F301xx/F302x4/6/8/F318xx", "F3", kFlash, 64, 0x1FFFF7CC, kP, kF3Pages64k, kX,
     0x31, 4, 0xFF, kRam + 0x1800, kRam + 16 * kKiB, 105},
    {0x446, "STM32F302xD/E/F303xD/E/F398xx", "F3", kFlash, 512, 0x1FFFF7CC, kP, kF3Pages512k, kX,
     0x31, 4, 0xFF, kRam + 0x1800, kRam + 64 * kKiB, 105},

    // STM32F4: loader protocol 3.1; the loader keeps 12 KB of RAM.
    {0x413, "STM32F40xxx/41xxx", "F4", kFlash, 1024, 0x1FFF7A22, kS, kF4Sectors1m, kX, 0x31, 4,
     0xFF, kRam + 0x3000, kRam + 128 * kKiB, 16},
    {0x419, "STM32F42xxx/43xxx", "F4", kFlash, 2048, 0x1FFF7A22, kS, kF4Sectors2mDualBank, kX, 0x31,
     4, 0xFF, kRam + 0x3000, kRam + 192 * kKiB, 16},
    {0x423, "STM32F401xB/C", "F4", kFlash, 256, 0x1FFF7A22, kS, kF4Sectors256k, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 64 * kKiB, 16},
    {0x433, "STM32F401xD/E", "F4", kFlash, 512, 0x1FFF7A22, kS, kF4Sectors512k, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 96 * kKiB, 16},
    {0x458, "STM32F410xx", "F4", kFlash, 128, 0x1FFF7A22, kS, kF4Sectors128k, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 32 * kKiB, 16},
    {0x431, "STM32F411xx", "F4", kFlash, 512, 0x1FFF7A22, kS, kF4Sectors512k, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 128 * kKiB, 16},
    {0x441, "STM32F412xx", "F4", kFlash, 1024, 0x1FFF7A22, kS, kF4Sectors1m, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 256 * kKiB, 16},
    {0x421, "STM32F446xx", "F4", kFlash, 512, 0x1FFF7A22, kS, kF4Sectors512k, kX, 0x31, 4, 0xFF,
     kRam + 0x3000, kRam + 128 * kKiB, 16},
    {0x434, "STM32F469xx/479xx", "F4", kFlash, 2048, 0x1FFF7A22, kS, kF4Sectors2mDualBank, kX, 0x31,
     4, 0xFF, kRam + 0x3000, kRam + 192 * kKiB, 16},
    {0x463, "STM32F413xx/423xx", "F4", kFlash, 1536, 0x1FFF7A22, kS, kF4Sectors1536k, kX, 0x31, 4,
     0xFF, kRam + 0x3000, kRam + 320 * kKiB, 16},

    // STM32F7: loader protocol 3.1; the loader keeps 16 KB of RAM.
    {0x452, "STM32F72xxx/73xxx", "F7", kFlash, 512, 0x1FF07A22, kS, kF7Sectors512k, kX, 0x31, 4,
     0xFF, kRam + 0x4000, kRam + 256 * kKiB, 16},
    {0x449, "STM32F74xxx/75xxx", "F7", kFlash, 1024, 0x1FF0F442, kS, kF7Sectors1m, kX, 0x31, 4,
     0xFF, kRam + 0x4000, kRam + 320 * kKiB, 16},
    {0x451, "STM32F76xxx/77xxx", "F7", kFlash, 2048, 0x1FF0F442, kS, kF7Sectors2m, kX, 0x31, 4,
     0xFF, kRam + 0x4000, kRam + 512 * kKiB, 16},

    // STM32G0: loader protocol 3.1; double-word writes; the loader keeps 4 KB of RAM.
    {0x466, "STM32G03xxx/04xxx", "G0", kFlash, 64, 0x1FFF75E0, kP, kG0Pages64k, kX, 0x31, 8, 0xFF,
     kRam + 0x1000, kRam + 8 * kKiB, 43},
    {0x456, "STM32G05xxx/06xxx", "G0", kFlash, 64, 0x1FFF75E0, kP, kG0Pages64k, kX, 0x31, 8, 0xFF,
     kRam + 0x1000, kRam + 18 * kKiB, 43},
    {0x460, "STM32G07xxx/08xxx", "G0", kFlash, 128, 0x1FFF75E0, kP, kG0Pages128k, kX, 0x31, 8, 0xFF,
     kRam + 0x1000, kRam + 36 * kKiB, 43},
    // The loader keeps 16 KB of RAM (AN2606, STM32G0B1xx/0C1xx bootloader configuration).
    {0x467, "STM32G0B1xx/0C1xx", "G0", kFlash, 512, 0x1FFF75E0, kP, kG0Pages512kDualBank, kX, 0x31,
     8, 0xFF, kRam + 0x4000, kRam + 128 * kKiB, 43},

    // STM32G4: loader protocol 3.1; double-word writes; the loader keeps 16 KB of RAM.
    {0x468, "STM32G431xx/441xx", "G4", kFlash, 128, 0x1FFF75E0, kP, kG0Pages128k, kX, 0x31, 8, 0xFF,
     kRam + 0x4000, kRam + 32 * kKiB, 43},
    {0x479, "STM32G491xx/4A1xx", "G4", kFlash, 512, 0x1FFF75E0, kP, kG4Pages512k, kX, 0x31, 8, 0xFF,
     kRam + 0x4000, kRam + 112 * kKiB, 43},
    {0x469, "STM32G47xxx/48xxx", "G4", kFlash, 512, 0x1FFF75E0, kP, kG0Pages512kDualBank, kX, 0x31,
     8, 0xFF, kRam + 0x4000, kRam + 96 * kKiB, 43},

    // STM32L0: loader protocol 3.1; word writes; erased flash reads 0x00; the loader keeps
    // 2 KB of RAM (4 KB from the L03x on).
    {0x457, "STM32L01xxx/02xxx", "L0", kFlash, 16, 0x1FF8007C, kP, kL0Pages16k, kX, 0x31, 4, 0x00,
     kRam + 0x600, kRam + 2 * kKiB, 100},
    {0x425, "STM32L031xx/041xx", "L0", kFlash, 32, 0x1FF8007C, kP, kL0Pages32k, kX, 0x31, 4, 0x00,
     kRam + 0x1000, kRam + 8 * kKiB, 100},
    {0x417, "STM32L05xxx/06xxx", "L0", kFlash, 64, 0x1FF8007C, kP, kL0Pages64k, kX, 0x31, 4, 0x00,
     kRam + 0x1000, kRam + 8 * kKiB, 100},
    {0x447, "STM32L07xxx/08xxx", "L0", kFlash, 192, 0x1FF8007C, kP, kL0Pages192k, kX, 0x31, 4, 0x00,
     kRam + 0x1000, kRam + 20 * kKiB, 100},

    // STM32L1: loader protocol 3.1; word writes; erased flash reads 0x00; the loader keeps
    // 4 KB of RAM.
    {0x416, "STM32L1xxx6/8/B (Cat.1)", "L1", kFlash, 128, 0x1FF8004C, kP, kL1Pages128k, kX, 0x31, 4,
     0x00, kRam + 0x1000, kRam + 10 * kKiB, 100},
    {0x429, "STM32L1xxx6/8/BA (Cat.2)", "L1", kFlash, 128, 0x1FF8004C, kP, kL1Pages128k, kX, 0x31,
     4, 0x00, kRam + 0x1000, kRam + 8 * kKiB, 100},
    {0x427, "STM32L1xxxC (Cat.3)", "L1", kFlash, 256, 0x1FF800CC, kP, kL1Pages256k, kX, 0x31, 4,
     0x00, kRam + 0x1000, kRam + 32 * kKiB, 100},
    // Category 4 (RM0038): two banks of 192 KB, their 256-byte pages numbered in one run.
    {0x436, "STM32L1xxxD (Cat.4)", "L1", kFlash, 384, 0x1FF800CC, kP, kL1Pages384k, kX, 0x31, 4,
     0x00, kRam + 0x1000, kRam + 48 * kKiB, 100},
    {0x437, "STM32L1xxxE/D (Cat.5/6)", "L1", kFlash, 512, 0x1FF800CC, kP, kL1Pages512k, kX, 0x31, 4,
     0x00, kRam + 0x1000, kRam + 80 * kKiB, 100},

    // STM32L4: loader protocol 3.1; double-word writes; the loader keeps 12 KB of RAM.
    {0x464, "STM32L41xxx/42xxx", "L4", kFlash, 128, 0x1FFF75E0, kP, kL4Pages128k, kX, 0x31, 8, 0xFF,
     kRam + 0x3000, kRam + 40 * kKiB, 45},
    {0x435, "STM32L43xxx/44xxx", "L4", kFlash, 256, 0x1FFF75E0, kP, kL4Pages256k, kX, 0x31, 8, 0xFF,
     kRam + 0x3000, kRam + 48 * kKiB, 45},
    {0x462, "STM32L45xxx/46xxx", "L4", kFlash, 512, 0x1FFF75E0, kP, kL4Pages512k, kX, 0x31, 8, 0xFF,
     kRam + 0x3000, kRam + 128 * kKiB, 45},
    // Two banks; the loader keeps 12 KB of RAM and a little more (stm32flash dev_table.c:
    // free from 0x20003100).
    {0x415, "STM32L47xxx/48xxx", "L4", kFlash, 1024, 0x1FFF75E0, kP, kL4Pages1m, kX, 0x31, 8, 0xFF,
     kRam + 0x3100, kRam + 96 * kKiB, 45},
    {0x461, "STM32L496xx/4A6xx", "L4", kFlash, 1024, 0x1FFF75E0, kP, kL4Pages1m, kX, 0x31, 8, 0xFF,
     kRam + 0x3100, kRam + 256 * kKiB, 45},

    // STM32H74x/75x: loader protocol 3.1; 32-byte flash words; the loader keeps the first
    // 16 KB of the DTCM RAM.
    {0x450, "STM32H74xxx/75xxx", "H7", kFlash, 2048, 0x1FF1E880, kS, kH7Sectors2m, kX, 0x31, 32,
     0xFF, kRam + 0x4000, kRam + 128 * kKiB, 4},
};

// An unknown ID whose loader takes Erase: the F10x rules the download always used.
constexpr Stm32EraseUnits kFallbackPages[] = {{1 * kKiB, 1024, 20, 40}};
constexpr Stm32Part kFallback = {
    0,  "",   "", kFlash, 1024,         0x1FFFF7E0,      kP, kFallbackPages,
    kE, 0x22, 4,  0xFF,   kRam + 0x200, kRam + 4 * kKiB, 105};

// What each loader's Read Memory answers besides flash and RAM: ST application note AN2606,
// "bootloader device-dependent parameters" and each part's bootloader configuration; the
// same ranges as stm32duino/stm32flash dev_table.c keeps them (its option-byte ends are
// inclusive, these are not). The flash-size word lies outside these areas on many parts
// (F2, F4, F74x-F77x, G0, G4, H7, L0, L1, L4): their loaders refuse to read it.
constexpr Stm32Area kF0Options = {0x1FFFF800, 0x1FFFF810};
constexpr Stm32Area kF4Options = {0x1FFFC000, 0x1FFFC010};
constexpr Stm32Area kF4DualBankOptions = {0x1FFEC000, 0x1FFFC010};
constexpr Stm32Area kF7Options = {0x1FFF0000, 0x1FFF0020};
constexpr Stm32Area kG0Options = {0x1FFF7800, 0x1FFF7880};
constexpr Stm32Area kG4Options = {0x1FFF7800, 0x1FFF7830};
constexpr Stm32Area kL4Options = {0x1FFF7800, 0x1FFF7810};
constexpr Stm32Area kL4DualBankOptions = {0x1FFF7800, 0x1FFFF810};
constexpr Stm32Area kL0L1Options = {0x1FF80000, 0x1FF80020};
constexpr Stm32Area kL1BigOptions = {0x1FF80000, 0x1FF800A0};
constexpr Stm32Area kF4System = {0x1FFF0000, 0x1FFF7800};
constexpr Stm32Area kF7System = {0x1FF00000, 0x1FF0EDC0};
constexpr Stm32Area kG4L4System = {0x1FFF0000, 0x1FFF7000};
constexpr Stm32LoaderAreas kLoaderAreas[] = {
    {0x444, {0x1FFFEC00, 0x1FFFF800}, kF0Options},
    {0x445, {0x1FFFC400, 0x1FFFF800}, kF0Options},
    {0x440, {0x1FFFEC00, 0x1FFFF800}, kF0Options},
    {0x448, {0x1FFFC800, 0x1FFFF800}, kF0Options},
    {0x442, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x412, {0x1FFFF000, 0x1FFFF800}, kF0Options},
    {0x410, {0x1FFFF000, 0x1FFFF800}, kF0Options},
    {0x414, {0x1FFFF000, 0x1FFFF800}, kF0Options},
    {0x430, {0x1FFFE000, 0x1FFFF800}, kF0Options},
    {0x418, {0x1FFFB000, 0x1FFFF800}, kF0Options},
    {0x420, {0x1FFFF000, 0x1FFFF800}, kF0Options},
    {0x428, {0x1FFFF000, 0x1FFFF800}, kF0Options},
    {0x411, kF4System, kF4Options},
    {0x422, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x432, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x438, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x439, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x446, {0x1FFFD800, 0x1FFFF800}, kF0Options},
    {0x413, kF4System, kF4Options},
    {0x419, kF4System, kF4DualBankOptions},
    {0x423, kF4System, kF4Options},
    {0x433, kF4System, kF4Options},
    {0x458, kF4System, kF4Options},
    {0x431, kF4System, kF4Options},
    {0x441, kF4System, kF4Options},
    {0x421, kF4System, kF4Options},
    {0x434, kF4System, kF4DualBankOptions},
    {0x463, kF4System, kF4Options},
    {0x452, kF7System, kF7Options},
    {0x449, kF7System, kF7Options},
    {0x451, kF7System, kF7Options},
    {0x466, {0x1FFF0000, 0x1FFF2000}, kG0Options},
    {0x456, {0x1FFF0000, 0x1FFF2000}, kG0Options},
    {0x460, kG4L4System, kG0Options},
    {0x467, kG4L4System, kG0Options},
    {0x468, kG4L4System, kG4Options},
    {0x469, kG4L4System, kG4Options},
    {0x479, kG4L4System, kG4Options},
    {0x457, {0x1FF00000, 0x1FF01000}, kL0L1Options},
    {0x425, {0x1FF00000, 0x1FF01000}, kL0L1Options},
    {0x417, {0x1FF00000, 0x1FF01000}, kL0L1Options},
    {0x447, {0x1FF00000, 0x1FF02000}, kL0L1Options},
    {0x416, {0x1FF00000, 0x1FF01000}, kL0L1Options},
    {0x429, {0x1FF00000, 0x1FF01000}, kL0L1Options},
    {0x427, {0x1FF00000, 0x1FF02000}, kL0L1Options},
    {0x436, {0x1FF00000, 0x1FF02000}, kL1BigOptions},
    {0x437, {0x1FF00000, 0x1FF02000}, kL1BigOptions},
    {0x464, kG4L4System, kL4Options},
    {0x435, kG4L4System, kL4Options},
    {0x462, kG4L4System, kL4Options},
    {0x415, kG4L4System, kL4DualBankOptions},
    {0x461, kG4L4System, kL4DualBankOptions},
    {0x450, {0x1FF00000, 0x1FF1E800}, {}},
};
// How far from the flash start every chip of a row shares the row's page numbers. Past it
// the layout depends on what the chip does not tell for sure (its size, a bank option bit),
// and an image reaching there is written after a whole-flash erase, never after an erase of
// guessed page numbers. Rows not listed share their layout over the whole flash.
struct PagedPrefix {
    std::uint16_t productId;
    std::uint32_t bytes;
};
constexpr PagedPrefix kPagedPrefixes[] = {
    // STM32L47x/L48x (RM0351): 256 KB to 1 MB; the 256 and 512 KB chips have a DUALBANK
    // option bit, and how the loader numbers the pages of bank 2 is not published. Bank 1
    // holds at least 128 KB of 2 KB pages on every chip.
    {0x415, 128 * kKiB},
    // STM32L496/L4A6 (RM0351): 512 KB or 1 MB, bank 1 at least 256 KB.
    {0x461, 256 * kKiB},
    // STM32G47x/G48x (RM0440): pages are 2 KB with DBANK = 1 and 4 KB with DBANK = 0; not
    // even the first page has a size every chip shares.
    {0x469, 0},
    // STM32G0B1/G0C1 (RM0444): 128 KB single bank, 256 or 512 KB in two banks; bank 1 holds
    // at least 128 KB.
    {0x467, 128 * kKiB},
};

// An unknown ID is played and read as an STM32F10x.
constexpr Stm32LoaderAreas kFallbackAreas = {0, {0x1FFFF000, 0x1FFFF800}, kF0Options};

// Calls `visit(index, offset, units)` for every page or sector until it returns true.
template <typename Visit> void forEachUnit(const Stm32Part& part, Visit visit) {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    for (const Stm32EraseUnits& run : part.units) {
        for (std::uint32_t i = 0; i < run.count; ++i, ++index) {
            if (visit(index, offset, run)) return;
            offset += run.bytes;
        }
    }
}

const Stm32EraseUnits* runOf(const Stm32Part& part, std::uint32_t index) {
    const Stm32EraseUnits* found = nullptr;
    forEachUnit(part, [&](std::uint32_t i, std::uint32_t, const Stm32EraseUnits& run) {
        if (i != index) return false;
        found = &run;
        return true;
    });
    return found;
}

} // namespace

std::span<const Stm32Part> stm32Parts() {
    return kParts;
}

const Stm32Part* stm32PartById(std::uint16_t productId) {
    for (const Stm32Part& part : kParts)
        if (part.productId == productId) return &part;
    return nullptr;
}

const Stm32Part& stm32FallbackPart() {
    return kFallback;
}

std::uint32_t stm32PagedBytes(const Stm32Part& part) {
    if (const Stm32Clone* clone = stm32CloneOfPart(part)) return clone->pagedBytes;
    for (const PagedPrefix& prefix : kPagedPrefixes)
        if (prefix.productId == part.productId) return prefix.bytes;
    return part.maxFlashKb * kKiB;
}

Stm32LoaderAreas stm32LoaderAreas(const Stm32Part& part) {
    if (const Stm32Clone* clone = stm32CloneOfPart(part)) return clone->areas;
    for (const Stm32LoaderAreas& areas : kLoaderAreas)
        if (areas.productId == part.productId) return areas;
    return kFallbackAreas;
}

std::uint32_t stm32UnitCount(const Stm32Part& part, std::uint32_t flashBytes) {
    std::uint32_t count = 0;
    forEachUnit(part, [&](std::uint32_t, std::uint32_t offset, const Stm32EraseUnits& run) {
        if (std::uint64_t(offset) + run.bytes > flashBytes) return true;
        ++count;
        return false;
    });
    return count;
}

std::uint32_t stm32UnitOffset(const Stm32Part& part, std::uint32_t index) {
    std::uint32_t at = 0;
    forEachUnit(part, [&](std::uint32_t i, std::uint32_t offset, const Stm32EraseUnits& run) {
        at = offset + run.bytes; // past the last one when `index` is beyond the layout
        if (i != index) return false;
        at = offset;
        return true;
    });
    return at;
}

std::uint32_t stm32UnitBytes(const Stm32Part& part, std::uint32_t index) {
    const Stm32EraseUnits* run = runOf(part, index);
    return run ? run->bytes : 0;
}

std::uint32_t stm32UnitEraseMaxMs(const Stm32Part& part, std::uint32_t index) {
    const Stm32EraseUnits* run = runOf(part, index);
    return run ? run->eraseMaxMs : 0;
}

std::uint32_t stm32UnitEraseTypMs(const Stm32Part& part, std::uint32_t index) {
    const Stm32EraseUnits* run = runOf(part, index);
    return run ? run->eraseTypMs : 0;
}

std::uint32_t stm32UnitAt(const Stm32Part& part, std::uint32_t offset) {
    std::uint32_t at = 0;
    forEachUnit(part, [&](std::uint32_t i, std::uint32_t start, const Stm32EraseUnits& run) {
        at = i + 1;
        if (offset < start || offset - start >= run.bytes) return false;
        at = i;
        return true;
    });
    return at;
}

Stm32UnitRange stm32UnitsCovering(const Stm32Part& part, std::uint32_t offset,
                                  std::uint32_t length) {
    if (length == 0) return {};
    const std::uint32_t first = stm32UnitAt(part, offset);
    const std::uint32_t last = stm32UnitAt(part, offset + (length - 1));
    return {first, last - first + 1};
}

namespace {

struct UidPlace {
    const char* series;
    std::uint32_t address;
};

// RM0091 (F0), RM0008 (F1), RM0033 (F2), RM0316 (F3), RM0090 (F4), RM0385 (F7), RM0444 (G0),
// RM0440 (G4), RM0433 (H7), RM0377 (L0), RM0351 (L4): "Unique device ID register (96 bits)".
// The GD32F1 keeps it where the F1 does (GD32F10x user manual, "Device electronic
// signature"); the PY32F0 at 0x1FFF0E00 (PY32F030 reference manual, "UID").
constexpr UidPlace kUidPlaces[] = {
    {"F0", 0x1FFFF7AC},   {"F1", 0x1FFFF7E8}, {"F2", 0x1FFF7A10}, {"F3", 0x1FFFF7AC},
    {"F4", 0x1FFF7A10},   {"F7", 0x1FF0F420}, {"G0", 0x1FFF7590}, {"G4", 0x1FFF7590},
    {"H7", 0x1FF1E800},   {"L0", 0x1FF80050}, {"L4", 0x1FFF7590}, {"GD32", 0x1FFFF7E8},
    {"PY32", 0x1FFF0E00},
};

} // namespace

std::optional<std::uint32_t> stm32UidAddress(const Stm32Part& part) {
    // RM0038 (L1): 0x1FF80050 on the category 1 and 2 parts, 0x1FF800D0 on the others.
    if (std::strcmp(part.series, "L1") == 0)
        return part.productId == 0x416 || part.productId == 0x429 ? 0x1FF80050u : 0x1FF800D0u;
    for (const UidPlace& place : kUidPlaces)
        if (std::strcmp(part.series, place.series) == 0) return place.address;
    return std::nullopt;
}

} // namespace devices
