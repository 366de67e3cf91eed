// The plot's and the send options' settings values: written by hand as a bench would, read
// each on its own, and written back.

#include "assistant_options.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using assistant::PlotOptions;
using assistant::SendOptions;
using platform::SettingsStore;

namespace {

// The settings file holds exactly `lines` under its general group.
void writeSettingsFile(const QByteArray& lines) {
    // Creates the folder first so the test can run with no settings file yet; truncating drops
    // whatever an earlier case left.
    QDir().mkpath(QFileInfo(SettingsStore::filePath()).absolutePath());
    QFile file(SettingsStore::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Keys under a [General] header are read by QSettings without a group prefix.
    file.write("[General]\n" + lines);
}

} // namespace

TEST(AssistantOptions, NoneInTheFileLeavesEverythingAsItWas) {
    // A file holding only an unrelated key must give both readers their default options.
    writeSettingsFile("HexRXD=1\n");
    const SettingsStore store;
    EXPECT_EQ(assistant::readPlotOptions(store), PlotOptions());
    EXPECT_EQ(assistant::readSendOptions(store), SendOptions());
    EXPECT_EQ(PlotOptions().points, 1000);
}

TEST(AssistantOptions, PlotValuesAsABenchWritesThem) {
    // Each case gives a file body and the PlotOptions expected from it, with unlisted fields at
    // their defaults. PlotPoints is clamped to 10 to 1000000 (5 reads as 10, 2000000 as 1000000),
    // an empty or non-numeric limit stays automatic, and a value that fails to parse affects only
    // its own field.
    const struct {
        const char* name;
        QByteArray lines;
        PlotOptions expected;
    } cases[] = {
        {"all of them",
         "PlotView=1\nPlotFormat=float32\nPlotPoints=1000000\nPlotYMin=-1.5\nPlotYMax=2e3\n"
         "PlotRecordFile=/tmp/plot.csv\n",
         {true, plot::InputFormat::Float32, 1'000'000, -1.5, 2000, "/tmp/plot.csv"}},
        {"points brought into range", "PlotPoints=5\n", {.points = 10}},
        {"points beyond the top", "PlotPoints=2000000\n", {.points = 1'000'000}},
        {"empty limits are automatic", "PlotYMin=\nPlotYMax=10\n", {.yMax = 10}},
        {"a limit that is not a number is automatic", "PlotYMin=low\nPlotYMax=nan\n", {}},
        {"an unknown format is text", "PlotFormat=int16\nPlotView=1\n", {.view = true}},
        {"a damaged value stops only itself",
         "PlotView=yes\nPlotPoints=abc\nPlotYMax=7\n",
         {.yMax = 7}},
    };
    for (const auto& c : cases) {
        // Each case rewrites the file and opens a new store, so nothing carries over from the
        // previous case.
        writeSettingsFile(c.lines);
        const SettingsStore store;
        EXPECT_EQ(assistant::readPlotOptions(store), c.expected) << c.name;
    }
}

TEST(AssistantOptions, SendValuesAsABenchWritesThem) {
    // Empty or unknown checksum and line-end names leave the defaults, and a negative checksum
    // start reads back as the default start.
    const struct {
        const char* name;
        QByteArray lines;
        SendOptions expected;
    } cases[] = {
        {"all of them",
         "SendChecksum=crc16modbus\nSendChecksumFrom=2\nSendLineEnd=crlf\nSendListPanel=1\n",
         {sending::Checksum::Crc16Modbus, 2, sending::LineEnd::CrLf, true}},
        {"empty names are none", "SendChecksum=\nSendLineEnd=\n", {}},
        {"unknown names are ignored",
         "SendChecksum=md5\nSendLineEnd=lfcr\nSendChecksumFrom=1\n",
         {.checksumFrom = 1}},
        {"a negative start covers the whole frame",
         "SendChecksum=crc32\nSendChecksumFrom=-3\n",
         {.checksum = sending::Checksum::Crc32}},
    };
    for (const auto& c : cases) {
        writeSettingsFile(c.lines);
        const SettingsStore store;
        EXPECT_EQ(assistant::readSendOptions(store), c.expected) << c.name;
    }
}

TEST(AssistantOptions, WrittenValuesReadBack) {
    // Starts from an empty file so nothing read back can come from an earlier test.
    writeSettingsFile("");
    // yMax is left automatic and the record path holds non-ASCII characters, so both must survive
    // the round trip.
    const PlotOptions plotOptions{true,         plot::InputFormat::Float32,     4321, 0.1,
                                  std::nullopt, QStringLiteral("/tmp/记录.csv")};
    const SendOptions sendOptions{sending::Checksum::Crc16Ccitt, 3, sending::LineEnd::Lf, true};
    {
        // The writer lives in its own scope and is synced before the reader opens, so the reader
        // sees what reached the file.
        SettingsStore store;
        assistant::writePlotOptions(store, plotOptions);
        assistant::writeSendOptions(store, sendOptions);
        ASSERT_TRUE(store.sync());
    }
    const SettingsStore store;
    // The second argument gives the values to start from; its 77 points must be replaced by the
    // written 4321, which shows the stored values win.
    EXPECT_EQ(assistant::readPlotOptions(store, {.points = 77}), plotOptions);
    EXPECT_EQ(assistant::readSendOptions(store), sendOptions);

    // Back to the defaults, written out: they read as the defaults, not as what was before.
    {
        SettingsStore writer;
        assistant::writePlotOptions(writer, PlotOptions());
        assistant::writeSendOptions(writer, SendOptions());
        ASSERT_TRUE(writer.sync());
    }
    const SettingsStore again;
    // Starting from plotOptions and sendOptions, reading must still give the defaults, so writing
    // the defaults has to store every field rather than leave earlier values in place.
    EXPECT_EQ(assistant::readPlotOptions(again, plotOptions), PlotOptions());
    EXPECT_EQ(assistant::readSendOptions(again, sendOptions), SendOptions());
}
