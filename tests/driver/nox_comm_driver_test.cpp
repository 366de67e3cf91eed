// The polled driver on a pseudo-terminal: opening, configuration, accumulation of received
// bytes with its overflow rule, the receive event, writing and a vanished device.

#include "nox_comm_driver.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using testing_support::LineRecorder;
using testing_support::pumpFor;
using testing_support::waitUntil;

namespace {

// Each test gets a fresh pseudo-terminal and a driver on it; the members are built in declaration
// order, so the private config home exists before the pair and driver, and the driver is destroyed
// first, while the pseudo-terminal is still there.
class DriverOnPty : public ::testing::Test {
protected:
    DriverOnPty() {
        // The mapping is stored before the port is chosen, so that opening COM2 later resolves to
        // the slave end of this pseudo-terminal.
        platform::SettingsStore::setPortMapping(QStringLiteral("COM2"), pty.slavePath());
        driver.setComPort(pnCOM2);
    }
    // Sends bytes and lets them all queue before the next poll tick can read them, so one
    // tick takes them at once.
    void deliverInOneRead(const QByteArray& bytes) {
        ASSERT_TRUE(pty.send(bytes));
        // The pause lets every sent byte reach the line before a poll tick reads, so the bytes
        // arrive as a single read rather than split across ticks.
        QThread::msleep(60);
        const int before = driver.RxAccumCount;
        // The wait ends once the count differs from its value before the send; a delivery that
        // left RxAccumCount unchanged would fail here after 2 seconds.
        ASSERT_TRUE(waitUntil([&] { return driver.RxAccumCount != before; }, 2000));
    }

    testing_support::PrivateConfigHome home;
    platform::PtyPair pty;
    TNoxCommDriver driver;
};

} // namespace

TEST_F(DriverOnPty, DefaultsAreThoseOfTheComponent) {
    EXPECT_EQ(driver.ComPortSpeed(), br9600);
    EXPECT_EQ(driver.ComPortDataBits(), db8BITS);
    EXPECT_EQ(driver.ComPortStopBits(), sb1BITS);
    EXPECT_EQ(driver.ComPortParity(), ptNONE);
    EXPECT_EQ(driver.ComPortInBufSize(), 1024);
    EXPECT_EQ(driver.ComPortOutBufSize(), 512);
    EXPECT_EQ(driver.ComPortPollingDelay(), 5);
    EXPECT_EQ(driver.OutputTimeout, 4000);
    EXPECT_FALSE(driver.EnableDTROnOpen);
    EXPECT_EQ(driver.RxAccumCount, 0);
}

// The recorder is created before OpenPort, so it sees exactly the one configuration and one purge
// that opening performs.
TEST_F(DriverOnPty, OpenConfiguresTheLineWithDtrAndRtsLow) {
    LineRecorder recorder;
    driver.setComPortSpeed(br115200);
    ASSERT_TRUE(driver.OpenPort());
    EXPECT_EQ(pty.slaveBaud(), 115200u);
    ASSERT_EQ(recorder.configurations().size(), 1u);
    EXPECT_EQ(recorder.configurations()[0].dataBits, 8);
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Rts));
    EXPECT_EQ(recorder.purgeCount(), 1);
}

TEST_F(DriverOnPty, OpenOnAnOpenDriverReturnsTrueWithoutReconfiguring) {
    ASSERT_TRUE(driver.OpenPort());
    // Created after the first open, the recorder sees only what the second OpenPort call does.
    LineRecorder recorder;
    EXPECT_TRUE(driver.OpenPort());
    EXPECT_TRUE(recorder.configurations().empty());
    EXPECT_EQ(recorder.purgeCount(), 0);
}

TEST_F(DriverOnPty, OpenFailsForAnUnmappedOrBusyPort) {
    // The first case fails because COM8 points to a path that does not exist; the second fails
    // because the holder already has the slave end open.
    platform::SettingsStore::setPortMapping(QStringLiteral("COM8"),
                                            QStringLiteral("/dev/no-such-serial-device"));
    driver.setComPort(pnCOM8);
    EXPECT_FALSE(driver.OpenPort());
    platform::SerialLine holder;
    ASSERT_TRUE(holder.open(pty.slavePath()));
    driver.setComPort(pnCOM2);
    EXPECT_FALSE(driver.OpenPort());
    EXPECT_FALSE(driver.IsOpen());
}

TEST_F(DriverOnPty, OperationsOnAClosedDriverAreHarmless) {
    LineRecorder recorder;
    EXPECT_FALSE(driver.IsOpen());
    // A closed driver reports 65535 bytes of output room rather than zero.
    EXPECT_EQ(driver.OutputRoom(), 65535);
    EXPECT_EQ(driver.WriteBytes("ab", 2), 0);
    EXPECT_EQ(driver.WriteText("ab"), 0);
    driver.SetDTRLine(true);
    driver.SetRTSLine(true);
    driver.PurgeQueues(true, true);
    driver.ClosePort();
    EXPECT_FALSE(driver.ConfigurePort());
    EXPECT_TRUE(recorder.modemEvents().empty());
    EXPECT_EQ(recorder.purgeCount(), 0);
}

TEST_F(DriverOnPty, ThePortNumberCannotChangeWhileOpen) {
    ASSERT_TRUE(driver.OpenPort());
    driver.setComPort(pnCOM5);
    EXPECT_EQ(driver.ComPort(), pnCOM2);
    driver.ClosePort();
    driver.setComPort(pnCOM5);
    EXPECT_EQ(driver.ComPort(), pnCOM5);
}

