// The one device table: the window's list in its order and texts, each device's family and
// part data, and lookup by name as a command line would do it.

#include "device_table.h"

#include "stm32_parts.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using devices::Family;

namespace {

struct Row {
    const char* name;
    Family family;
};

// The window's device list as the user has always seen it, then the STC chips of today and
// the LPC parts added after it (so that a stored choice keeps its meaning).
constexpr Row kWindowList[] = {
    {"LPC2214", Family::Lpc2000},          {"LPC2292", Family::Lpc2000},
    {"LPC2131", Family::Lpc2000},          {"LPC2132", Family::Lpc2000},
    {"LPC2136", Family::Lpc2000},          {"LPC2138", Family::Lpc2000},
    {"STM32F10xxExx 家族", Family::Stm32}, {"STC89C51RC", Family::Stc89},
    {"STC89C52RC", Family::Stc89},         {"STC89C55RD+", Family::Stc89},
    {"STC89C516RD+", Family::Stc89},       {"STC12C5A60S2", Family::Stc89},
    {"STC15W4K56S4", Family::Stc89},       {"IAP15F2K61S2", Family::Stc89},
    {"STC15F2K60S2", Family::Stc89},       {"STC15L104W", Family::Stc89},
    {"STC8A8K64S4A12", Family::Stc89},     {"STC8F2K08S2", Family::Stc89},
    {"LPC1768", Family::Lpc2000},          {"LPC1769", Family::Lpc2000},
    {"LPC1343", Family::Lpc2000},          {"LPC1114", Family::Lpc2000},
    {"LPC812", Family::Lpc2000},           {"LPC2148", Family::Lpc2000},
};

} // namespace

TEST(DeviceTable, HoldsTheWindowListInOrderWithEachFamily) {
    QStringList expected;
    for (const Row& row : kWindowList)
        expected << QString::fromUtf8(row.name);
    EXPECT_EQ(devices::deviceNames(), expected);
    ASSERT_EQ(devices::deviceTable().size(), std::size(kWindowList));
    for (std::size_t i = 0; i < std::size(kWindowList); ++i) {
        const devices::Device* device = devices::deviceAt(int(i));
        ASSERT_NE(device, nullptr) << i;
        EXPECT_EQ(device->displayName(), QString::fromUtf8(kWindowList[i].name));
        EXPECT_EQ(device->family, kWindowList[i].family) << kWindowList[i].name;
        // Each family's part data, and only its own.
        EXPECT_EQ(device->lpc != nullptr, device->family == Family::Lpc2000) << i;
        // An STC item carries the STC89 part data or an STC model row, never both.
        EXPECT_EQ((device->stc != nullptr) + (device->stcModel != nullptr),
                  device->family == Family::Stc89 ? 1 : 0)
            << i;
        EXPECT_GT(device->flashBytes, 0u) << i;
    }
    EXPECT_EQ(devices::deviceAt(-1), nullptr); // no item chosen
    EXPECT_EQ(devices::deviceAt(int(std::size(kWindowList))), nullptr);
}

