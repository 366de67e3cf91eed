// The serial layer on a pseudo-terminal pair: settings reach the device, the open is
// exclusive, purge and non-blocking reads behave, and a vanished device is reported.

#include "line_observer.h"
#include "pty.h"
#include "serial_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

using platform::LineSettings;
using platform::Parity;
using platform::PtyPair;
using platform::SerialLine;
using platform::StopBits;

namespace {

// A pty pair with a SerialLine opened on its slave. Failures are only EXPECTs, so a test still
// runs and fails at its own checks.
struct OpenLine {
    PtyPair pty;
    SerialLine line;
    OpenLine() {
        EXPECT_TRUE(pty.ok());
        EXPECT_TRUE(line.open(pty.slavePath()));
    }
};

} // namespace

TEST(SerialLine, EveryBaudRateOfTheListsReachesTheDevice) {
    OpenLine cable;
    // Every rate in kBaudRates must be accepted by configure and be read back from the slave.
    for (std::uint32_t baud : platform::kBaudRates) {
        LineSettings settings;
        settings.baud = baud;
        EXPECT_TRUE(cable.line.configure(settings)) << baud;
        EXPECT_EQ(cable.pty.slaveBaud(), baud);
    }
}

TEST(SerialLine, StopBitsReachTheDeviceAndOneAndAHalfBecomesTwo) {
    OpenLine cable;
    const std::pair<StopBits, bool> cases[] = {
        {StopBits::One, false}, {StopBits::OneAndHalf, true}, {StopBits::Two, true}};
    // OneAndHalf must show on the device as two stop bits. The result of configure is not checked
    // here.
    for (const auto& [stopBits, two] : cases) {
        LineSettings settings;
        settings.stopBits = stopBits;
        cable.line.configure(settings);
        EXPECT_EQ(cable.pty.slaveTwoStopBits(), two);
    }
}

TEST(SerialLine, ParityAndDataBitsAreRequestedThroughTheSeam) {
    // The recorder is created before the line. Each of the 20 combinations of parity and data bits
    // 5 to 8 must be recorded exactly as asked, whatever the pty can do.
    testing_support::LineRecorder recorder;
    OpenLine cable;
    for (Parity parity : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space})
        for (int bits = 5; bits <= 8; ++bits) {
            LineSettings settings;
            settings.parity = parity;
            settings.dataBits = bits;
            cable.line.configure(settings);
            ASSERT_FALSE(recorder.configurations().empty());
            EXPECT_EQ(recorder.configurations().back(), settings);
        }
    // A pseudo-terminal keeps 8 data bits without parity and says so.
    LineSettings plain;
    EXPECT_TRUE(cable.line.configure(plain));
    LineSettings even = plain;
    even.parity = Parity::Even;
    EXPECT_FALSE(cable.line.configure(even));
}

TEST(SerialLine, ModemLinesAreRequestedEvenWhereTheDeviceHasNone) {
    testing_support::LineRecorder recorder;
    OpenLine cable;
    cable.line.setModemLine(platform::ModemLine::Dtr, true);
    cable.line.setModemLine(platform::ModemLine::Rts, true);
    cable.line.setModemLine(platform::ModemLine::Dtr, false);
    // Three events are recorded. The last DTR state is false, and RTS stays true.
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Rts));
    EXPECT_EQ(recorder.modemEvents().size(), 3u);
}

TEST(SerialLine, ASecondOpenerOfTheSameDeviceIsRefused) {
    OpenLine cable;
    SerialLine second;
    QString why;
    // The second open is refused while the first one holds the device, and it succeeds once the
    // first is closed.
    EXPECT_FALSE(second.open(cable.pty.slavePath(), &why));
    EXPECT_FALSE(why.isEmpty());
    cable.line.close();
    EXPECT_TRUE(second.open(cable.pty.slavePath()));
}

TEST(SerialLine, OpeningAMissingDeviceFailsWithAReason) {
    SerialLine line;
    QString why;
    EXPECT_FALSE(line.open(QStringLiteral("/dev/no-such-serial-device"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(line.isOpen());
}

TEST(SerialLine, NonBlockingReadReturnsWhatIsQueuedAndNothingOtherwise) {
    OpenLine cable;
    cable.line.configure(LineSettings{});
    char buffer[64];
    // With nothing sent, read returns 0 at once instead of blocking.
    EXPECT_EQ(cable.line.read(buffer, sizeof buffer), 0);
    ASSERT_TRUE(cable.pty.send("hello"));
    ASSERT_TRUE(cable.line.waitReadable(2000));
    // Pumps events for 20 ms after the line becomes readable, so all five bytes are queued before
    // the read.
    testing_support::pumpFor(20);
    const auto got = cable.line.read(buffer, sizeof buffer);
    ASSERT_EQ(got, 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));
}

TEST(SerialLine, PurgeDropsQueuedInput) {
    OpenLine cable;
    cable.line.configure(LineSettings{});
    ASSERT_TRUE(cable.pty.send("stale bytes"));
    ASSERT_TRUE(cable.line.waitReadable(2000));
    testing_support::pumpFor(20);
    // Purges the queued input, after which a read finds nothing.
    EXPECT_TRUE(cable.line.purge(true, false));
    char buffer[64];
    EXPECT_EQ(cable.line.read(buffer, sizeof buffer), 0);
}

TEST(SerialLine, WritesReachTheOtherEnd) {
    OpenLine cable;
    cable.line.configure(LineSettings{});
    // The data contains a NUL byte, so its length is given explicitly as 3.
    EXPECT_EQ(cable.line.write("\x7f\x00\x01", 3), 3);
    EXPECT_EQ(cable.pty.receive(3, 2000), QByteArray("\x7f\x00\x01", 3));
    // Only a non-negative output queue size is required.
    EXPECT_GE(cable.line.queuedOutput(), 0);
}

TEST(SerialLine, AVanishedDeviceIsReportedByReadAndWrite) {
    OpenLine cable;
    cable.line.configure(LineSettings{});
    // After the hang-up, read returns -1 and write returns -1 within its 500 ms timeout.
    cable.pty.hangUp();
    char buffer[8];
    EXPECT_EQ(cable.line.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(cable.line.write("x", 1, 500), -1);
}
