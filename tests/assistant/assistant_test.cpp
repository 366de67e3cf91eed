// The serial assistant end to end on a pseudo-terminal: the test holds the device end,
// checks the exact bytes on the wire and the exact text shown.

#include "fake_port_tree.h"
#include "gbk.h"
#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using testing_support::pumpFor;
using testing_support::waitUntil;

namespace {

// The exact text of the write-failure message and the first part of the open-failure message, both
// compared in full below.
const QString kWriteFailure =
    QStringLiteral("当前串口号操作错误 ！\r请选择其它串口，或检查串口是否已经无效。");
const QString kOpenFailure =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");

// Fixture like the session fixture but with the wall clock: its own config home, dialog recorder,
// pseudo-terminal and form, with the assistant page shown.
class Assistant : public ::testing::Test {
protected:
    Assistant() {
        // COM1 is mapped to the pseudo-terminal before the form is built, so opening the port
        // reaches the device end this test holds.
        platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
        form = std::make_unique<TMainForm>();
        // Count the driver's receive events, whatever the page does with them.
        auto handler = form->ComDriver->OnReceiveData;
        form->ComDriver->OnReceiveData = [this, handler](TNoxCommDriver* s, const void* d,
                                                         std::int32_t n) {
            ++receiveEvents;
            handler(s, d, n);
        };
        form->show();
        form->RzPageControl1->setCurrentIndex(1);
    }
    // The form is destroyed first, while the pseudo-terminal, dialog recorder and config home
    // still exist.
    ~Assistant() override { form.reset(); }

