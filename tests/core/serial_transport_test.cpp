// The transport on the termios layer, over a pseudo-terminal pair standing for the cable:
// bytes are announced as they arrive, the rate change reaches the device, a vanished device
// is reported, and writes, purge and the modem lines go where they should.

#include "event_wait.h"
#include "line_observer.h"
#include "pty.h"
#include "serial_transport.h"

#include <gtest/gtest.h>

using core::SerialTransport;
using platform::LineSettings;
using platform::PtyPair;
using testing_support::waitUntil;

namespace {

// Cable declares the pseudo-terminal before the transport, so the slave path exists when the
// transport opens it, and the transport is destroyed first. Arrivals counts bytesArrived signals,
// not bytes, and failures keeps each lineFailed reason in order.
struct Cable {
    PtyPair pty;
    SerialTransport transport;
    int arrivals = 0;
    QStringList failures;
    explicit Cable(LineSettings settings = {}) {
        EXPECT_TRUE(pty.ok());
        QObject::connect(&transport, &core::Transport::bytesArrived, [this] { ++arrivals; });
        QObject::connect(&transport, &core::Transport::lineFailed,
                         [this](const QString& why) { failures << why; });
        // Default settings leave the device at 9600 baud, as the rate test checks right after
        // construction.
        EXPECT_TRUE(transport.open(pty.slavePath(), settings));
    }
    // Drains takeReceived on every poll until at least count bytes have gathered or the time runs
    // out. It returns everything gathered, which may be short or, if more came, longer; the
    // caller's comparison judges it.
    QByteArray receive(qsizetype count, int timeoutMs = 2000) {
        QByteArray got;
        waitUntil(
            [&] {
                got += transport.takeReceived();
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
};

// Sees what the layer was asked to do where a pseudo-terminal cannot show it.
struct Requests : platform::LineObserver {
    // Each modem-line request in the order it was made, with whether the line was to be raised.
    std::vector<std::pair<platform::ModemLine, bool>> modem;
    int purges = 0;
    // Registers as the layer's one observer. Tests declare Requests before Cable, so the open is
    // already watched and the observer is cleared only after the cable is gone.
    Requests() { platform::setLineObserver(this); }
    ~Requests() override { platform::setLineObserver(nullptr); }
    void lineConfigured(const QString&, const LineSettings&) override {}
    void modemLineSet(const QString&, platform::ModemLine line, bool raised) override {
        modem.emplace_back(line, raised);
    }
    void queuesPurged(const QString&, bool, bool) override { ++purges; }
};

} // namespace

TEST(SerialTransport, AnnouncesBytesAsTheyArriveWithoutBeingAsked) {
    Cable cable;
    ASSERT_TRUE(cable.pty.send(QByteArray("\x79", 1)));
    // Waits on the signal alone, without polling takeReceived, to show that the transport reads
    // and announces on its own.
    ASSERT_TRUE(waitUntil([&] { return cable.arrivals > 0; }, 2000));
    EXPECT_EQ(cable.transport.receivedCount(), 1);
    EXPECT_EQ(cable.transport.takeReceived(), QByteArray("\x79", 1));
    EXPECT_TRUE(cable.transport.takeReceived().isEmpty()); // taken means gone

    // Bytes sent in two bursts arrive whole and in order, each burst announced.
    const int before = cable.arrivals;
    ASSERT_TRUE(cable.pty.send("first "));
    // Waiting for the first burst's announcement before sending the second keeps them as two
    // reads, which is why at least two more arrivals are expected.
    ASSERT_TRUE(waitUntil([&] { return cable.arrivals > before; }, 2000));
    ASSERT_TRUE(cable.pty.send("second"));
    EXPECT_EQ(cable.receive(12), QByteArray("first second"));
    EXPECT_GE(cable.arrivals, before + 2);
}

TEST(SerialTransport, LargeAnswersArriveWhole) {
    Cable cable;
    QByteArray big(20000, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    // The cable holds a few kilobytes; the program takes them as they come.
    QByteArray got;
    // Each 1000-byte piece is taken before the next is sent, so the pseudo-terminal's buffer never
    // fills. The target stays a running total: at = 19000 gives min(20000, 20000) minus the 19000
    // already got, so 1000 more.
    for (qsizetype at = 0; at < big.size(); at += 1000) {
        ASSERT_TRUE(cable.pty.send(big.mid(at, 1000)));
        got += cable.receive(std::min<qsizetype>(big.size(), at + 1000) - got.size());
    }
    EXPECT_EQ(got, big);
}

TEST(SerialTransport, RateChangeReachesTheDeviceAndKeepsTheOtherSettings) {
    LineSettings settings;
    settings.stopBits = platform::StopBits::Two;
    Cable cable(settings);
    EXPECT_EQ(cable.pty.slaveBaud(), 9600u);
    for (std::uint32_t baud : {1200u, 14400u, 56000u, 115200u}) {
        EXPECT_TRUE(cable.transport.setBaudRate(baud)) << baud;
        EXPECT_EQ(cable.pty.slaveBaud(), baud);
        EXPECT_EQ(cable.transport.settings().baud, baud);
        // Two stop bits must survive every rate change, not only the first.
        EXPECT_TRUE(cable.pty.slaveTwoStopBits()) << baud;
    }
}

TEST(SerialTransport, AVanishedDeviceIsReportedOnceAndWritesFail) {
    Cable cable;
    // Hanging up the master side must be noticed without any write from the transport.
    cable.pty.hangUp();
    ASSERT_TRUE(waitUntil([&] { return !cable.failures.isEmpty(); }, 2000));
    EXPECT_EQ(cable.transport.write("x"), -1);
    // Runs the event loop a little longer, so a second lineFailed after the failed write would be
    // counted.
    testing_support::pumpFor(50);
    EXPECT_EQ(cable.failures.size(), 1);
    cable.transport.close();
    EXPECT_FALSE(cable.transport.isOpen());
}

TEST(SerialTransport, WritesReachTheChipAndTheQueueCanBeTold) {
    Cable cable;
    QByteArray block(1000, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i);
    EXPECT_EQ(cable.transport.write(block), block.size());
    // Only the sign is checked, since how much the pseudo-terminal has drained by now varies from
    // run to run.
    EXPECT_GE(cable.transport.queuedOutput(), 0);
    EXPECT_EQ(cable.pty.receive(int(block.size()), 3000), block);
}

TEST(SerialTransport, PurgeDropsWhatWasReceivedAndNotTaken) {
    Requests requests;
    Cable cable;
    ASSERT_TRUE(cable.pty.send("stale answer"));
    // Waits until all 12 bytes sit in the transport's buffer, so the purge has something of its
    // own to drop.
    ASSERT_TRUE(waitUntil([&] { return cable.transport.receivedCount() == 12; }, 2000));
    EXPECT_TRUE(cable.transport.purge(true, true));
    EXPECT_EQ(requests.purges, 1);
    EXPECT_EQ(cable.transport.receivedCount(), 0);
    ASSERT_TRUE(cable.pty.send("fresh"));
    EXPECT_EQ(cable.receive(5), QByteArray("fresh"));
}

TEST(SerialTransport, ModemLinesAreRequestedOnTheDevice) {
    Requests requests;
    Cable cable;
    // A pseudo-terminal has no modem lines and refuses; the request still goes out.
    EXPECT_FALSE(cable.transport.setModemLine(platform::ModemLine::Rts, true));
    cable.transport.setModemLine(platform::ModemLine::Dtr, false);
    ASSERT_EQ(requests.modem.size(), 2u);
    EXPECT_EQ(requests.modem[0], std::make_pair(platform::ModemLine::Rts, true));
    EXPECT_EQ(requests.modem[1], std::make_pair(platform::ModemLine::Dtr, false));
}

TEST(SerialTransport, OpenFailsWithAReasonWhenThePortCannotBeHad) {
    SerialTransport missing;
    QString why;
    EXPECT_FALSE(missing.open(QStringLiteral("/dev/no-such-serial-device"), {}, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(missing.isOpen());

    Cable cable;
    SerialTransport second;
    why.clear();
    // While the first transport holds the slave path, a second open fails with a reason. Once the
    // first one closes, the same open succeeds.
    EXPECT_FALSE(second.open(cable.pty.slavePath(), {}, &why));
    EXPECT_FALSE(why.isEmpty());
    cable.transport.close();
    EXPECT_TRUE(second.open(cable.pty.slavePath(), {}));
}