TEST(DeviceTable, LookupIgnoresCaseAndSurroundingBlanks) {
    const struct {
        const char* asked;
        const char* found; // nullptr: no such device
    } cases[] = {
        {"STC89C52RC", "STC89C52RC"},
        {"stc89c52rc", "STC89C52RC"},
        {"  Stc89c516rd+ ", "STC89C516RD+"},
        {"lpc2138", "LPC2138"},
        {"stm32f10xxexx 家族", "STM32F10xxExx 家族"},
        {"STC89C52", nullptr},
        {"STC89C52RC+", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const devices::Device* device = devices::findDevice(QString::fromUtf8(c.asked));
        if (!c.found) {
            EXPECT_EQ(device, nullptr) << c.asked;
            continue;
        }
        ASSERT_NE(device, nullptr) << c.asked;
        EXPECT_EQ(device->displayName(), QString::fromUtf8(c.found));
    }
}

TEST(DeviceTable, LpcDevicesPointAtTheRowTheirChipsIdSelects) {
    const struct {
        const char* name;
        const char* id; // "" for the parts outside the identification table
        const char* lastSector;
        bool mapB;
    } cases[] = {
        {"LPC2214", "", "16", false},      {"LPC2292", "", "16", false},
        {"LPC2131", "196353", "7", true},  {"LPC2132", "196369", "8", true},
        {"LPC2136", "196387", "14", true}, {"LPC2138", "196389", "26", true},
    };
    for (const auto& c : cases) {
        const devices::Device* device = devices::findDevice(QString::fromLatin1(c.name));
        ASSERT_NE(device, nullptr) << c.name;
        ASSERT_NE(device->lpc, nullptr);
        EXPECT_STREQ(device->lpc->idText, c.id) << c.name;
        EXPECT_STREQ(device->lpc->lastSector, c.lastSector) << c.name;
        EXPECT_EQ(device->lpc->mapB, c.mapB) << c.name;
        EXPECT_EQ(&devices::lpcPartById(c.id), device->lpc) << c.name;
    }
    // An ID outside the table, or the same digits with a blank, is one of the other parts.
    EXPECT_EQ(&devices::lpcPartById(" 196387"), &devices::lpcOtherPart());
    EXPECT_STREQ(devices::lpcPartById("4293984018").lastSector, "14");
}

TEST(DeviceTable, StcDevicesCarryTheirSignatureEraseFrameAndFlash) {
    const struct {
        const char* name;
        int tableIndex;
        const char* signature;
        std::uint32_t flash;
        const char* eraseFrame;
    } cases[] = {
        {"STC89C51RC", 4, "F00182", 4 * 1024, "46B96A000D84053333333333333216"},
        {"STC89C52RC", 1, "F00282", 8 * 1024, "46B96A000D84053333333333333216"},
        {"STC89C55RD+", 2, "F10582", 20 * 1024, "46B96A000D840C3333333333333916"},
        {"STC89C516RD+", 3, "F11082", 63 * 1024, "46B96A000D840C3333333333333916"},
    };
    for (const auto& c : cases) {
        const devices::Device* device = devices::findDevice(QString::fromLatin1(c.name));
        ASSERT_NE(device, nullptr) << c.name;
        ASSERT_NE(device->stc, nullptr);
        EXPECT_EQ(device->stc->tableIndex, c.tableIndex) << c.name;
        EXPECT_STREQ(device->stc->signature, c.signature) << c.name;
        EXPECT_STREQ(device->stc->eraseFrame, c.eraseFrame) << c.name;
        EXPECT_EQ(device->flashBytes, c.flash) << c.name;
    }
}

TEST(DeviceTable, TheStm32ItemIsFoundByItsFamilyWord) {
    const devices::Device* stm32 = devices::findDevice(QStringLiteral("stm32"));
    ASSERT_NE(stm32, nullptr);
    for (const char* name : {"STM32", "  Stm32 "})
        EXPECT_EQ(devices::findDevice(QString::fromLatin1(name)), stm32) << name;
    for (const char* name : {"stm3", "stm32f", "stm32 family", "stc89"})
        EXPECT_EQ(devices::findDevice(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(stm32->family, devices::Family::Stm32);
    // Any part of the table: the most the download can reach, before the chip tells its own.
    EXPECT_EQ(stm32->flashBytes, 1024u * 1024u);
    // Not an item of the window's list, which keeps its STM32 row where it was.
    EXPECT_FALSE(devices::deviceNames().contains(stm32->displayName()));
    EXPECT_EQ(devices::deviceAt(6)->family, devices::Family::Stm32);
}

// Each row of the STM32 part table is whole: its pages or sectors follow each other and
// cover exactly its flash, and its figures are ones the download can act on.
TEST(Stm32PartTable, EveryRowIsConsistent) {
    std::set<std::uint16_t> ids;
    for (const devices::Stm32Part& part : devices::stm32Parts()) {
        SCOPED_TRACE(part.name);
        EXPECT_TRUE(ids.insert(part.productId).second) << "product ID twice";
        EXPECT_EQ(part.flashBase, 0x08000000u);
        std::uint64_t covered = 0;
        for (const devices::Stm32EraseUnits& run : part.units) {
            EXPECT_GT(run.count, 0u);
            EXPECT_LE(run.eraseTypMs, run.eraseMaxMs);
            covered += std::uint64_t(run.bytes) * run.count;
        }
        EXPECT_EQ(covered, std::uint64_t(part.maxFlashKb) * 1024);
        const std::uint32_t units = devices::stm32UnitCount(part, part.maxFlashKb * 1024);
        for (std::uint32_t i = 0; i < units; ++i) {
            const std::uint32_t at = devices::stm32UnitOffset(part, i);
            EXPECT_EQ(devices::stm32UnitAt(part, at), i);
            EXPECT_EQ(devices::stm32UnitAt(part, at + devices::stm32UnitBytes(part, i) - 1), i);
            if (i + 1 < units) {
                EXPECT_EQ(devices::stm32UnitOffset(part, i + 1),
                          at + devices::stm32UnitBytes(part, i));
            }
        }
        // Only the F10x loaders (protocol 2.x) take Erase; only L0/L1 erase to 0x00.
        const bool f1 = std::string(part.series) == "F1";
        EXPECT_EQ(part.eraseCommand, f1 ? devices::kStm32Erase : devices::kStm32ExtendedErase);
        EXPECT_EQ(part.protocolVersion < 0x30, f1);
        const bool l0l1 = std::string(part.series) == "L0" || std::string(part.series) == "L1";
        EXPECT_EQ(part.erasedValue, l0l1 ? 0x00 : 0xFF);
        EXPECT_TRUE(part.writeGranularity == 4 || part.writeGranularity == 8 ||
                    part.writeGranularity == 32);
        // A 256-byte write block is a whole number of units, and so is every page.
        EXPECT_EQ(256 % part.writeGranularity, 0);
        EXPECT_EQ(devices::stm32UnitBytes(part, 0) % part.writeGranularity, 0u);
        EXPECT_GE(part.ramFirstFree, 0x20000000u);
        EXPECT_LT(part.ramFirstFree, part.ramEnd);
        EXPECT_EQ(devices::stm32PartById(part.productId), &part);
    }
    EXPECT_EQ(devices::stm32PartById(0x0999), nullptr);
    // The series the table must serve.
    std::set<std::string> series;
    for (const devices::Stm32Part& part : devices::stm32Parts())
        series.insert(part.series);
    EXPECT_EQ(series, (std::set<std::string>{"F0", "F1", "F2", "F3", "F4", "F7", "G0", "G4", "L0",
                                             "L1", "L4", "H7"}));
}

TEST(Stm32PartTable, PagesOrSectorsAByteRangeTouches) {
    const struct {
        std::uint16_t id;
        std::uint32_t offset, length;
        std::uint32_t first, count;
    } cases[] = {
        {0x413, 0, 1, 0, 1},              // F4: 16 KB sector 0
        {0x413, 0x4000, 0x4000, 1, 1},    // exactly sector 1
        {0x413, 0x10000, 0x10001, 4, 2},  // the 64 KB sector and one byte of the first 128 KB
        {0x413, 0, 0x20000, 0, 5},        // 4 x 16 KB + 64 KB
        {0x413, 0xE0000, 0x20000, 11, 1}, // the last sector
        {0x449, 0x8000, 0x18001, 1, 4},   // F74x: 32 KB sectors 1 to 3 and the 128 KB one
        {0x417, 0x80, 0x81, 1, 2},        // L0: 128-byte pages
        {0x414, 0, 2049, 0, 2},           // F10x high density: 2 KB pages
        {0x412, 1023, 2, 0, 2},           // F10x low density: 1 KB pages
    };
    for (const auto& c : cases) {
        const devices::Stm32Part* part = devices::stm32PartById(c.id);
        ASSERT_NE(part, nullptr);
        const devices::Stm32UnitRange range =
            devices::stm32UnitsCovering(*part, c.offset, c.length);
        EXPECT_EQ(range.first, c.first) << std::hex << c.id << " " << c.offset;
        EXPECT_EQ(range.count, c.count) << std::hex << c.id << " " << c.offset;
    }
}

// Each LPC row with a layout of its own is whole: its sectors cover its flash, its copy
// sizes rise and fit the copy alignment, its IDs lead back to it, and the device of the same
// name points at it.
TEST(LpcPartTable, EveryRowWithItsOwnLayoutIsConsistent) {
    std::set<std::uint32_t> ids;
    for (const devices::LpcPart& part : devices::lpcOwnLayoutParts()) {
        SCOPED_TRACE(part.name);
        std::uint64_t covered = 0;
        for (const devices::LpcSectorRun& run : part.sectors)
            covered += std::uint64_t(run.count) * run.bytes;
        EXPECT_GE(covered, part.flashSize);
        EXPECT_EQ(part.sectorAt(std::uint32_t(covered - 1)), int(part.sectorCount()) - 1);
        EXPECT_EQ(part.sectorAt(std::uint32_t(covered)), -1);
        ASSERT_FALSE(part.copySizes.empty());
        for (std::size_t i = 0; i < part.copySizes.size(); ++i) {
            EXPECT_EQ(part.copySizes[i] % part.copyAlign, 0u);
            if (i > 0) {
                EXPECT_GT(part.copySizes[i], part.copySizes[i - 1]);
            }
        }
        EXPECT_EQ(part.writeRam % 4, 0u);
        EXPECT_TRUE(part.checksumWord == 0x14 || part.checksumWord == 0x1C);
        EXPECT_EQ(part.bootRomShadow, part.checksumWord == 0x1C ? 512u : 64u);
        ASSERT_FALSE(part.ids.empty());
        for (std::uint32_t id : part.ids) {
            EXPECT_TRUE(ids.insert(id).second) << "part ID twice: " << id;
            EXPECT_EQ(&devices::lpcPartById(QByteArray::number(id)), &part);
        }
        const devices::Device* device = devices::findDevice(QString::fromLatin1(part.name));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->lpc, &part);
        EXPECT_EQ(device->usableFlashBytes(), part.flashSize);
    }
    // A classic ID keeps its row; an ID with a blank is no number and no row of its own.
    EXPECT_FALSE(devices::lpcPartById("196389").ownLayout());
    EXPECT_EQ(&devices::lpcPartById(" 637615927"), &devices::lpcOtherPart());
    EXPECT_EQ(&devices::lpcPartById("99999999999"), &devices::lpcOtherPart());
}

TEST(DeviceTable, TheLpcFamilyWordTakesAnyLpcPart) {
    const devices::Device* any = devices::findDevice(QStringLiteral(" LPC "));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->family, devices::Family::Lpc2000);
    EXPECT_EQ(any->lpc, nullptr); // no part row: the chip's own is taken
    EXPECT_EQ(any->usableFlashBytes(), 512u * 1024u);
    EXPECT_FALSE(devices::deviceNames().contains(any->displayName()));
}
