// Port names map to devices through the settings first, then remembered adapters, then the
// devices present in a stable order. Fake /dev and /sys trees stand for the machine.

#include "fake_port_tree.h"
#include "port_map.h"
#include "settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// A private settings folder with the settings key created, as after the first start.
struct Settings {
    testing_support::PrivateConfigHome home;
    Settings() { EXPECT_TRUE(platform::SettingsStore::createKey()); }
    QString remembered(const QString& name) const {
        return platform::SettingsStore::rememberedAdapter(name).identity;
    }
};

QStringList paths() {
    return platform::devicePathsForPorts();
}

} // namespace

TEST(PortMap, NamesFollowTheirIndex) {
    EXPECT_EQ(platform::portName(0), QStringLiteral("COM1"));
    EXPECT_EQ(platform::portName(7), QStringLiteral("COM8"));
}

TEST(PortMap, ASettingNamesTheDeviceAndTheUserCanSeeIt) {
    testing_support::FakePortTree tree;
    testing_support::PrivateConfigHome home;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM3"), QStringLiteral("/dev/ttyX9"));
    EXPECT_EQ(platform::devicePathForPort(2), QStringLiteral("/dev/ttyX9"));
    EXPECT_EQ(platform::portDescriptions().at(2), QStringLiteral("COM3 = /dev/ttyX9"));
    EXPECT_EQ(platform::portDescriptions().at(0), QStringLiteral("COM1 = (无设备)"));
    EXPECT_TRUE(platform::devicePathForPort(-1).isEmpty());
    EXPECT_TRUE(platform::devicePathForPort(8).isEmpty());
}

TEST(PortMap, StableOrderIsUsbThenAcmThenUartsWithHardware) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.addUart(QStringLiteral("ttyS0"), 4);
    tree.addUart(QStringLiteral("ttyS1"), 0);
    tree.plugUsb(QStringLiteral("ttyACM0"), "0483", "5740", {});
    tree.plugUsb(QStringLiteral("ttyUSB10"), "1a86", "7523", {});
    tree.plugUsb(QStringLiteral("ttyUSB2"), "1a86", "7523", {});
    const QStringList expected = {tree.path("ttyUSB2"), tree.path("ttyUSB10"), tree.path("ttyACM0"),
                                  tree.path("ttyS0")};
    EXPECT_EQ(platform::detectedSerialDevices(), expected);
    EXPECT_EQ(paths().mid(0, 5), expected + QStringList{QString()});
}

TEST(PortMap, FirstSeenAdaptersFollowTheOrderAndAreRemembered) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "0403", "6001", "A50285BI", "FT232R USB UART");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "1a86", "7523", "1234", "CH340");
    EXPECT_EQ(paths().mid(0, 3), (QStringList{tree.path("ttyUSB0"), tree.path("ttyUSB1"), {}}));
    EXPECT_EQ(settings.remembered("COM1"), QStringLiteral("usb:0403:6001:00:A50285BI"));
    EXPECT_EQ(settings.remembered("COM2"), QStringLiteral("usb:1a86:7523:00:1234"));
    EXPECT_EQ(platform::portDescriptions().at(1),
              QStringLiteral("COM2 — CH340 序列号 1234 = ") + tree.path("ttyUSB1"));
}

// Two adapters are unplugged and come back in the other order, so the kernel numbers them
// the other way round: each keeps its name.
TEST(PortMap, ReplugedAdaptersKeepTheirNamesWhateverTheKernelNumbersThem) {
    struct Adapter {
        const char* vendor;
        const char* product;
        const char* serial;
    };
    const struct {
        const char* what;
        Adapter first, second;
    } cases[] = {
        {"different makes", {"0403", "6001", "A50285BI"}, {"1a86", "7523", "1234"}},
        {"one make, different serial numbers", {"0403", "6001", "AAAA"}, {"0403", "6001", "BBBB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::FakePortTree tree;
        Settings settings;
        const auto plug = [&](const char* tty, const Adapter& a) {
            tree.plugUsb(QString::fromLatin1(tty), a.vendor, a.product, a.serial);
        };
        plug("ttyUSB0", c.first);
        plug("ttyUSB1", c.second);
        paths();
        tree.unplug(QStringLiteral("ttyUSB0"));
        tree.unplug(QStringLiteral("ttyUSB1"));
        plug("ttyUSB0", c.second);
        plug("ttyUSB1", c.first);
        EXPECT_EQ(paths().mid(0, 2), (QStringList{tree.path("ttyUSB1"), tree.path("ttyUSB0")}));
    }
}

TEST(PortMap, AMissingAdapterKeepsItsNameReservedAndShowsAsNotConnected) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234", "CH340");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "0403", "6001", "A50285BI");
    paths();
    tree.unplug(QStringLiteral("ttyUSB0"));
    tree.unplug(QStringLiteral("ttyUSB1"));
    // The FTDI adapter is back as ttyUSB0; a new adapter without serial number appears.
    tree.plugUsb(QStringLiteral("ttyUSB0"), "0403", "6001", "A50285BI");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "067b", "2303", {}, "USB-Serial Controller");
    const QList<platform::PortAssignment> ports = platform::assignPorts();
    EXPECT_TRUE(ports[0].devicePath.isEmpty());
    EXPECT_TRUE(ports[0].remembered);
    EXPECT_FALSE(ports[0].connected);
    EXPECT_EQ(ports[1].devicePath, tree.path("ttyUSB0"));
    EXPECT_EQ(ports[2].devicePath, tree.path("ttyUSB1"));
    EXPECT_EQ(platform::portDescriptions().at(0),
              QStringLiteral("COM1 — CH340 序列号 1234（未连接）"));
    EXPECT_EQ(platform::portDescriptions().at(2),
              QStringLiteral("COM3 — USB-Serial Controller = ") + tree.path("ttyUSB1"));
}