// DTR is raised first, so the recorder can show that changing the speed brings it low again.
TEST_F(DriverOnPty, ChangingTheSpeedWhileOpenReconfiguresDropsDtrAndDiscardsInput) {
    ASSERT_TRUE(driver.OpenPort());
    LineRecorder recorder;
    driver.SetDTRLine(true);
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Dtr));
    driver.setComPortSpeed(br57600);
    EXPECT_EQ(pty.slaveBaud(), 57600u);
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_EQ(recorder.purgeCount(), 1);
}

TEST_F(DriverOnPty, ReceivedBytesAccumulateAndTheEventSeesThemAccumulated) {
    std::vector<QByteArray> events;
    std::vector<int> countsDuringEvent;
    driver.OnReceiveData = [&](TNoxCommDriver* sender, const void* data, std::int32_t size) {
        EXPECT_EQ(sender, &driver);
        events.emplace_back(static_cast<const char*>(data), size);
        countsDuringEvent.push_back(driver.RxAccumCount);
    };
    ASSERT_TRUE(driver.OpenPort());
    deliverInOneRead("abc");
    deliverInOneRead("de");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], QByteArray("abc"));
    // Each count is taken inside the event, after the new bytes were added: 3 after "abc", then 3
    // + 2 = 5 after "de".
    EXPECT_EQ(countsDuringEvent, (std::vector<int>{3, 5}));
    EXPECT_EQ(driver.RxAccumText(), QByteArray("abcde"));
    EXPECT_EQ(driver.RxAccumCount, 5); // reading the text consumes nothing
}

TEST_F(DriverOnPty, ReceivedFollowsTheEventWithTheBytesInTheAccumulationArea) {
    QStringList order;
    driver.OnReceiveData = [&](TNoxCommDriver*, const void*, std::int32_t) {
        order << QStringLiteral("event");
    };
    QObject::connect(&driver, &TNoxCommDriver::received, [&] {
        order << QStringLiteral("received:") + QString::fromLatin1(driver.RxAccumText());
    });
    ASSERT_TRUE(driver.OpenPort());
    deliverInOneRead("xyz");
    // The order shows that the callback runs first and that, by the time received is emitted, the
    // bytes are already in the accumulation area.
    EXPECT_EQ(order, (QStringList{"event", "received:xyz"}));
}

TEST_F(DriverOnPty, TheAccumulationAreaRestartsWhenItWouldFill) {
    ASSERT_TRUE(driver.OpenPort());
    const struct {
        int fresh;
        int expectedCount;
        char expectedFirst;
    } cases[] = {{23, 1023, 'o'}, {24, 24, 'n'}};
    for (const auto& c : cases) {
        // The count is reset directly between cases, so each case starts from an empty area.
        driver.RxAccumCount = 0;
        deliverInOneRead(QByteArray(1000, 'o'));
        ASSERT_EQ(driver.RxAccumCount, 1000);
        deliverInOneRead(QByteArray(c.fresh, 'n'));
        EXPECT_EQ(driver.RxAccumCount, c.expectedCount) << c.fresh;
        EXPECT_EQ(static_cast<char>(driver.RxAccum[0]), c.expectedFirst) << c.fresh;
    }
}

TEST_F(DriverOnPty, CloseAndReopenKeepTheAccumulatedBytes) {
    ASSERT_TRUE(driver.OpenPort());
    deliverInOneRead("xyz");
    driver.ClosePort();
    ASSERT_TRUE(driver.OpenPort());
    EXPECT_EQ(driver.RxAccumCount, 3);
}

TEST_F(DriverOnPty, WritesReachTheLineAndReportTheirCount) {
    ASSERT_TRUE(driver.OpenPort());
    EXPECT_EQ(driver.WriteBytes("\x11\x22\x33", 3), 3);
    EXPECT_EQ(driver.WriteText(QByteArray("hi")), 2);
    // Empty text and a zero length each write nothing and return 0, so the line carries only the
    // five bytes checked below.
    EXPECT_EQ(driver.WriteText(QByteArray()), 0);
    EXPECT_EQ(driver.WriteBytes("x", 0), 0);
    EXPECT_EQ(pty.receive(5, 2000), QByteArray("\x11\x22\x33hi"));
}

TEST_F(DriverOnPty, AWriteToAVanishedDeviceFailsInsteadOfHanging) {
    ASSERT_TRUE(driver.OpenPort());
    pty.hangUp();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(driver.WriteText(QByteArray("lost")), TNoxCommDriver::kPortStoppedTakingData);
    // The bound is above the 4000 ms OutputTimeout default, so the write must give up through that
    // timeout or sooner rather than block.
    EXPECT_LT(clock.elapsed(), 6000);
}

TEST_F(DriverOnPty, ANewPollingDelayIsKeptAndTheSameOneChangesNothing) {
    ASSERT_TRUE(driver.OpenPort());
    // Setting the delay the driver already has is expected to change nothing; the new value of 20
    // must still leave the port being polled, as the delivery shows.
    driver.setComPortPollingDelay(5);
    EXPECT_EQ(driver.ComPortPollingDelay(), 5);
    driver.setComPortPollingDelay(20);
    EXPECT_EQ(driver.ComPortPollingDelay(), 20);
    deliverInOneRead("still polled");
    EXPECT_EQ(driver.RxAccumText(), QByteArray("still polled"));
}