    void openPort() {
        form->BitBtn3Click();
        ASSERT_TRUE(form->PortOpened);
        // The caption changing to the close text shows that the page registered the open.
        ASSERT_EQ(form->BitBtn3->text(), QStringLiteral("关闭串口"));
    }
    // Reads up to `count` bytes at the device end within 3 s; a shorter result makes the
    // comparison fail.
    QByteArray wire(int count) { return pty.receive(count, 3000); }
    // What the program writes while its event loop runs (timers, key events).
    QByteArray wireWhilePumping(int count, int timeoutMs) {
        QByteArray got;
        waitUntil(
            [&] {
                // Each check reads only the bytes still wanted, with a 1 ms wait, so waitUntil
                // keeps the event loop running for timers and key events. What has arrived is
                // returned even on timeout.
                got += pty.receive(count - static_cast<int>(got.size()), 1);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    // Bytes arriving from the device, each piece read by its own poll tick.
    void arrive(const QByteArray& bytes) {
        const int before = receiveEvents;
        ASSERT_TRUE(pty.send(bytes));
        // Gives the piece its own poll tick before waiting for its event and for the view refresh.
        QThread::msleep(30);
        ASSERT_TRUE(waitUntil([&] { return receiveEvents != before; }, 3000));
        ASSERT_TRUE(waitUntil([&] { return !form->receiveRefreshPending(); }, 3000));
    }
    QString shown() const { return form->receiveAreaText(); }

    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    platform::PtyPair pty;
    std::unique_ptr<TMainForm> form;
    int receiveEvents = 0;
};

} // namespace

// With CheckBox7 off the text goes out as it is; with CheckBox7 on, CR LF follows it.
TEST_F(Assistant, TextSendWithAndWithoutNewLine) {
    openPort();
    form->Memo2->setPlainText(QStringLiteral("AB"));
    form->BitBtn4Click();
    EXPECT_EQ(wire(2), QByteArray("AB"));
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:2"));
    form->CheckBox7->setChecked(true);
    form->BitBtn4Click();
    EXPECT_EQ(wire(4), QByteArray("AB\r\n"));
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:4"));
}

// An LF in the send area goes out as CR LF and the text is encoded as GBK; SentCount counts
// encoded bytes, not characters.
TEST_F(Assistant, TextIsSentAsGbkWithCrLfLineEnds) {
    openPort();
    form->Memo2->setPlainText(QStringLiteral("中文\nx"));
    form->BitBtn4Click();
    const QByteArray expected = platform::toGbk(QStringLiteral("中文")) + "\r\nx";
    EXPECT_EQ(wire(static_cast<int>(expected.size())), expected);
    EXPECT_EQ(form->SentCount, static_cast<int>(expected.size()));
}

// Only hex digits count, and they pair in order, skipping separators and other letters and
// dropping an odd last digit. So "1 2 3" gives 12, "0x41" gives digits 0, 4, 1 and sends 04, and
// "00,7f\nzz80" gives 00 7F 80.
TEST_F(Assistant, HexSendSpellsBytesFromDigitsOnly) {
    openPort();
    form->CheckHexTXD->setChecked(true);
    form->CheckBox7->setChecked(true); // hex mode never appends a line end
    const struct {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"12 34 ab", QByteArray("\x12\x34\xab", 3)},
        {"1 2 3", QByteArray("\x12", 1)},
        {"0x41", QByteArray("\x04", 1)},
        {"FFF", QByteArray("\xff", 1)},
        {"ABC", QByteArray("\xab", 1)},
        {"00,7f\nzz80", QByteArray("\x00\x7f\x80", 3)},
    };
    for (const auto& c : cases) {
        // SentCount grows by the size of each send.
        const int before = form->SentCount;
        form->Memo2->setPlainText(QString::fromLatin1(c.text));
        form->BitBtn4Click();
        EXPECT_EQ(wire(static_cast<int>(c.bytes.size())), c.bytes) << c.text;
        EXPECT_EQ(form->SentCount - before, static_cast<int>(c.bytes.size())) << c.text;
    }
    form->Memo2->setPlainText(QStringLiteral("7"));
    form->BitBtn4Click();
    // A read with -1 takes whatever arrives within 200 ms, and nothing does.
    EXPECT_TRUE(pty.receive(-1, 200).isEmpty()); // a lone digit sends nothing
}

TEST_F(Assistant, AVeryLongHexTextIsSentWhole) {
    openPort();
    form->CheckHexTXD->setChecked(true);
    QByteArray expected;
    QString digits;
    // The 120000 bytes are i × 7 modulo 256, spelled as 240000 digits with no separators.
    for (int i = 0; i < 120000; ++i) {
        expected.append(static_cast<char>(i * 7));
        digits +=
            QStringLiteral("%1").arg(static_cast<unsigned char>(i * 7), 2, 16, QLatin1Char('0'));
    }
    form->Memo2->setPlainText(digits);
    QByteArray got;
    // The device end is read in its own thread, started before the send, so all 120000 bytes are
    // drained while BitBtn4Click writes.
    std::thread reader([&] { got = pty.receive(static_cast<int>(expected.size()), 20000); });
    form->BitBtn4Click();
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(form->SentCount, 120000);
}

TEST_F(Assistant, ClearingTheSendAreaAfterSendingAndWithItsButton) {
    openPort();
    // With CheckBox8 on, a send empties the send area; BitBtn8 empties it and resets "S:" to zero.
    form->CheckBox8->setChecked(true);
    form->Memo2->setPlainText(QStringLiteral("x"));
    form->BitBtn4Click();
    EXPECT_EQ(wire(1), QByteArray("x"));
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    form->Memo2->setPlainText(QStringLiteral("y"));
    form->BitBtn8Click();
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:0"));
}

// With the port closed the send button neither sends nor clears, even with clear-after-send on.
TEST_F(Assistant, NothingIsSentOrClearedWhileThePortIsClosed) {
    form->CheckBox8->setChecked(true);
    form->Memo2->setPlainText(QStringLiteral("kept"));
    form->BitBtn4Click();
    EXPECT_EQ(form->Memo2->toPlainText(), QStringLiteral("kept"));
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:0"));
}

// With CheckBox6 on, each key pressed in the send area sends its virtual key code: A as "A", 5 as
// "5" and Return as CR.
TEST_F(Assistant, KeySendSendsVirtualKeyCodes) {
    openPort();
    form->CheckBox6->setChecked(true);
    form->Memo2->clear();
    form->Memo2->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QByteArray codes;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "A"},
        {Qt::Key_5, Qt::NoModifier, "5"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        // Shift is a key of its own and goes first, then the key under it.
        {Qt::Key_Exclam, Qt::ShiftModifier,
         "\x10"
         "1"},
    };
    for (const auto& c : cases) {
        QTest::keyPress(form->Memo2, c.key, c.modifiers);
        QTest::keyRelease(form->Memo2, c.key, c.modifiers);
        EXPECT_EQ(wire(static_cast<int>(c.codes.size())), c.codes) << int(c.key);
    }
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:0")); // key sends are not counted
    EXPECT_FALSE(form->Memo2->toPlainText().isEmpty());    // the keys still typed
}

// A 50 ms period in Edit1 and a checked CheckBox5 start timed sends of the send area, and the
// field is locked while they run.
TEST_F(Assistant, TimedSendOnlyOnTheAssistantPage) {
    openPort();
    form->Memo2->setPlainText(QStringLiteral("T"));
    form->Edit1->setText(QStringLiteral("50"));
    form->CheckBox5->setChecked(true);
    EXPECT_FALSE(form->Edit1->isEnabled());
    EXPECT_EQ(form->Timer1->interval(), 50);
    EXPECT_EQ(wireWhilePumping(2, 3000), QByteArray("TT"));
    form->RzPageControl1->setCurrentIndex(0);
    // Discards any send already in progress when the page changed.
    pty.receive(-1, 20); // what was under way
    // 300 ms is six periods, and nothing may be sent while off the assistant page.
    pumpFor(300);
    EXPECT_TRUE(pty.receive(-1, 20).isEmpty());
    form->RzPageControl1->setCurrentIndex(1);
    // Back on the assistant page, the timed sends resume.
    EXPECT_EQ(wireWhilePumping(1, 3000), QByteArray("T"));
    form->CheckBox5->setChecked(false);
    EXPECT_FALSE(form->Timer1->enabled());
}

// "00" reads as zero, so the timer's interval is 0 and it reports -1 remaining, as when not
// running.
TEST_F(Assistant, APeriodOfZeroNeverFires) {
    form->Edit1->setText(QStringLiteral("00"));
    form->CheckBox5->setChecked(true);
    EXPECT_EQ(form->Timer1->interval(), 0);
    EXPECT_EQ(form->Timer1->remainingMs(), -1);
}

// Toggling the hex view rebuilds the view from the whole log in both directions. In text view CR
// LF shows as one line break, and 01 stays a control character.
TEST_F(Assistant, ReceivedBytesShowAsTextOrHex) {
    openPort();
    arrive("AB");
    arrive("\r\n");
    EXPECT_EQ(shown(), QStringLiteral("AB\n"));
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:4"));
    form->CheckHexRXD->setChecked(true);
    EXPECT_EQ(shown(), QStringLiteral("41 42 0D 0A "));
    arrive("\x01");
    EXPECT_EQ(shown(), QStringLiteral("41 42 0D 0A 01 "));
    form->CheckHexRXD->setChecked(false);
    EXPECT_EQ(shown(), QStringLiteral("AB\n\x01"));
}

// Each character is two GBK bytes. Pieces of 1, 2 and 1 bytes split both characters, yet the view
// shows them whole.
TEST_F(Assistant, AChineseCharacterSplitAcrossReadsShowsWhole) {
    openPort();
    const QByteArray word = platform::toGbk(QStringLiteral("中文"));
    arrive(word.left(1));
    arrive(word.mid(1, 2));
    arrive(word.mid(3));
    EXPECT_EQ(shown(), QStringLiteral("中文"));
}

TEST_F(Assistant, AZeroByteEndsTheTextButNotTheHex) {
    openPort();
    arrive(QByteArray("ab\0cd", 5));
    // The text stops at the zero, while the hex view below shows every byte.
    EXPECT_EQ(shown(), QStringLiteral("ab"));
    form->CheckHexRXD->setChecked(true);
    EXPECT_EQ(shown(), QStringLiteral("61 62 00 63 64 "));
}

// Nine pieces of 1000 bytes and one of 990 make 9990, and nine more reach 9999, which is still
// kept. The next byte passes 9999 and empties the log, the view and the counter, that byte
// included.
TEST_F(Assistant, TheLogIsEmptiedWhenItPasses9999Bytes) {
    openPort();
    for (int i = 0; i < 9; ++i)
        arrive(QByteArray(1000, 'a'));
    arrive(QByteArray(990, 'a'));
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:9990"));
    arrive(QByteArray(9, 'b'));
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:9999"));
    EXPECT_EQ(shown().size(), 9999);
    arrive(QByteArray(1, 'c'));
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:0"));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(form->ReceivedLog.isEmpty());
}

// Off the assistant page nothing is counted or logged. Back on the page, the view shows its
// placeholder until the next byte replaces it.
TEST_F(Assistant, NothingIsLoggedOnOtherPages) {
    openPort();
    form->RzPageControl1->setCurrentIndex(0);
    arrive("zz");
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:0"));
    EXPECT_TRUE(form->ReceivedLog.isEmpty());
    form->RzPageControl1->setCurrentIndex(1);
    EXPECT_EQ(shown(), QStringLiteral("接收区\n")); // placeholder until more data arrives
    arrive("y");
    EXPECT_EQ(shown(), QStringLiteral("y"));
}

// In text view the save writes the received bytes with CR LF line ends; in hex view it writes the
// hex text as shown.
TEST_F(Assistant, SaveWritesExactlyWhatIsShown) {
    openPort();
    arrive(platform::toGbk(QStringLiteral("温度 25\r\n")));
    QTemporaryDir folder;
    const struct {
        bool hex;
        QByteArray fileContent;
    } cases[] = {
        {false, platform::toGbk(QStringLiteral("温度 25\r\n"))},
        {true, "CE C2 B6 C8 20 32 35 0D 0A "},
    };
    for (const auto& c : cases) {
        form->CheckHexRXD->setChecked(c.hex);
        const QString path = folder.filePath(c.hex ? "hex.Txt" : "text.Txt");
        dialogs.saveAnswers << path;
        form->BitBtn9Click();
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), c.fileContent);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// A single message names the path, and the view is left untouched.
TEST_F(Assistant, SavingToAnUnwritablePlaceSaysSoAndChangesNothing) {
    openPort();
    arrive("data");
    dialogs.saveAnswers << QStringLiteral("/no-such-folder/x.Txt");
    form->BitBtn9Click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("/no-such-folder/x.Txt")));
    EXPECT_EQ(shown(), QStringLiteral("data"));
}

