// The scripted chip: answers follow the expected writes through the event loop, in the
// pieces given; unexpected writes are recorded and unanswered; everything done to the line
// is recorded in order.

#include "event_wait.h"
#include "scripted_transport.h"

#include <gtest/gtest.h>

using core::ScriptedTransport;
using testing_support::waitUntil;
using Kind = ScriptedTransport::Event::Kind;

namespace {

struct Chip {
    ScriptedTransport transport;
    QList<QByteArray> arrivals; // what each bytesArrived() brought
    QStringList failures;
    Chip() {
        QObject::connect(&transport, &core::Transport::bytesArrived,
                         [this] { arrivals << transport.takeReceived(); });
        QObject::connect(&transport, &core::Transport::lineFailed,
                         [this](const QString& why) { failures << why; });
    }
    bool open() { return transport.open(QStringLiteral("scripted"), {}); }
    // Joining with no separator gives the whole byte stream received so far.
    QByteArray all() const { return arrivals.join(); }
};

} // namespace

TEST(ScriptedTransport, AnswersEachExpectedWriteThroughTheEventLoop) {
    Chip chip;
    chip.transport.expect(QByteArray("\x7f", 1), QByteArray("\x79", 1));
    chip.transport.expect(QByteArray("\x00\xff", 2), QByteArray("\x79\x03\x22", 3));
    ASSERT_TRUE(chip.open());

    EXPECT_EQ(chip.transport.write(QByteArray("\x7f", 1)), 1);
    EXPECT_TRUE(chip.arrivals.isEmpty()); // never from inside write()
    ASSERT_TRUE(waitUntil([&] { return !chip.arrivals.isEmpty(); }, 1000));
    EXPECT_EQ(chip.all(), QByteArray("\x79", 1));

    // The next expected write may come in pieces.
    chip.transport.write(QByteArray("\x00", 1));
    // After only half the expected write no answer may come, so the count stays at the one earlier
    // delivery.
    testing_support::pumpFor(20);
    EXPECT_EQ(chip.arrivals.size(), 1);
    chip.transport.write(QByteArray("\xff", 1));
    ASSERT_TRUE(waitUntil([&] { return chip.transport.scriptFinished(); }, 1000));
    EXPECT_EQ(chip.all(), QByteArray("\x79\x79\x03\x22", 4));
    EXPECT_TRUE(chip.transport.unexpectedWrites().isEmpty());
}

TEST(ScriptedTransport, AnUnexpectedWriteIsRecordedAndUnanswered) {
    Chip chip;
    chip.transport.expect("?", "Synchronized\r\n");
    ASSERT_TRUE(chip.open());
    chip.transport.write("!");
    testing_support::pumpFor(30);
    EXPECT_TRUE(chip.arrivals.isEmpty());
    // An unexpected write does not use up the pending exchange, which stays waiting for its own
    // bytes.
    EXPECT_EQ(chip.transport.unexpectedWrites(), QList<QByteArray>{"!"});
    EXPECT_EQ(chip.transport.remainingExchanges(), 1);

    // The chip still waits for what it expects.
    chip.transport.write("?");
    ASSERT_TRUE(waitUntil([&] { return chip.transport.scriptFinished(); }, 1000));
    EXPECT_EQ(chip.all(), QByteArray("Synchronized\r\n"));

    // Past the end of the script every write is unexpected.
    chip.transport.write("more");
    // The count includes the earlier "!" as well as "more".
    EXPECT_EQ(chip.transport.unexpectedWrites().size(), 2);
    EXPECT_EQ(chip.transport.unexpectedWrites().back(), QByteArray("more"));
}

TEST(ScriptedTransport, SplitAnswersArriveAsSeparatePiecesInOrder) {
    Chip chip;
    chip.transport.expect("?", QList<QByteArray>{"Synchro", "nized", "\r\n"}, 5);
    chip.transport.expect("Synchronized\r\n", QList<QByteArray>{"OK", "\r\n"});
    ASSERT_TRUE(chip.open());
    chip.transport.write("?");
    // The second expected write arrives while the first answer is still being delivered; both
    // answers still arrive in script order and as separate pieces.
    chip.transport.write("Synchronized\r\n"); // before the first answer is through
    ASSERT_TRUE(waitUntil([&] { return chip.transport.scriptFinished(); }, 1000));
    EXPECT_EQ(chip.arrivals, (QList<QByteArray>{"Synchro", "nized", "\r\n", "OK", "\r\n"}));
}

