// The threaded serial component against a pseudo-terminal.
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"
#include "thread_comm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::pumpFor;
using testing_support::waitUntil;

namespace {

// The two flags are ANDed over every callback, so a single bad chunk clears them for the rest of
// the test.
struct Received {
    QByteArray all;
    std::vector<QByteArray> chunks;
    bool zeroAfterEachChunk = true;
    bool onUiThread = true;
};

// Each test gets private settings, a fresh pseudo-terminal pair, and a component aimed at the
// slave side at 1200 baud.
class TCommTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        comm_.setCommName(pty_.slavePath());
        comm_.setBaudRate(1200);
        comm_.OnReceiveData = [this](TComm* sender, const char* buffer, std::uint16_t n) {
            EXPECT_EQ(sender, &comm_);
            received_.chunks.emplace_back(buffer, n);
            received_.all.append(buffer, n);
            // Reads buffer[n], one byte past the data, to check that the component ends each chunk
            // with a zero byte.
            received_.zeroAfterEachChunk &= buffer[n] == '\0';
            received_.onUiThread &= QThread::currentThread() == qApp->thread();
        };
    }
    // TearDown also runs after a failed ASSERT, so the threads never outlive the test.
    void TearDown() override { comm_.CloseComm(); }

    // Returns the ECommsError text, or an empty string when the port opened; tests compare exact
    // texts, trailing space included.
    std::string openError() {
        try {
            comm_.OpenComm();
        } catch (const ECommsError& e) {
            return e.what();
        }
        return {};
    }

    testing_support::PrivateConfigHome home_;
    platform::PtyPair pty_;
    TComm comm_;
    Received received_;
};

TEST_F(TCommTest, ConstructorValues) {
    // A fresh object, separate from the fixture's, so SetUp's name and baud rate do not hide the
    // defaults.
    TComm c;
    EXPECT_EQ(c.CommName(), "COM2");
    EXPECT_EQ(c.BaudRate(), 9600u);
    EXPECT_EQ(c.DtrControl(), TDtrControl::DtrEnable);
    EXPECT_EQ(c.RtsControl(), TRtsControl::RtsEnable);
    EXPECT_TRUE(c.TxContinueOnXoff());
    EXPECT_TRUE(c.Outx_XonXoffFlow());
    EXPECT_TRUE(c.Inx_XonXoffFlow());
    EXPECT_EQ(c.XonLimit(), 500);
    EXPECT_EQ(c.XoffLimit(), 500);
    EXPECT_EQ(c.ByteSize(), TByteSize::_8);
    EXPECT_EQ(c.XonChar(), 0x11);
    EXPECT_EQ(c.XoffChar(), 0x13);
    EXPECT_EQ(c.ReadIntervalTimeout(), 100u);
    EXPECT_TRUE(c.SendQueueEmpty());
    EXPECT_FALSE(c.isOpen());
}

TEST_F(TCommTest, SendBufferRefusesEmptyAndClosed) {
    const char data[] = "abc";
    EXPECT_FALSE(comm_.SendBuffer(data, 3)); // closed
    comm_.OpenComm();
    EXPECT_FALSE(comm_.SendBuffer(data, 0));
    EXPECT_TRUE(comm_.SendBuffer(data, 3));
    EXPECT_EQ(pty_.receive(3, 2000), QByteArray("abc"));
    // The queue counts as empty only once the transmit thread has written everything out.
    EXPECT_TRUE(waitUntil([&] { return comm_.SendQueueEmpty(); }, 2000));
    comm_.CloseComm();
    EXPECT_FALSE(comm_.SendBuffer(data, 3));
    comm_.CloseComm(); // closing a closed component does nothing
}

TEST_F(TCommTest, OpenTwiceKeepsTheFirstOpening) {
    comm_.OpenComm();
    // The second OpenComm throws, but the first opening must keep working in both directions.
    EXPECT_EQ(openError(), "This serial port already opened");
    ASSERT_TRUE(comm_.isOpen());
    ASSERT_TRUE(pty_.send("ping"));
    EXPECT_TRUE(waitUntil([&] { return received_.all == "ping"; }, 3000));
    const char reply[] = "pong";
    EXPECT_TRUE(comm_.SendBuffer(reply, 4));
    EXPECT_EQ(pty_.receive(4, 2000), QByteArray("pong"));
}