TEST(PortMap, AdaptersWithoutSerialNumbersFollowTodaysOrderAndAreNotRemembered) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", {});
    tree.plugUsb(QStringLiteral("ttyUSB1"), "0403", "6001", "A50285BI");
    tree.plugUsb(QStringLiteral("ttyUSB2"), "1a86", "7523", {});
    EXPECT_EQ(paths().mid(0, 3),
              (QStringList{tree.path("ttyUSB0"), tree.path("ttyUSB1"), tree.path("ttyUSB2")}));
    EXPECT_TRUE(settings.remembered("COM1").isEmpty());
    EXPECT_TRUE(settings.remembered("COM3").isEmpty());
    // The first one goes; the one without serial number behind it moves up around the
    // remembered COM2.
    tree.unplug(QStringLiteral("ttyUSB0"));
    EXPECT_EQ(paths().mid(0, 3), (QStringList{tree.path("ttyUSB2"), tree.path("ttyUSB1"), {}}));
}

TEST(PortMap, ConfiguredNamesWinAndTheirDevicesAreNotGivenTwice) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "1a86", "7523", "5678");
    const QString link =
        tree.linkById(QStringLiteral("usb-1a86_USB_Serial_5678-if00-port0"), "ttyUSB1");
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), link);
    EXPECT_EQ(paths().mid(0, 3), (QStringList{link, tree.path("ttyUSB0"), {}}));
    EXPECT_TRUE(settings.remembered("COM1").isEmpty());
    EXPECT_EQ(settings.remembered("COM2"), QStringLiteral("usb:1a86:7523:00:1234"));
}

// A port is open on the built-in UART as COM1 when a new adapter is plugged in: the adapter
// would come first in the stable order, but COM1 keeps its device while it is open and the
// adapter takes the next name, for good.
TEST(PortMap, ANameInUseKeepsItsDeviceWhenAnAdapterArrives) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.addUart(QStringLiteral("ttyS0"), 4);
    ASSERT_EQ(platform::devicePathForPort(0), tree.path("ttyS0"));
    platform::holdPortName(0, tree.path("ttyS0"));
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234");
    EXPECT_EQ(paths().mid(0, 2), (QStringList{tree.path("ttyS0"), tree.path("ttyUSB0")}));
    platform::releasePortName(0);
    EXPECT_EQ(settings.remembered("COM2"), QStringLiteral("usb:1a86:7523:00:1234"));
    EXPECT_EQ(paths().mid(0, 2), (QStringList{tree.path("ttyS0"), tree.path("ttyUSB0")}));
}

// Eight adapters seen once and gone keep every name; new devices still get one, taking the
// first name of an absent adapter.
TEST(PortMap, WhenEveryNameIsKeptNewDevicesTakeTheNamesOfAbsentAdapters) {
    testing_support::FakePortTree tree;
    Settings settings;
    for (int i = 0; i < platform::kPortNameCount; ++i)
        platform::SettingsStore::rememberAdapter(platform::portName(i),
                                                 {QStringLiteral("usb:0403:6001:00:OLD%1").arg(i),
                                                  "FT232R", QStringLiteral("OLD%1").arg(i)});
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "067b", "2303", {});
    EXPECT_EQ(paths().mid(0, 3), (QStringList{tree.path("ttyUSB0"), tree.path("ttyUSB1"), {}}));
    EXPECT_EQ(settings.remembered("COM1"), QStringLiteral("usb:1a86:7523:00:1234"));
    // The device without serial number only borrows COM2.
    EXPECT_EQ(settings.remembered("COM2"), QStringLiteral("usb:0403:6001:00:OLD1"));
    EXPECT_EQ(platform::portDescriptions().at(2),
              QStringLiteral("COM3 — FT232R 序列号 OLD2（未连接）"));
}

TEST(PortMap, NothingIsRememberedBeforeTheSettingsKeyExists) {
    testing_support::FakePortTree tree;
    testing_support::PrivateConfigHome home;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234");
    EXPECT_EQ(platform::devicePathForPort(0), tree.path("ttyUSB0"));
    EXPECT_FALSE(platform::SettingsStore::keyExists());
}

TEST(PortMap, EachInterfaceOfAMultiPortAdapterKeepsItsName) {
    testing_support::FakePortTree tree;
    Settings settings;
    tree.plugUsb(QStringLiteral("ttyUSB0"), "0403", "6010", "FT1", "Dual RS232", "00");
    tree.plugUsb(QStringLiteral("ttyUSB1"), "0403", "6010", "FT1", "Dual RS232", "01");
    paths();
    EXPECT_EQ(settings.remembered("COM1"), QStringLiteral("usb:0403:6010:00:FT1"));
    EXPECT_EQ(settings.remembered("COM2"), QStringLiteral("usb:0403:6010:01:FT1"));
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
