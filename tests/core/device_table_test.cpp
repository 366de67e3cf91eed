// The one device table: the window's list in its order and texts, each device's family and
// part data, and lookup by name as a command line would do it.

#include "device_table.h"

#include <gtest/gtest.h>

using devices::Family;

namespace {

struct Row {
    const char* name;
    Family family;
};

// The window's device list as the user has always seen it.
constexpr Row kWindowList[] = {
    {"LPC2214", Family::Lpc2000},          {"LPC2292", Family::Lpc2000},
    {"LPC2131", Family::Lpc2000},          {"LPC2132", Family::Lpc2000},
    {"LPC2136", Family::Lpc2000},          {"LPC2138", Family::Lpc2000},
    {"STM32F10xxExx 家族", Family::Stm32}, {"STC89C51RC", Family::Stc89},
    {"STC89C52RC", Family::Stc89},         {"STC89C55RD+", Family::Stc89},
    {"STC89C516RD+", Family::Stc89},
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
        EXPECT_EQ(device->stc != nullptr, device->family == Family::Stc89) << i;
        EXPECT_GT(device->flashBytes, 0u) << i;
    }
    EXPECT_EQ(devices::deviceAt(-1), nullptr); // no item chosen
    EXPECT_EQ(devices::deviceAt(11), nullptr);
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