TEST_F(TCommTest, OpeningFailuresLeaveItClosed) {
    platform::SerialLine other;
    // The device is already held open through another SerialLine, so the component's open fails.
    ASSERT_TRUE(other.open(pty_.slavePath()));
    EXPECT_EQ(openError(), "Error opening serial port");
    EXPECT_FALSE(comm_.isOpen());
    other.close();

    QTemporaryFile plain;
    ASSERT_TRUE(plain.open());
    comm_.setCommName(plain.fileName());
    EXPECT_EQ(openError(), "File handle is not a comm handle ");
    EXPECT_FALSE(comm_.isOpen());

    comm_.setCommName("/nonexistent/tty");
    EXPECT_EQ(openError(), "Error opening serial port");

    // Unmapped port name with no device behind it.
    comm_.setCommName("COM8");
    // "COM8" is resolved through the SettingsStore mapping, which home_ keeps inside the private
    // folder; pointing it at the slave lets the open succeed.
    platform::SettingsStore::setPortMapping("COM8", "/nonexistent/ttyUSB9");
    EXPECT_EQ(openError(), "Error opening serial port");
    platform::SettingsStore::setPortMapping("COM8", pty_.slavePath());
    EXPECT_EQ(openError(), "");
    EXPECT_TRUE(comm_.isOpen());
}

TEST_F(TCommTest, ChunksArriveOnTheUiThreadInOrderWithAZeroByte) {
    comm_.OpenComm();
    // Three bursts apart by more than the 100 ms interval: three chunks, in order.
    for (const char* burst : {"first", "second-", "third!!"}) {
        ASSERT_TRUE(pty_.send(burst));
        QThread::msleep(250);
    }
    ASSERT_TRUE(waitUntil([&] { return received_.chunks.size() >= 3; }, 3000));
    ASSERT_EQ(received_.chunks.size(), 3u);
    EXPECT_EQ(received_.chunks[0], "first");
    EXPECT_EQ(received_.chunks[1], "second-");
    EXPECT_EQ(received_.chunks[2], "third!!");
    EXPECT_TRUE(received_.zeroAfterEachChunk);
    EXPECT_TRUE(received_.onUiThread);
}

TEST_F(TCommTest, ABurstBecomesOneChunkAndLargeDataIsSplitAt2048) {
    comm_.OpenComm();
    QByteArray big(5000, 'x');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    ASSERT_TRUE(pty_.send(big));
    ASSERT_TRUE(waitUntil([&] { return received_.all.size() >= big.size(); }, 5000));
    EXPECT_EQ(received_.all, big);
    for (const QByteArray& c : received_.chunks)
        EXPECT_LE(c.size(), 2048);
    // Chunks hold at most 2048 bytes, so 5000 bytes need at least three (2048 + 2048 + 904); four
    // allows one extra split.
    EXPECT_LE(received_.chunks.size(), 4u);
}

TEST_F(TCommTest, AMessageInTwoPieces50MsApartIsHandedOverOnceWhole) {
    // Messages here: a length byte counting the whole message, then the rest.
    comm_.MessageComplete = [](const char* buffer, std::size_t length) {
        return length > 0 && length >= static_cast<std::size_t>(buffer[0]);
    };
    comm_.OpenComm();
    const QByteArray message("\x08"
                             "abcdefg");
    ASSERT_TRUE(pty_.send(message.left(3)));
    QThread::msleep(50);
    ASSERT_TRUE(pty_.send(message.mid(3)));
    ASSERT_TRUE(waitUntil([&] { return received_.all.size() >= message.size(); }, 3000));
    testing_support::pumpFor(300); // any late second hand-over would show up by now
    ASSERT_EQ(received_.chunks.size(), 1u);
    EXPECT_EQ(received_.chunks[0], message);
}

TEST_F(TCommTest, BytesThatMakeNoMessageStillEndAfterTheQuiet) {
    // The predicate never holds, yet the bytes must still be handed over once the line goes quiet.
    comm_.MessageComplete = [](const char*, std::size_t) { return false; };
    comm_.OpenComm();
    ASSERT_TRUE(pty_.send("no length"));
    ASSERT_TRUE(waitUntil([&] { return received_.chunks.size() == 1; }, 3000));
    EXPECT_EQ(received_.chunks[0], "no length");
}

