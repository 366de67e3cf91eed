// Port names map to devices through the settings first, then the devices present.

#include "port_map.h"
#include "settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

TEST(PortMap, NamesFollowTheirIndex) {
    EXPECT_EQ(platform::portName(0), QStringLiteral("COM1"));
    EXPECT_EQ(platform::portName(7), QStringLiteral("COM8"));
}

TEST(PortMap, ASettingNamesTheDeviceAndTheUserCanSeeIt) {
    testing_support::PrivateConfigHome home;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM3"), QStringLiteral("/dev/ttyX9"));
    EXPECT_EQ(platform::devicePathForPort(2), QStringLiteral("/dev/ttyX9"));
    EXPECT_EQ(platform::portDescriptions().at(2), QStringLiteral("COM3 = /dev/ttyX9"));
    EXPECT_TRUE(platform::devicePathForPort(-1).isEmpty());
    EXPECT_TRUE(platform::devicePathForPort(8).isEmpty());
}

TEST(PortMap, UnmappedNamesTakeDetectedDevicesInOrderSkippingClaimedOnes) {
    testing_support::PrivateConfigHome home;
    const QStringList detected = platform::detectedSerialDevices();
    if (detected.isEmpty()) GTEST_SKIP() << "no serial devices on this machine";
    // Claim the first detected device for COM2: COM1 must then take the second one.
    platform::SettingsStore::setPortMapping(QStringLiteral("COM2"), detected.first());
    EXPECT_EQ(platform::devicePathForPort(1), detected.first());
    EXPECT_EQ(platform::devicePathForPort(0), detected.value(1));
}