TEST(ScriptedTransport, RecordsEverythingDoneToTheLineInOrder) {
    Chip chip;
    platform::LineSettings settings;
    settings.baud = 1200;
    ASSERT_TRUE(chip.transport.open(QStringLiteral("scripted"), settings));
    chip.transport.setModemLine(platform::ModemLine::Rts, true);
    chip.transport.setModemLine(platform::ModemLine::Dtr, false);
    chip.transport.setBaudRate(115200);
    chip.transport.purge(true, false);
    chip.transport.write("x");
    chip.transport.close();

    const auto& events = chip.transport.events();
    // Seven events: the open, two modem-line changes, the rate change, the purge, the write and
    // the close, in the order they were made.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].kind, Kind::Open);
    EXPECT_EQ(events[0].baud, 1200u);
    EXPECT_EQ(events[1].kind, Kind::ModemLine);
    EXPECT_EQ(events[1].line, platform::ModemLine::Rts);
    EXPECT_TRUE(events[1].raised);
    EXPECT_EQ(events[2].line, platform::ModemLine::Dtr);
    EXPECT_FALSE(events[2].raised);
    EXPECT_EQ(events[3].kind, Kind::BaudRate);
    EXPECT_EQ(events[3].baud, 115200u);
    EXPECT_EQ(events[4].kind, Kind::Purge);
    EXPECT_TRUE(events[4].input);
    EXPECT_FALSE(events[4].output);
    EXPECT_EQ(events[5].kind, Kind::Write);
    EXPECT_EQ(events[5].bytes, QByteArray("x"));
    EXPECT_EQ(events[6].kind, Kind::Close);
    EXPECT_EQ(chip.transport.writes(), QList<QByteArray>{"x"});
}

TEST(ScriptedTransport, AChipThatSpeaksFirstAndUnpromptedBytes) {
    Chip chip;
    // An empty expected write makes the answer go out on open with no write needed.
    chip.transport.expect(QByteArray(), "greeting");
    chip.transport.inject("noise");
    ASSERT_TRUE(chip.open());
    ASSERT_TRUE(waitUntil([&] { return chip.transport.scriptFinished(); }, 1000));
    // By the time the script finishes only the greeting has arrived; the noise injected before
    // open is not part of it.
    EXPECT_EQ(chip.all(), QByteArray("greeting"));
    chip.transport.inject("late");
    ASSERT_TRUE(waitUntil([&] { return chip.all().endsWith("late"); }, 1000));
}

TEST(ScriptedTransport, ClosingDropsAnswersNotYetDelivered) {
    Chip chip;
    chip.transport.expect("?", QList<QByteArray>{"a", "b"}, 20);
    ASSERT_TRUE(chip.open());
    chip.transport.write("?");
    chip.transport.close();
    // The pending pieces of the answer must not arrive after close, however long the loop runs.
    testing_support::pumpFor(80);
    EXPECT_TRUE(chip.arrivals.isEmpty());
    // Writing on a closed transport is refused with -1.
    EXPECT_EQ(chip.transport.write("?"), -1);
}

TEST(ScriptedTransport, PurgeDropsReceivedBytesNotTaken) {
    ScriptedTransport transport;
    transport.expect("?", "answer");
    ASSERT_TRUE(transport.open(QStringLiteral("scripted"), {}));
    transport.write("?");
    // Six is the length of "answer"; the bytes are left untaken so the purge has something to
    // drop.
    ASSERT_TRUE(waitUntil([&] { return transport.receivedCount() == 6; }, 1000));
    // Purging the input side discards received bytes not yet taken.
    transport.purge(true, false);
    EXPECT_EQ(transport.receivedCount(), 0);
    EXPECT_TRUE(transport.takeReceived().isEmpty());
}

TEST(ScriptedTransport, RefusedOpenAndVanishedDevice) {
    Chip chip;
    chip.transport.refuseOpen(QStringLiteral("busy"));
    QString why;
    EXPECT_FALSE(chip.transport.open(QStringLiteral("scripted"), {}, &why));
    EXPECT_EQ(why, QStringLiteral("busy"));
    EXPECT_FALSE(chip.transport.isOpen());
    // While closed, the queued output count is -1.
    EXPECT_EQ(chip.transport.queuedOutput(), -1);

    chip.transport.expect("?", "never");
    // The refusal covered one open only, so the next open succeeds.
    ASSERT_TRUE(chip.open()); // the refusal was for one open
    chip.transport.setQueuedOutput(3);
    EXPECT_EQ(chip.transport.queuedOutput(), 3);
    // After vanish the device reports a line failure, refuses writes with -1, and never answers
    // the pending "?".
    chip.transport.vanish();
    ASSERT_TRUE(waitUntil([&] { return !chip.failures.isEmpty(); }, 1000));
    EXPECT_EQ(chip.transport.write("?"), -1);
    testing_support::pumpFor(20);
    EXPECT_TRUE(chip.arrivals.isEmpty());
}