TEST_F(TCommTest, SentEventsAndOrderOfWrites) {
    std::vector<QString> events;
    comm_.OnSendDataEmpty = [&](TComm*) { events.push_back("sent"); };
    comm_.OpenComm();
    // Posted once when the transmit thread starts.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }, 2000));
    QByteArray expected;
    // The 50 pieces "0," to "49," must reach the terminal in exactly the order they were queued.
    for (int i = 0; i < 50; ++i) {
        const QByteArray piece = QByteArray::number(i) + ",";
        expected += piece;
        ASSERT_TRUE(comm_.SendBuffer(piece.constData(), std::uint16_t(piece.size())));
    }
    EXPECT_EQ(pty_.receive(int(expected.size()), 3000), expected);
    // The second "sent" event shows the queue was drained after the writes.
    EXPECT_TRUE(waitUntil([&] { return events.size() >= 2; }, 2000));
}

TEST_F(TCommTest, ClosingWhileDataFlowsEndsBothThreads) {
    // A fast baud rate with a flood thread writing 256 bytes every millisecond while 20 blocks of
    // 4000 bytes are queued: CloseComm must stop both threads within 5 seconds.
    comm_.setBaudRate(115200);
    comm_.OpenComm();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray chunk(256, 'z');
        while (!stop)
            pty_.send(chunk), QThread::msleep(1);
    });
    const QByteArray out(4000, 'o');
    for (int i = 0; i < 20; ++i)
        comm_.SendBuffer(out.constData(), std::uint16_t(out.size()));
    pumpFor(200);
    QElapsedTimer t;
    t.start();
    comm_.CloseComm();
    const qint64 took = t.elapsed();
    stop = true;
    flood.join();
    EXPECT_FALSE(comm_.isOpen());
    EXPECT_LT(took, 5000);
    EXPECT_FALSE(received_.all.isEmpty());
    // The port can be opened again at once.
    EXPECT_EQ(openError(), "");
}

TEST_F(TCommTest, DeviceGoneRequestsHangup) {
    bool hangup = false;
    comm_.OnRequestHangup = [&](TComm*) { hangup = true; };
    comm_.OpenComm();
    pumpFor(100);
    EXPECT_FALSE(hangup); // a pseudo-terminal reports no line events: the threads keep going
    // Hanging up the terminal pair removes the device, which must lead the component to
    // OnRequestHangup.
    pty_.hangUp();
    EXPECT_TRUE(waitUntil([&] { return hangup; }, 3000));
    comm_.CloseComm();
    EXPECT_FALSE(comm_.isOpen());
}

TEST_F(TCommTest, PropertySettersAndLineSettings) {
    testing_support::LineRecorder recorder;
    // An unchanged value does nothing, and while the port is closed a new value is only stored;
    // OpenComm then applies the settings once.
    comm_.setBaudRate(1200); // unchanged: nothing happens
    comm_.setBaudRate(2400); // closed: only stored
    EXPECT_TRUE(recorder.configurations().empty());
    comm_.OpenComm();
    ASSERT_EQ(recorder.configurations().size(), 1u);
    EXPECT_EQ(pty_.slaveBaud(), 2400u);
    // Constructor values raise DTR and RTS while open.
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Rts));

    comm_.setBaudRate(115200); // open: applied at once
    EXPECT_EQ(pty_.slaveBaud(), 115200u);
    EXPECT_EQ(recorder.configurations().size(), 2u);
    // A parity change while open is only stored; setRtsControl re-applies every setting, so the
    // third configuration carries Even parity.
    comm_.setParity(TParity::Even); // stored only
    EXPECT_EQ(recorder.configurations().size(), 2u);
    comm_.setRtsControl(TRtsControl::RtsDisable); // applies everything, parity included
    ASSERT_EQ(recorder.configurations().size(), 3u);
    EXPECT_EQ(recorder.configurations().back().parity, platform::Parity::Even);
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Rts));
    comm_.setDtrControl(TDtrControl::DtrDisable);
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Dtr));
}

} // namespace

int main(int argc, char** argv) {
    // A QCoreApplication provides the event loop that waitUntil and pumpFor run, through which
    // chunks reach the main thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
