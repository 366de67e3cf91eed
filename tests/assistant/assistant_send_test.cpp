// What the assistant sends with its new options, read at the device end of a
// pseudo-terminal: the checksum after hex and the line end after text from the send box,
// the send list's items on F1..F12 and its buttons, sending in order and in a loop, and the
// list and options across a restart.

#include "main_form.h"
#include "pty.h"
#include "send_list_dialog.h"
#include "send_list_panel.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using sending::Checksum;
using sending::LineEnd;
using sending::ListItem;
using testing_support::waitUntil;

namespace {

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

class SendPage : public ::testing::Test {
protected:
    SendPage() {
        EXPECT_TRUE(platform::SettingsStore::createKey());
        platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
        form = std::make_unique<TMainForm>();
        form->show();
        form->RzPageControl1->setCurrentIndex(1);
        page = form->Assistant;
    }
    ~SendPage() override { form.reset(); }
    void openPort() {
        form->BitBtn3Click();
        ASSERT_TRUE(form->PortOpened);
    }
    // Reads from the device end while the window goes on with its timers.
    QByteArray receivePumping(qsizetype count, int timeoutMs) {
        QByteArray got;
        waitUntil(
            [&] {
                got += pty.receive(static_cast<int>(count - got.size()), 1);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    void activate() {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    platform::PtyPair pty;
    std::unique_ptr<TMainForm> form;
    AssistantPage* page = nullptr;
};

const std::vector<ListItem> kList{
    {"读寄存器", "01 03 00 00 00 0A", true, 0, Checksum::Crc16Modbus},
    {"AT", "AT", false, 0, Checksum::None, 0, LineEnd::CrLf},
    {"帧头外求和", "AA 55 01 02", true, 0, Checksum::Sum8, 2},
};

} // namespace

// The send box: hex with each checksum, text with each line end; the counter counts what
// the hex frame puts on the wire.
TEST_F(SendPage, TheSendBoxAppendsTheChosenChecksumOrLineEnd) {
    openPort();
    const struct {
        bool hex;
        Checksum checksum;
        int from;
        LineEnd lineEnd;
        const char* box;
        QByteArray wire;
    } cases[] = {
        {true, Checksum::None, 0, LineEnd::CrLf, "31 32", "12"},
        {true, Checksum::Crc16Modbus, 0, LineEnd::None, "01 03 00 00 00 0A",
         QByteArray::fromHex("01030000000AC5CD")},
        {true, Checksum::Crc16Ccitt, 0, LineEnd::None, "31 32 33 34 35 36 37 38 39",
         QByteArray("123456789") + QByteArray::fromHex("29B1")},
        {true, Checksum::Crc32, 0, LineEnd::None, "31 32 33 34 35 36 37 38 39",
         QByteArray("123456789") + QByteArray::fromHex("2639F4CB")},
        {true, Checksum::Xor8, 1, LineEnd::None, "FF 01 02", QByteArray::fromHex("FF010203")},
        {false, Checksum::Sum8, 0, LineEnd::None, "AB", "AB"},
        {false, Checksum::None, 0, LineEnd::Cr, "AB", "AB\r"},
        {false, Checksum::None, 0, LineEnd::Lf, "AB", "AB\n"},
        {false, Checksum::None, 0, LineEnd::CrLf, "AB", "AB\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        form->CheckHexTXD->setChecked(c.hex);
        page->setSendChecksum(c.checksum, c.from);
        page->setSendLineEnd(c.lineEnd);
        form->Memo2->setPlainText(QString::fromLatin1(c.box));
        const std::int32_t before = form->SentCount;
        form->BitBtn4Click();
        EXPECT_EQ(pty.receive(static_cast<int>(c.wire.size()), 3000).toHex(), c.wire.toHex());
        EXPECT_EQ(pty.receive(-1, 50), QByteArray()); // nothing more
        // Text: the box's own bytes, as for "发送新行"; hex: the whole frame.
        EXPECT_EQ(form->SentCount - before, c.hex ? c.wire.size() : 2);
    }
    // The menu names the choices and ticks the one in force.
    std::unique_ptr<QMenu> menu(page->createSendAreaMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("多条发送…")));
    EXPECT_TRUE(texts.contains(QStringLiteral("多条发送面板")));
}

// F1 sends item 1 byte-exact with its checksum; F3 item 3; a key beyond the list and keys
// with "按键即发" on send no item.
TEST_F(SendPage, FunctionKeysSendTheirItems) {
    page->setSendList(kList);
    openPort();
    activate();
    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_EQ(pty.receive(8, 3000).toHex(), QByteArray("01030000000ac5cd"));
    QTest::keyClick(form.get(), Qt::Key_F3);
    EXPECT_EQ(pty.receive(5, 3000).toHex(), QByteArray("aa55010203"));
    QTest::keyClick(form.get(), Qt::Key_F2);
    EXPECT_EQ(pty.receive(4, 3000), QByteArray("AT\r\n"));
    QTest::keyClick(form.get(), Qt::Key_F4);
    EXPECT_EQ(pty.receive(-1, 200), QByteArray());

    // "按键即发": the key goes to the port as the send area's key, not as an item.
    form->CheckBox6->setChecked(true);
    form->Memo2->setFocus();
    QTest::keyClick(form->Memo2, Qt::Key_F1);
    EXPECT_EQ(pty.receive(-1, 300).toHex(), QByteArray("70")); // VK_F1
    form->CheckBox6->setChecked(false);

    // Another page shown: F1 sends nothing.
    form->RzPageControl1->setCurrentIndex(0);
    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_EQ(pty.receive(-1, 200), QByteArray());
    EXPECT_TRUE(dialogs.messages.empty());
}

// The panel: a button per item, "依次发送" once and in a loop until stopped.
TEST_F(SendPage, ThePanelSendsItemsInOrderAndInALoop) {
    std::vector<ListItem> list{{"a", "A", false, 30}, {"b", "B", false, 0}, {"c", "C", false, 0}};
    page->setSendList(list);
    openPort();
    page->setSendListPanelShown(true);
    SendListPanel* panel = page->sendListPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->itemButton(1)->text(), QStringLiteral("F2 b"));
    panel->itemButton(2)->click();
    EXPECT_EQ(pty.receive(1, 3000), QByteArray("C"));

    panel->sequenceButton()->click();
    EXPECT_EQ(receivePumping(3, 3000), QByteArray("ABC"));
    EXPECT_TRUE(waitUntil([&] { return !page->sendSequenceRunning(); }, 3000));
    EXPECT_EQ(pty.receive(-1, 200), QByteArray());

    panel->loopCheck()->setChecked(true);
    panel->sequenceButton()->click();
    EXPECT_TRUE(panel->stopButton()->isEnabled());
    EXPECT_EQ(receivePumping(9, 5000), QByteArray("ABCABCABC"));
    panel->stopButton()->click();
    EXPECT_FALSE(page->sendSequenceRunning());
    pty.receive(-1, 100); // what was under way
    EXPECT_EQ(pty.receive(-1, 200), QByteArray());

    // A closed port ends a running loop.
    panel->sequenceButton()->click();
    form->BitBtn3Click();
    EXPECT_FALSE(form->PortOpened);
    testing_support::pumpFor(100);
    EXPECT_FALSE(page->sendSequenceRunning());
    EXPECT_TRUE(panel->sequenceButton()->isEnabled());
}

// The editor refuses a hex item that does not parse, naming the item and the character.
TEST(SendListEditor, RefusesBadHexNamingWhere) {
    SendListDialog dialog(kList);
    ASSERT_EQ(dialog.table()->rowCount(), 3);
    EXPECT_EQ(dialog.rows(), kList);
    dialog.addRow({"bad", "01 0Z", true});
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.problemLabel()->text(),
              QStringLiteral("第 4 条：第 5 个字符不是十六进制数字"));
    dialog.table()->item(3, SendListDialog::Data)->setText(QStringLiteral("01 0A"));
    dialog.table()->setCurrentCell(3, 0);
    dialog.moveCurrentRow(-1);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.items().size(), 4u);
    EXPECT_EQ(dialog.items()[2].name, QStringLiteral("bad"));
    EXPECT_EQ(dialog.items()[3], kList[2]);
}

// The list and the options survive a restart; a file without them gets none of them.
TEST(SendSettings, KeptAcrossARestartAndAbsentWhileUnused) {
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(platform::SettingsStore::createKey());
    testing_support::RecordingDialogs dialogs;
    {
        TMainForm form;
        form.show();
        form.close();
    }
    const QByteArray untouched = fileContent(platform::SettingsStore::filePath());
    for (const char* key : {"SendChecksum", "SendLineEnd", "SendListPanel", "SendList]"})
        EXPECT_FALSE(untouched.contains(key)) << key << "\n" << untouched.toStdString();
    {
        TMainForm form;
        form.show();
        form.Assistant->setSendList(kList);
        form.Assistant->setSendChecksum(Checksum::Crc32, 3);
        form.Assistant->setSendLineEnd(LineEnd::Lf);
        form.Assistant->setSendListPanelShown(true);
        form.close();
    }
    const QByteArray written = fileContent(platform::SettingsStore::filePath());
    for (const char* line : {"SendChecksum=crc32", "SendChecksumFrom=3", "SendLineEnd=lf",
                             "SendListPanel=1", "[SendList]", "size=3", "3\\checksumFrom=2"})
        EXPECT_TRUE(written.contains(line)) << line << "\n" << written.toStdString();
    {
        TMainForm form;
        EXPECT_EQ(form.Assistant->sendList(), kList);
        EXPECT_EQ(form.Assistant->sendOptions(),
                  (assistant::SendOptions{Checksum::Crc32, 3, LineEnd::Lf, true}));
        form.show();
        EXPECT_TRUE(waitUntil([&] { return form.Assistant->sendListPanel()->isVisible(); }, 3000));
        EXPECT_EQ(form.Assistant->sendListPanel()->itemButton(0)->text(),
                  QStringLiteral("F1 读寄存器"));
        form.Assistant->setSendList({});
        form.close();
    }
    const QByteArray emptied = fileContent(platform::SettingsStore::filePath());
    EXPECT_TRUE(emptied.contains("size=0")) << emptied.toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
}
