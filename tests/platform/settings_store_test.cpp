// The settings file keeps value kinds: numbers read back as numbers, text as text.

#include "settings_store.h"
#include "test_support.h"

#include <QFile>
#include <gtest/gtest.h>

using platform::SettingsStore;

TEST(SettingsStore, TheKeyIsAFileInTheUsersConfigFolder) {
    testing_support::PrivateConfigHome home;
    EXPECT_TRUE(SettingsStore::filePath().startsWith(home.path()));
    EXPECT_FALSE(SettingsStore::keyExists());
    EXPECT_TRUE(SettingsStore::createKey());
    EXPECT_TRUE(SettingsStore::keyExists());
}

TEST(SettingsStore, ValuesKeepTheirKinds) {
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(SettingsStore::createKey());
    {
        SettingsStore store;
        store.writeInteger(QStringLiteral("Port"), 3);
        store.writeBool(QStringLiteral("HexRXD"), true);
        store.writeString(QStringLiteral("TimeTXD_v"), QStringLiteral("250"));
        store.writeString(QStringLiteral("Word"), QStringLiteral("abc"));
        ASSERT_TRUE(store.sync());
    }
    const SettingsStore store;
    EXPECT_EQ(store.readInteger(QStringLiteral("Port")), 3);
    EXPECT_EQ(store.readBool(QStringLiteral("HexRXD")), true);
    EXPECT_EQ(store.readString(QStringLiteral("TimeTXD_v")), QStringLiteral("250"));
    EXPECT_FALSE(store.readInteger(QStringLiteral("Word")).has_value()); // wrong kind
    EXPECT_FALSE(store.readInteger(QStringLiteral("Absent")).has_value());
    EXPECT_FALSE(store.readString(QStringLiteral("Absent")).has_value());
}

TEST(SettingsStore, AnyNonZeroNumberReadsAsTrue) {
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(SettingsStore::createKey());
    {
        SettingsStore store;
        store.writeInteger(QStringLiteral("A"), 7);
        store.writeInteger(QStringLiteral("B"), 0);
    }
    const SettingsStore store;
    EXPECT_EQ(store.readBool(QStringLiteral("A")), true);
    EXPECT_EQ(store.readBool(QStringLiteral("B")), false);
}

// Values written into the file by hand, as a bench does: without quotes, a value with commas
// is read by the INI reader as a list; it stands for its text all the same.
TEST(SettingsStore, AHandWrittenValueWithCommasReadsAsItsText) {
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(SettingsStore::createKey());
    {
        QFile file(SettingsStore::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\n"
                   "EntrySequence=dtr,rts,100,-rts,100\n"
                   "ExitSequence=\"dtr, -dtr\"\n"
                   "Plain=rts\n"
                   "Count=1,2\n"
                   "[Ports]\n"
                   "COM1=/dev/ttyUSB0\n");
    }
    const SettingsStore store;
    EXPECT_EQ(store.readString(QStringLiteral("EntrySequence")),
              QStringLiteral("dtr,rts,100,-rts,100"));
    EXPECT_EQ(store.readString(QStringLiteral("ExitSequence")), QStringLiteral("dtr, -dtr"));
    EXPECT_EQ(store.readString(QStringLiteral("Plain")), QStringLiteral("rts"));
    EXPECT_FALSE(store.readInteger(QStringLiteral("Count")).has_value());
    EXPECT_EQ(SettingsStore::portMapping(QStringLiteral("COM1")), QStringLiteral("/dev/ttyUSB0"));
}