// The view and "R:" are cleared, but the driver's RxAccumCount stays at 3.
TEST_F(Assistant, ClearingTheReceiveAreaZeroesTheCounter) {
    openPort();
    arrive("abc");
    form->BitBtn5Click();
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:0"));
    EXPECT_EQ(form->ComDriver->RxAccumCount, 3); // the driver's area is not touched
}

// LineRecorder captures each line configuration and modem line state. Both lines go high at open.
// Changing the baud while open reopens the port at 115200, mirrors the index into ComboBox7, drops
// the driver's bytes from "pending", and leaves DTR and RTS low even though both boxes stay
// checked.
TEST_F(Assistant, ChangingTheBaudListWhileOpenReopensWithDtrAndRtsLow) {
    testing_support::LineRecorder recorder;
    form->CheckBox3->setChecked(true);
    form->CheckBox4->setChecked(true);
    openPort();
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_TRUE(recorder.lastModemState(platform::ModemLine::Rts));
    arrive("pending");
    form->ComboBox2->setCurrentIndex(12);
    form->ComboBox1Change();
    EXPECT_EQ(pty.slaveBaud(), 115200u);
    EXPECT_EQ(form->ComboBox7->currentIndex(), 12);
    EXPECT_EQ(form->ComDriver->RxAccumCount, 0);
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("关闭串口"));
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Dtr));
    EXPECT_FALSE(recorder.lastModemState(platform::ModemLine::Rts));
}

