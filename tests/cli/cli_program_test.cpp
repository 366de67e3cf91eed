// mcu-flash as a user runs it: its listings, its help and its exit status.

#include "device_table.h"
#include "fake_port_tree.h"
#include "listings.h"
#include "program_run.h"
#include "pty.h"
#include "settings_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// One command line, the exit status it must end with and a fragment of the text it must print. The
// test splits the arguments on single spaces, so no argument in a Case can contain a space.
struct Case {
    const char* arguments;
    int exitCode;
    const char* says; // on standard output (exit 0) or standard error
};

// Parameterised over the Case values below, so each command line is reported as its own test
// instance.
class ProgramExit : public testing::TestWithParam<Case> {};

TEST_P(ProgramExit, TellsAndExits) {
    const ProgramRun ran =
        runMcuFlash(QString::fromUtf8(GetParam().arguments).split(' ', Qt::SkipEmptyParts));
    EXPECT_EQ(ran.exitCode, GetParam().exitCode) << GetParam().arguments;
    // A run that exits 0 is checked on stdout and any other on stderr, so a message printed to the
    // wrong stream fails the case even when the exit status is right.
    const QString& channel = GetParam().exitCode == 0 ? ran.out : ran.err;
    EXPECT_TRUE(channel.contains(QString::fromUtf8(GetParam().says)))
        << GetParam().arguments << "\nout: " << ran.out.toStdString()
        << "\nerr: " << ran.err.toStdString();
}

// The empty string splits into an empty argument list, which must be refused with exit 2. The last
// two cases differ in letter case, and both get past the device check to the file check, so the
// lowercase device name is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cli, ProgramExit,
    testing::Values(Case{"--help", 0, "Usage: mcu-flash --device NAME --port PORT"},
                    Case{"--version", 0, "mcu-flash 1.0"}, Case{"", 2, "no device given"},
                    Case{"--device STC89C99 --port /dev/ttyUSB0 f.hex", 2, "unknown device"},
                    Case{"--baud", 2, "--baud wants a value"},
                    Case{"--device STC89C52RC --port /dev/ttyUSB0 no-such-file.hex", 2,
                         "the firmware file no-such-file.hex does not exist"},
                    Case{"--device lpc2138 --port /dev/ttyUSB0 f.hex", 2,
                         "the firmware file f.hex does not exist"}));

TEST(CliProgram, ListsEveryDevice) {
    const ProgramRun ran = runMcuFlash({"--list-devices"});
    EXPECT_EQ(ran.exitCode, 0);
    const QStringList lines = ran.out.split('\n', Qt::SkipEmptyParts);
    // The devices in the window's order, then the STM32 parts "stm32" identifies.
    ASSERT_GT(lines.size(), qsizetype(devices::deviceTable().size()));
    // Line i must begin with row i's display name, so the listing keeps the table's order and has
    // no header line in front of it.
    for (size_t i = 0; i < devices::deviceTable().size(); ++i)
        EXPECT_TRUE(lines[qsizetype(i)].startsWith(devices::deviceTable()[i].displayName()))
            << lines[qsizetype(i)].toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("STM32F10xxExx 家族")));

    // With --json each device is one JSON object on its own line. Only the first line is parsed
    // and compared with the table's first row.
    const ProgramRun json = runMcuFlash({"--list-devices", "--json"});
    const QJsonObject first =
        QJsonDocument::fromJson(json.out.section('\n', 0, 0).toUtf8()).object();
    EXPECT_EQ(first["device"].toString(), devices::deviceTable()[0].displayName());
    EXPECT_EQ(first["flashBytes"].toInteger(), devices::deviceTable()[0].flashBytes);
}

TEST(CliProgram, ListsPortNamesThroughTheSettings) {
    // The two pseudo-terminals give real device paths to map names onto. COM2 stays unmapped in
    // the first run.
    platform::PtyPair first, third;
    platform::SettingsStore::setPortMapping("COM1", first.slavePath());
    platform::SettingsStore::setPortMapping("COM3", third.slavePath());
    const ProgramRun ran = runMcuFlash({"--list-ports"});
    // The mappings live in the shared settings, so they are cleared right after the run and do not
    // reach later tests.
    platform::SettingsStore::setPortMapping("COM1", {});
    platform::SettingsStore::setPortMapping("COM3", {});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    const QStringList lines = ran.out.split('\n', Qt::SkipEmptyParts);
    // Eight lines, one for each port name from COM1 to COM8, mapped or not. That is why COM3's
    // line is at index 2.
    ASSERT_EQ(lines.size(), 8) << ran.out.toStdString();
    EXPECT_EQ(lines[0], "COM1  " + first.slavePath());
    EXPECT_EQ(lines[2], "COM3  " + third.slavePath());

    // COM2 now points at the same slave as COM1, so one device may appear under two names in the
    // listing.
    platform::SettingsStore::setPortMapping("COM2", first.slavePath());
    const ProgramRun json = runMcuFlash({"--list-ports", "--json"});
    platform::SettingsStore::setPortMapping("COM2", {});
    const QJsonObject second =
        QJsonDocument::fromJson(json.out.section('\n', 1, 1).toUtf8()).object();
    EXPECT_EQ(second["port"].toString(), "COM2");
    EXPECT_EQ(second["device"].toString(), first.slavePath());
    EXPECT_TRUE(second["connected"].toBool());
}

TEST(CliListing, NamesTheAdapterBehindEachPort) {
    // The listing reads the adapters plugged into this tree; the expected lines below take their
    // paths from tree.path.
    testing_support::FakePortTree tree;
    tree.plugUsb("ttyUSB0", "1a86", "7523", "A1B2", "USB Serial");
    // This adapter has an empty serial, and its line below has no serial part at all.
    tree.plugUsb("ttyUSB1", "0403", "6001", "");
    const QStringList lines = cli::portListing(false).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0],
              "COM1  " + tree.path("ttyUSB0") + "  vendor 1a86, product USB Serial, serial A1B2");
    EXPECT_EQ(lines[1], "COM2  " + tree.path("ttyUSB1") + "  vendor 0403, product USB Serial");
    // COM3 has neither a mapping nor an adapter behind it, so it gets the "(no device)" marker.
    EXPECT_EQ(lines[2], "COM3  (no device)");
}

} // namespace
