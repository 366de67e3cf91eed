// The assistant's options for long sessions end to end on a pseudo-terminal: the test holds
// the device end, fixes the clock that stamps what arrives, and checks the exact text shown,
// the exact content of the record file and the port's state across an unplugged adapter.

#include "fake_port_tree.h"
#include "gbk.h"
#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using testing_support::waitUntil;

namespace {

// The single character that the long-session view and a text record show in place of a zero byte,
// as the cases below expect.
const QString kZero = QString(QChar(u'\u2205'));

// Local-time epoch milliseconds for noon of a fixed day plus `ms`, so the form's stamps read as
// noon plus the offset: noonPlus(5) shows as 12:00:00.005 and noonPlus(200) shows as 12:00:00.200.
qint64 noonPlus(int ms) {
    return QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch() + ms;
}

// An absent or unreadable file yields a marker instead of an empty array, so it cannot compare
// equal to an empty expected content.
QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Formats bytes the way the hex view shows them, as two digits and a space per byte. The text is
// uppercased at the end because the base-16 argument gives lower case, so bytes 0D 0A become "0D
// 0A ".
QString hexOf(const QByteArray& bytes) {
    QString text;
    for (const char b : bytes)
        text += QStringLiteral("%1 ").arg(static_cast<unsigned char>(b), 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

// Fixture for the assistant page with a fixed receive clock. Each test gets its own config home,
// dialog recorder, pseudo-terminal, form and temporary folder.
class Session : public ::testing::Test {
protected:
    Session() {
        // COM1 is mapped to the pseudo-terminal before the form is built, so the port the form
        // opens is the device end this test drives.
        platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
        form = std::make_unique<TMainForm>();
        // The original receive handler is kept and called from the wrapper. The page still handles
        // the data, while receiveEvents counts each driver event for the waits below.
        auto handler = form->ComDriver->OnReceiveData;
        form->ComDriver->OnReceiveData = [this, handler](TNoxCommDriver* s, const void* d,
                                                         std::int32_t n) {
            ++receiveEvents;
            handler(s, d, n);
        };
        // Stamps come from clockMs instead of the wall clock, which makes every expected stamp
        // exact; arriveAt moves the clock before each piece.
        form->setReceiveClock([this] { return clockMs; });
        form->show();
        // Page 1 is the assistant page, where received data is logged and the options menu has its
        // extra items; page 0 has neither.
        form->RzPageControl1->setCurrentIndex(1);
    }
    // The form is destroyed first, while the pseudo-terminal, dialog recorder, config home and
    // folder still exist.
    ~Session() override { form.reset(); }

    void openPort() {
        // The same button opens and closes the port; it is called here on a closed port, so the
        // assertion checks that the open took effect.
        form->BitBtn3Click();
        ASSERT_TRUE(form->PortOpened);
    }
    // Bytes arriving from the device at noon plus `atMs` by the form's clock.
    void arriveAt(const QByteArray& bytes, int atMs) {
        // The clock is set before sending, so this piece is stamped with its own time.
        clockMs = noonPlus(atMs);
        const int before = receiveEvents;
        ASSERT_TRUE(pty.send(bytes));
        // The pause lets this piece be read on its own instead of together with a later one. The
        // test then waits for a receive event and for the delayed view refresh, so shown()
        // includes the piece.
        QThread::msleep(30);
        ASSERT_TRUE(waitUntil([&] { return receiveEvents != before; }, 3000));
        ASSERT_TRUE(waitUntil([&] { return !form->receiveRefreshPending(); }, 3000));
    }
    // A stream too fast to wait for piece by piece; returns when "R:" shows all of it.
    void stream(const QByteArray& bytes) {
        // The device writes from its own thread in 4096-byte pieces while this thread waits, so
        // the form keeps reading while the device end is being written.
        std::thread device([&] {
            for (qsizetype at = 0; at < bytes.size(); at += 4096)
                pty.send(bytes.mid(at, 4096));
        });
        // The "R:" status equals the whole size only once every byte has arrived, for example
        // "R:9999" after 9999 bytes. The 60 s limit allows for the 2 MB stream.
        const QString all = QStringLiteral("R:%1").arg(bytes.size());
        EXPECT_TRUE(waitUntil([&] { return form->statusText(2) == all; }, 60000))
            << form->statusText(2).toStdString();
        // The thread is joined before returning because it refers to `bytes`, which belongs to the
        // caller.
        device.join();
        EXPECT_TRUE(waitUntil([&] { return !form->receiveRefreshPending(); }, 3000));
    }
    // The recording dialog takes its path from the queued save answer, so the path is queued
    // before the action is triggered.
    void recordTo(const QString& path) {
        dialogs.saveAnswers << path;
        form->RecordAction->trigger();
        ASSERT_TRUE(form->recording());
    }
    QString shown() const { return form->receiveAreaText(); }

    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    platform::PtyPair pty;
    std::unique_ptr<TMainForm> form;
    // Counted by the wrapped receive handler; each wait compares it with the value taken before
    // sending.
    int receiveEvents = 0;
    // Starts at noon, so data that arrives before any arriveAt is stamped 12:00:00.000.
    qint64 clockMs = noonPlus(0);
    // Holds the record and save files for one test and is removed with the fixture.
    QTemporaryDir folder;
};

} // namespace

// One stream through every option, alone and together: a line, a zero byte and a letter
// 5 ms later, the rest of the line 45 ms after that.
TEST_F(Session, EachOptionAloneAndTogether) {
    // The length is given because the literal holds a zero byte: "AB" CR LF, the zero, then "CD"
    // CR LF, nine bytes in all.
    const QByteArray sent("AB\r\n\0CD\r\n", 9);
    enum Record { NoRecord, RecordText, RecordRaw };
    // One dump row has an eight-digit offset and the nine bytes, with an extra space after the
    // eighth. Then come 7 × 3 spaces for the cells that would make the row sixteen bytes wide, and
    // the printable column, where CR, LF and the zero show as dots.
    const QString dumpRow =
        "00000000  41 42 0D 0A 00 43 44 0D  0A " + QString(7 * 3, ' ') + " |AB...CD..|";
    // Each case sets every option and gives the expected view and, when recording, the exact
    // record content. In hex view the 45 ms gap before the piece at 50 ms starts a new stamped
    // line and the 5 ms gap does not. In text view the piece at 5 ms gets its own stamp because it
    // begins a new line.
    const struct {
        const char* name;
        bool longSession, stamps, dump, hexView, reconnect;
        Record record;
        QString view;
        QByteArray file;
    } cases[] = {
        {"none: the text ends at the zero byte",
         false,
         false,
         false,
         false,
         false,
         NoRecord,
         "AB\n",
         {}},
        {"long session: the zero byte shows as a mark",
         true,
         false,
         false,
         false,
         false,
         NoRecord,
         "AB\n" + kZero + "CD\n",
         {}},
        {"time stamps", false, true, false, false, false, NoRecord, "12:00:00.000 AB\n", {}},
        {"hex dump", false, false, true, false, false, NoRecord, dumpRow, {}},
        {"time stamps in hex view: the pause of 45 ms starts a line",
         false,
         true,
         false,
         true,
         false,
         NoRecord,
         "12:00:00.000 41 42 0D 0A 00 43 \n12:00:00.050 44 0D 0A ",
         {}},
        {"record as text: every byte, the zero as its mark", false, false, false, false, false,
         RecordText, "AB\n", ("AB\n" + kZero + "CD\n").toUtf8()},
        {"record raw", false, false, false, false, false, RecordRaw, "AB\n", sent},
        {"reconnect", false, false, false, false, true, NoRecord, "AB\n", {}},
        {"long session, time stamps, record as text", true, true, false, false, false, RecordText,
         "12:00:00.000 AB\n12:00:00.005 " + kZero + "CD\n",
         ("12:00:00.000 AB\n12:00:00.005 " + kZero + "CD\n").toUtf8()},
        {"all, recording the dump", true, true, true, false, true, RecordText,
         "12:00:00.000 " + dumpRow, ("12:00:00.000 " + dumpRow + "\n").toUtf8()},
        {"all, recording raw bytes; the dump wins over hex view", true, true, true, true, true,
         RecordRaw, "12:00:00.000 " + dumpRow, sent},
    };
    // Names the record files 1.log, 2.log and so on, so no case reads a file written by another.
    int fileNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every option is set in every pass, so nothing carries over from the previous case.
        form->LongSessionAction->setChecked(c.longSession);
        form->TimeStampsAction->setChecked(c.stamps);
        form->HexDumpAction->setChecked(c.dump);
        form->CheckHexRXD->setChecked(c.hexView);
        form->ReconnectAction->setChecked(c.reconnect);
        form->RecordRawAction->setChecked(c.record == RecordRaw);
        const QString file = folder.filePath(QStringLiteral("%1.log").arg(++fileNumber));
        // Recording starts before the port opens, so the file receives all nine bytes.
        if (c.record != NoRecord) recordTo(file);
        openPort();
        // Clears the view and the "R:" counter left over from the previous case.
        form->BitBtn5Click();
        // The pieces are "AB" CR LF at 0 ms, then the zero and "C" at 5 ms, then "D" CR LF at 50
        // ms.
        arriveAt(sent.left(4), 0);
        arriveAt(sent.mid(4, 2), 5);
        arriveAt(sent.mid(6), 50);
        EXPECT_EQ(shown(), c.view);
        // The counter counts all nine bytes, whichever view is shown.
        EXPECT_EQ(form->statusText(2), QStringLiteral("R:9"));
        form->BitBtn3Click(); // closing makes the record file complete
        if (c.record != NoRecord) {
            EXPECT_EQ(fileContent(file), c.file);
            // The action toggles, so triggering it again ends this case's recording before the
            // next case starts.
            form->RecordAction->trigger(); // off
        }
        // This holds in every case: without recording it was never on, and with recording it was
        // just turned off.
        EXPECT_FALSE(form->recording());
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// createReceiveAreaMenu hands over the menu, which the unique_ptr deletes. The seven option texts
// must be on the menu on the assistant page and absent from it on page 0.
TEST_F(Session, TheOptionsAreInTheReceiveAreasMenuOnTheAssistantPageOnly) {
    const QStringList options = {"长时间接收模式", "显示时间戳",   "HEX分行间隔",   "HEX转储视图",
                                 "记录到文件...",  "记录原始字节", "断线后自动重连"};
    const auto menuTexts = [&] {
        std::unique_ptr<QMenu> menu(form->createReceiveAreaMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        return texts;
    };
    const QStringList onAssistant = menuTexts();
    for (const QString& option : options)
        EXPECT_TRUE(onAssistant.contains(option)) << option.toStdString();
    form->RzPageControl1->setCurrentIndex(0);
    const QStringList onIsp = menuTexts();
    for (const QString& option : options)
        EXPECT_FALSE(onIsp.contains(option)) << option.toStdString();
    // On both pages the first two items are still the text box's own.
    for (const QStringList& menu : {onAssistant, onIsp}) // the text box's own items stay
        EXPECT_EQ(menu.mid(0, 2), QStringList({"复制", "全选"}));
}

// Picks the 100 ms entry from the gap menu by its text. With stamps and hex view on, 01 at 0 ms
// and 02 at 60 ms share a line. 03 at 200 ms comes more than 100 ms after both, so it starts a
// line stamped 12:00:00.200.
TEST_F(Session, TheQuietGapIsSettable) {
    form->TimeStampsAction->setChecked(true);
    form->CheckHexRXD->setChecked(true);
    for (QAction* choice : form->QuietGapMenu->actions())
        if (choice->text() == QStringLiteral("100 ms")) choice->trigger();
    EXPECT_EQ(form->QuietGapMs, 100);
    openPort();
    arriveAt("\x01", 0);
    arriveAt("\x02", 60);
    arriveAt("\x03", 200);
    EXPECT_EQ(shown(), QStringLiteral("12:00:00.000 01 02 \n12:00:00.200 03 "));
}

// Long-session mode: nothing is wiped at 9999 bytes, "R:" counts every byte, the view keeps
// the newest text; "清空接收区" and saving act on the view.
TEST_F(Session, ALongSessionKeepsReceiving) {
    // Triggering the action turns long-session mode on, since it starts off.
    form->LongSessionAction->trigger();
    openPort();
    QByteArray lines;
    // Lines are added until the total reaches at least 12000 bytes, past the 9999 at which the log
    // is emptied outside this mode.
    for (int i = 0; lines.size() < 12000; ++i)
        lines += QByteArray("line ") + QByteArray::number(i) + "\r\n";
    stream(lines);
    // The view holds every line with its CR removed, which shows that nothing was wiped.
    EXPECT_EQ(shown(), QString::fromLatin1(lines).remove(QLatin1Char('\r')));

    dialogs.saveAnswers << folder.filePath("view.Txt");
    form->BitBtn9Click();
    // The saved file has its CR LF line ends back and equals, byte for byte, what arrived.
    EXPECT_EQ(fileContent(folder.filePath("view.Txt")), lines);

    form->BitBtn5Click();
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:0"));
    // After clearing, the counter starts again from zero: "after" CR LF gives R:7.
    arriveAt("after\r\n", 0);
    EXPECT_EQ(shown(), QStringLiteral("after\n"));
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:7"));
}

// Over 2 MB of every byte value: the record file holds exactly what the device sent, the
// view only the newest text, as whole hex cells.
TEST_F(Session, ARecordedFileEqualsTwoMegabytesSent) {
    form->LongSessionAction->trigger();
    form->CheckHexRXD->setChecked(true);
    form->RecordRawAction->setChecked(true);
    const QString path = folder.filePath("two.bin");
    recordTo(path);
    openPort();
    // The size is 2 MiB plus 123 bytes. The multiplier 131 is odd, so any 256 consecutive indices
    // give all 256 byte values, and the i / 977 term shifts that sequence as it goes.
    QByteArray sent(2 * 1024 * 1024 + 123, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    stream(sent);
    const QString view = shown();
    // The view is bounded at 1 MiB characters and, after trimming, keeps no less than 1 MiB minus
    // 64 KiB.
    EXPECT_LE(view.size(), 1024 * 1024);
    EXPECT_GE(view.size(), 1024 * 1024 - 64 * 1024);
    // Each byte takes three characters, so a size divisible by three means no cell was cut.
    ASSERT_EQ(view.size() % 3, 0);
    // The view must be the hex of exactly the newest view.size() / 3 bytes. EXPECT_TRUE is used so
    // that a failure does not print megabytes of text.
    EXPECT_TRUE(view == hexOf(sent.right(view.size() / 3)));
    // Closing the port completes the record file before it is read.
    form->BitBtn3Click();
    const QByteArray recorded = fileContent(path);
    // The sizes are compared first, so a failure reports two numbers.
    EXPECT_EQ(recorded.size(), sent.size());
    EXPECT_TRUE(recorded == sent);
}

TEST_F(Session, RecordingGoesOnThroughTheWipeAndReachesTheFileWhileThePortIsOpen) {
    form->RecordRawAction->setChecked(true);
    const QString path = folder.filePath("wiped.bin");
    recordTo(path);
    openPort();
    // 9000 'a', 999 'b' and one 'c', 10000 bytes in all.
    const QByteArray sent = QByteArray(9000, 'a') + QByteArray(999, 'b') + "c";
    // The first 9999 bytes stay within the log.
    stream(sent.left(9999));
    arriveAt("c", 0); // passes 9999: the log, the view and "R:" are emptied
    EXPECT_EQ(form->statusText(2), QStringLiteral("R:0"));
    EXPECT_TRUE(form->ReceivedLog.isEmpty());
    // Handed to the file while the port stays open.
    EXPECT_TRUE(waitUntil([&] { return fileContent(path).size() == sent.size(); }, 5000));
    // The record file holds all 10000 bytes even though the log was emptied.
    EXPECT_TRUE(fileContent(path) == sent);
}

TEST_F(Session, AFileThatCannotBeWrittenStopsTheRecordingAndReceivingGoesOn) {
    // Both paths fail. The first cannot be opened, and /dev/full on Linux opens but fails every
    // write. Each expected message begins with its text followed by the path.
    const struct {
        const char* name;
        QString path;
        QString messageStart;
    } cases[] = {
        {"no such folder", "/no-such-folder/x.log", "无法打开记录文件 ！\r/no-such-folder/x.log（"},
        {"a full disk", "/dev/full", "写入记录文件失败，已停止记录 ！\r/dev/full（"},
    };
    // The port stays open across both cases, so "R:" keeps counting, reaching 12 after the first
    // case and 24 after the second.
    openPort();
    int arrived = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.saveAnswers << c.path;
        // Starts recording to the queued path. The message is awaited only after data arrives,
        // because a write failure can only show once there is something to write.
        form->RecordAction->trigger();
        arriveAt("data\r\n", 0);
        arrived += 6;
        ASSERT_TRUE(waitUntil([&] { return !dialogs.messages.empty(); }, 5000));
        // Exactly one message for each failure.
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_TRUE(dialogs.messages[0].text.startsWith(c.messageStart))
            << dialogs.messages[0].text.toStdString();
        EXPECT_FALSE(form->recording());
        EXPECT_FALSE(form->RecordAction->isChecked());
        // The record path is cleared as well, so nothing refers to the failed file.
        EXPECT_TRUE(form->RecordFile.isEmpty());
        arriveAt("more\r\n", 0);
        arrived += 6;
        EXPECT_EQ(form->statusText(2), QStringLiteral("R:%1").arg(arrived));
        // Both pieces appear in the view, so the failure did not drop received data.
        EXPECT_TRUE(shown().endsWith(QStringLiteral("data\nmore\n")));
        EXPECT_TRUE(form->PortOpened);
    }
}

// The adapter of the open port is unplugged and plugged in again (the kernel names it anew;
// its serial number keeps its COM name), seen through the port watcher.
TEST(AssistantReplug, ThePortReopensWithItsSettingsWhenItsAdapterReturns) {
    // Runs the whole scenario once with reconnect on and once with it off, each time with a fresh
    // port tree, config home, dialogs and form.
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "reconnect on" : "reconnect off");
        testing_support::FakePortTree tree;
        testing_support::PrivateConfigHome home;
        ASSERT_TRUE(platform::SettingsStore::createKey());
        testing_support::RecordingDialogs dialogs;
        testing_support::LineRecorder lines;
        auto first = std::make_unique<platform::PtyPair>();
        // The adapter's serial number is what keeps its COM name; its device node is the first
        // pseudo-terminal.
        tree.plugUsb("ttyUSB0", "1a86", "7523", "1234", "CH340", "00", first->slavePath());
        TMainForm form;
        form.show();
        form.RzPageControl1->setCurrentIndex(1);
        form.ReconnectAction->setChecked(reconnect);
        form.ComboBox2->setCurrentIndex(12); // 115200
        form.CheckBox3->setChecked(true);    // DTR raised, RTS low
        form.BitBtn3Click();
        ASSERT_TRUE(form.PortOpened);
        // The driver holds the adapter's node as resolved through the tree.
        ASSERT_EQ(form.ComDriver->devicePath(), tree.path("ttyUSB0"));

        // Both the tree and the pseudo-terminal lose the device, so the watcher and the open
        // driver each see it go.
        tree.unplug("ttyUSB0");
        first->hangUp();
        ASSERT_TRUE(waitUntil([&] { return !form.PortOpened; }, 5000));
        EXPECT_FALSE(form.ComDriver->IsOpen());
        EXPECT_FALSE(form.BitBtn3->property("lampOpen").toBool());
        // The status and the caption differ by case: while waiting to reconnect, the button keeps
        // its caption for closing.
        EXPECT_EQ(form.statusText(0), reconnect ? QStringLiteral("串口已断开，等待重连…")
                                                : QStringLiteral("串口设备已断开"));
        EXPECT_EQ(form.BitBtn3->text(),
                  reconnect ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));

        platform::PtyPair second;
        lines.clear();
        // The same serial number returns under another kernel name, backed by a second
        // pseudo-terminal.
        tree.plugUsb("ttyUSB3", "1a86", "7523", "1234", "CH340", "00", second.slavePath());
        if (!reconnect) {
            // Seen, and left closed.
            ASSERT_TRUE(waitUntil(
                [&] {
                    // The first list entry's tooltip ends with the new node once the watcher has
                    // seen the adapter.
                    return form.ComboBox1->itemData(0, Qt::ToolTipRole)
                        .toString()
                        .endsWith(tree.path("ttyUSB3"));
                },
                5000));
            // Gives any reopen time to happen, so the check that follows shows that none did.
            testing_support::pumpFor(500);
            EXPECT_FALSE(form.PortOpened);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return form.PortOpened; }, 5000));
        EXPECT_EQ(form.statusText(0), QStringLiteral("串口已重新连接"));
        EXPECT_EQ(form.ComDriver->devicePath(), tree.path("ttyUSB3"));
        EXPECT_TRUE(form.BitBtn3->property("lampOpen").toBool());
        EXPECT_EQ(form.BitBtn3->text(), QStringLiteral("关闭串口"));
        // The reopen reuses the settings chosen before: 115200 baud on the new node, with DTR
        // raised and RTS low as last recorded.
        EXPECT_EQ(second.slaveBaud(), 115200u);
        ASSERT_FALSE(lines.configurations().empty());
        EXPECT_EQ(lines.configurations().back().baud, 115200u);
        EXPECT_TRUE(lines.lastModemState(platform::ModemLine::Dtr));
        EXPECT_FALSE(lines.lastModemState(platform::ModemLine::Rts));
        form.Memo2->setPlainText(QStringLiteral("again"));
        form.BitBtn4Click();
        // Data sent after the reopen reaches the new device.
        EXPECT_EQ(second.receive(5, 3000), QByteArray("again"));
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// The adapter is pulled while text streams in: the port is let go at once (held open, the
// vanished device keeps its name and the replugged adapter comes back under another), the
// user opens the replugged one, text arrives again, and the window closes promptly.
TEST_F(Session, PulledWhileTextStreamsInThenOpenedAgain) {
    openPort();
    const QString pulled = pty.slavePath();
    // The device thread reads this flag on each pass, so its writes stop between two lines.
    std::atomic<bool> streaming{true};
    std::thread device([&] {
        const QByteArray line("temperature 21.5 C, humidity 40 %\r\n");
        // Sends a line every 2 ms until stopped or until a send fails.
        while (streaming.load() && pty.send(line))
            QThread::msleep(2);
    });
    // More than three receive events mean the form is reading the stream when the device goes
    // away.
    ASSERT_TRUE(waitUntil([&] { return receiveEvents > 3; }, 5000));
    streaming = false;
    device.join();
    // The hang-up comes only after the device thread has stopped.
    pty.hangUp();
    ASSERT_TRUE(waitUntil([&] { return !form->PortOpened; }, 5000));
    EXPECT_FALSE(form->ComDriver->IsOpen());
    // The form must release the pulled device node, not merely report it closed.
    EXPECT_TRUE(waitUntil([&] { return !testing_support::processHoldsDevice(pulled); }, 5000));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("打开串口"));

    platform::PtyPair replugged;
    // The replugged device is reached through COM1 again.
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), replugged.slavePath());
    openPort();
    const int before = receiveEvents;
    ASSERT_TRUE(replugged.send("back again\r\n"));
    EXPECT_TRUE(waitUntil([&] { return receiveEvents != before; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return shown().contains(QStringLiteral("back again")); }, 5000));

    // Times closing and destroying the form together.
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();
    // Generous for loaded and sanitizer builds; the benchmark tells the figure.
    EXPECT_LT(clock.elapsed(), 8000);
}