// With the port closed, the change only mirrors ComboBox1 into ComboBox6 and configures no line.
TEST_F(Assistant, ChangingAListWhileClosedOnlyMirrors) {
    testing_support::LineRecorder recorder;
    form->ComboBox1->setCurrentIndex(3);
    form->ComboBox1Change();
    EXPECT_EQ(form->ComboBox6->currentIndex(), 3);
    EXPECT_FALSE(form->ComDriver->IsOpen());
    EXPECT_TRUE(recorder.configurations().empty());
}

// A second handle in this process holds the device. The expected message is the open failure
// followed by a line naming the device.
TEST_F(Assistant, APortHeldByAnotherProgramIsReported) {
    platform::SerialLine other;
    ASSERT_TRUE(other.open(pty.slavePath()));
    form->BitBtn3Click();
    // Today's two lines, then the device and who holds it.
    ASSERT_EQ(dialogs.texts(),
              QStringList{kOpenFailure +
                          QStringLiteral(
                              "\r设备 %1 已被本程序的另一处打开（例如串口调试助手）：请先关闭它。")
                              .arg(pty.slavePath())});
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("打开串口"));
    EXPECT_FALSE(form->PortOpened);
}

// Closing keeps "S:3", and opening again resets it to zero.
TEST_F(Assistant, OpeningResetsTheSentCounterAndClosingRestoresTheCaption) {
    openPort();
    form->Memo2->setPlainText(QStringLiteral("abc"));
    form->BitBtn4Click();
    wire(3);
    form->BitBtn3Click();
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("打开串口"));
    EXPECT_FALSE(form->ComDriver->IsOpen());
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:3"));
    openPort();
    EXPECT_EQ(form->statusText(1), QStringLiteral("S:0"));
}

// The device hangs up before the send, so the write fails. The port is closed with one message,
// and the four bytes are still counted.
TEST_F(Assistant, ADeviceGoneMidSendClosesThePortAndSaysSo) {
    openPort();
    pty.hangUp();
    form->Memo2->setPlainText(QStringLiteral("lost"));
    form->BitBtn4Click();
    EXPECT_EQ(dialogs.texts(), QStringList{kWriteFailure});
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("打开串口"));
    EXPECT_FALSE(form->PortOpened);
    EXPECT_FALSE(form->ComDriver->IsOpen());
    EXPECT_EQ(form->SentCount, 4); // counted also after a failed write
}

// The file has CR, LF and CR LF breaks, then a zero byte and "tail". Every break becomes LF, the
// zero ends the text, and the tooltip holds the path.
TEST_F(Assistant, AFileLoadsIntoTheSendAreaWithItsLineBreaks) {
    QTemporaryDir folder;
    const QString path = folder.filePath("send.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(platform::toGbk(QStringLiteral("一\r二\n三\r\n四")) + QByteArray("\0tail", 5));
    file.close();
    dialogs.openAnswers << path;
    form->BitBtn6Click();
    EXPECT_EQ(form->Memo2->toPlainText(), QStringLiteral("一\n二\n三\n四"));
    EXPECT_EQ(form->Memo2->toolTip(), path);
}

// A file one byte over 1 MiB is refused with a message, and the send area is left unchanged.
TEST_F(Assistant, AFileTooLargeForTheSendAreaIsRefused) {
    QTemporaryDir folder;
    const QString path = folder.filePath("big.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1024 * 1024 + 1, 'x'));
    file.close();
    form->Memo2->setPlainText(QStringLiteral("unchanged"));
    dialogs.openAnswers << path;
    form->BitBtn6Click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("文件太大")));
    EXPECT_EQ(form->Memo2->toPlainText(), QStringLiteral("unchanged"));
}

// Adapters plugged in and out while the assistant's port is open: the lists' meanings follow,
// the open port is left alone.
TEST(AssistantPortLists, FollowAdaptersWhileThePortStaysOpen) {
    // The open port is COM1 on the pseudo-terminal. The adapter in the tree is listed as COM2, at
    // index 1 of both lists.
    testing_support::FakePortTree tree;
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(platform::SettingsStore::createKey());
    testing_support::RecordingDialogs dialogs;
    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234", "CH340");
    TMainForm form;
    form.show();
    form.BitBtn3Click();
    ASSERT_TRUE(form.PortOpened);
    // An entry's meaning is its tooltip text.
    const auto meaning = [&](QComboBox* list, int index) {
        return list->itemData(index, Qt::ToolTipRole).toString();
    };
    const QString present = QStringLiteral("COM2 — CH340 序列号 1234 = ") + tree.path("ttyUSB0");
    const QString absent = QStringLiteral("COM2 — CH340 序列号 1234（未连接）");
    EXPECT_EQ(meaning(form.ComboBox1, 1), present);

    tree.unplug(QStringLiteral("ttyUSB0"));
    // Unplugging marks the entry as not connected in both lists and greys it out in ComboBox1.
    ASSERT_TRUE(waitUntil([&] { return meaning(form.ComboBox1, 1) == absent; }, 5000));
    EXPECT_EQ(meaning(form.ComboBox6, 1), absent);
    EXPECT_EQ(form.ComboBox1->itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));

    // Back, numbered differently by the kernel: same name.
    tree.plugUsb(QStringLiteral("ttyUSB3"), "1a86", "7523", "1234", "CH340");
    // The adapter comes back under ttyUSB3 with the same COM2 name, and the grey colour is
    // removed.
    const QString back = QStringLiteral("COM2 — CH340 序列号 1234 = ") + tree.path("ttyUSB3");
    ASSERT_TRUE(waitUntil([&] { return meaning(form.ComboBox6, 1) == back; }, 5000));
    EXPECT_FALSE(form.ComboBox1->itemData(1, Qt::ForegroundRole).isValid());

    // The open port is unaffected throughout, and a send still reaches the pseudo-terminal.
    EXPECT_TRUE(form.PortOpened);
    EXPECT_TRUE(form.ComDriver->IsOpen());
    EXPECT_EQ(form.BitBtn3->text(), QStringLiteral("关闭串口"));
    form.Memo2->setPlainText(QStringLiteral("ok"));
    form.BitBtn4Click();
    EXPECT_EQ(pty.receive(2, 3000), QByteArray("ok"));
    EXPECT_TRUE(dialogs.texts().isEmpty());
}
