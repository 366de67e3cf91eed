// The main window offscreen: settings at start and exit, page texts and the
// automatic-download watch.

#include "main_form.h"
#include "settings_store.h"
#include "test_support.h"
#include "widgets/picture_box.h"
#include "widgets/status_line.h"
#include "window_texts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

using platform::SettingsStore;

namespace {

// One settings row: the INI key and the value stored under it. Values mix ints and strings, so the
// form's reading of each kind is exercised.
struct StoredValue {
    const char* name;
    QVariant value;
};

// Every value of the settings key, as a user's earlier session would have left it.
std::vector<StoredValue> fullSettings() {
    // The twenty rows in the order the form reads them. Most differ from the first-start defaults
    // (BaudRate 11 against 6, Stop 2 against 0), so an applied row shows on the form.
    return {
        {"Port", 2},          {"BaudRate", 11},     {"Data", 2},
        {"Stop", 2},          {"Parity", 1},        {"HexRXD", 1},
        {"TimeTXD_ch", 0},    {"TimeTXD_v", "250"}, {"HexTXD", 1},
        {"SendNewL", 1},      {"KeySend", 0},       {"SendClear", 1},
        {"SendStr", "hello"}, {"MCUType", 6},       {"12T", "6T"},
        {"AutoISP", 0},       {"AutoRST", 0},       {"FileName", "/tmp/none.hex"},
        {"Delay", "7"},       {"Delay1", "300"},
    };
}

// Creates the key first and asserts that it can, then writes each row not named in `leaveOut`;
// leaving a row out is how a test makes a value missing. QSettings writes its changes when `file`
// is destroyed at the end of this function, so they are on disk before any form reads them.
void writeSettings(const std::vector<StoredValue>& values, const QStringList& leaveOut = {}) {
    ASSERT_TRUE(SettingsStore::createKey());
    QSettings file(SettingsStore::filePath(), QSettings::IniFormat);
    for (const auto& v : values)
        if (!leaveOut.contains(QString::fromLatin1(v.name)))
            file.setValue(QString::fromLatin1(v.name), v.value);
}

// Reads one stored value back as text, so ints and strings compare alike. A key that is absent
// gives an empty string.
QString storedText(const char* name) {
    QSettings file(SettingsStore::filePath(), QSettings::IniFormat);
    return file.value(QString::fromLatin1(name)).toString();
}

// Each test gets a private config home, so settings never come from or reach another test or the
// user. It also gets a dialog recorder: tests read its `messages` and preset its `saveAnswers`.
class MainWindow : public ::testing::Test {
protected:
    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
};

} // namespace

// The form lives in its own scope so it is closed and destroyed before the file is read. The close
// writes every value, Model included.
TEST_F(MainWindow, FirstStartCreatesTheKeyAndExitWritesAllValues) {
    {
        TMainForm form;
        EXPECT_TRUE(SettingsStore::keyExists());
        EXPECT_EQ(form.statusText(0), QStringLiteral("就绪"));
        EXPECT_EQ(form.ComboBox2->currentIndex(), 6);
        EXPECT_EQ(form.MCUType->currentText(), QStringLiteral("STC89C52RC"));
        EXPECT_TRUE(form.BitBtn7->isEnabled());
        EXPECT_TRUE(form.CheckBox2->isChecked());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("单片机自动下载软件"));
        EXPECT_EQ(form.size(), QSize(572, 365));
        form.close();
    }
    // What the first close writes: the values a form holds when nothing was stored.
    const std::pair<const char*, QString> expected[] = {
        {"Model", "0"},
        {"Port", "0"},
        {"BaudRate", "6"},
        {"Data", "3"},
        {"Stop", "0"},
        {"Parity", "0"},
        {"HexRXD", "0"},
        {"TimeTXD_ch", "0"},
        {"TimeTXD_v", "1000"},
        {"HexTXD", "0"},
        {"SendNewL", "0"},
        {"KeySend", "0"},
        {"SendClear", "0"},
        {"SendStr", "发送区\n"},
        {"MCUType", "8"},
        {"12T", "12T"},
        {"AutoISP", "0"},
        {"AutoRST", "1"},
        {"FileName", "C:\\plc.bin"},
        {"Delay", "5"},
        {"Delay1", "680"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(storedText(name), value) << name;
    EXPECT_TRUE(dialogs.messages.empty());
}

// MCUType 6 is the STM32 item of the device list, which disables BitBtn7 though its stored "6T"
// text is applied. AutoRST 0 disables Edit4, yet Delay1 still fills it with "300".
TEST_F(MainWindow, StoredValuesAreAppliedAsTheUsersInput) {
    writeSettings(fullSettings());
    TMainForm form;
    EXPECT_EQ(form.ComboBox1->currentIndex(), 2);
    EXPECT_EQ(form.ComboBox6->currentIndex(), 2); // ISP page follows the assistant
    EXPECT_EQ(form.ComboBox7->currentIndex(), 11);
    EXPECT_EQ(form.ComboBox5->currentIndex(), 1);
    EXPECT_TRUE(form.CheckHexRXD->isChecked());
    EXPECT_FALSE(form.CheckBox7->isEnabled()); // hex send disables the new-line box
    EXPECT_EQ(form.Memo2->toPlainText(), QStringLiteral("hello"));
    EXPECT_EQ(form.BitBtn7->text(), QStringLiteral("6T"));
    EXPECT_FALSE(form.BitBtn7->isEnabled()); // STM32 selected
    EXPECT_FALSE(form.Edit4->isEnabled());   // automatic reset off
    EXPECT_EQ(form.Edit3->text(), QStringLiteral("7"));
    EXPECT_EQ(form.Edit4->text(), QStringLiteral("300"));
}

// Rows are read in order, and reading stops at the first missing or wrongly typed one; that row
// and every later row keep their defaults. With Data "abc", BaudRate (read before Data) gives 11
// while Stop stays 0. With HexRXD missing, Port to Parity apply (baud 11, stop 2). Delay comes
// after all of these, so Edit3 stays "5" in every case.
TEST_F(MainWindow, ReadingStopsAtTheFirstMissingOrWrongValue) {
    const struct {
        const char* name;
        QStringList leaveOut;
        QString wrongData;
        int expectedBaud;
        int expectedStop;
        bool expectedHexRxd;
    } cases[] = {
        {"Port missing: nothing applied", {"Port"}, {}, 6, 0, false},
        {"Data of the wrong kind: later rows keep defaults", {}, "abc", 11, 0, false},
        {"HexRXD missing: rows before it applied", {"HexRXD"}, {}, 11, 2, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own config home inside the fixture's, so the rows of one case never
        // reach the next.
        testing_support::PrivateConfigHome fresh;
        auto values = fullSettings();
        if (!c.wrongData.isEmpty())
            for (auto& v : values)
                if (QByteArray(v.name) == "Data") v.value = c.wrongData;
        writeSettings(values, c.leaveOut);
        TMainForm form;
        EXPECT_EQ(form.ComboBox2->currentIndex(), c.expectedBaud) << c.name;
        EXPECT_EQ(form.ComboBox4->currentIndex(), c.expectedStop) << c.name;
        EXPECT_EQ(form.CheckHexRXD->isChecked(), c.expectedHexRxd) << c.name;
        EXPECT_EQ(form.Edit3->text(), QStringLiteral("5")) << c.name;
        EXPECT_TRUE(dialogs.messages.empty()) << c.name;
    }
}

// A value that cannot be used is named in Memo1 as the prefix followed by key=value, and no dialog
// is shown for it. When every value is usable, the prefix never appears. In each case the device
// overview is shown as well.
TEST_F(MainWindow, ValuesThatCannotBeUsedAreNamedInTheOutputArea) {
    const struct {
        const char* name;
        const char* key;
        QVariant value;
        const char* told; // empty: nothing told
    } cases[] = {
        {"a list index of the wrong kind", "Data", "abc", "Data=abc"},
        {"a line-control switch of the wrong kind", "SwapLines", "maybe", "SwapLines=maybe"},
        {"a long-session option of the wrong kind", "QuietGapMs", "soon", "QuietGapMs=soon"},
        {"every value usable", "SwapLines", 1, ""},
    };
    const QString prefix = QStringLiteral("设置文件中的值无法使用，已忽略：");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::PrivateConfigHome fresh;
        writeSettings(fullSettings());
        // One key is overwritten after the full set, so each case differs by a single value. The
        // temporary QSettings writes when it is destroyed at the end of the statement, before the
        // form is built.
        QSettings(SettingsStore::filePath(), QSettings::IniFormat).setValue(c.key, c.value);
        TMainForm form;
        form.show();
        // The output is read only after show() and one pass of the event loop.
        QCoreApplication::processEvents();
        const QString shown = form.Memo1->toPlainText();
        if (*c.told)
            EXPECT_TRUE(shown.contains(prefix + QLatin1String(c.told))) << shown.toStdString();
        else
            EXPECT_FALSE(shown.contains(prefix)) << shown.toStdString();
        // Only the overview's first ten characters are matched: enough to show it is there beside
        // any report.
        EXPECT_TRUE(shown.contains(window_texts::deviceOverview().left(10)));
    }
}

// A missing TimeTXD_v does not stop reading as other missing rows do. Edit1 becomes "1", and the
// later rows HexTXD and Delay1 still apply.
TEST_F(MainWindow, AMissingPeriodBecomesOneAndLaterValuesStillApply) {
    writeSettings(fullSettings(), {"TimeTXD_v"});
    TMainForm form;
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("1"));
    EXPECT_TRUE(form.CheckHexTXD->isChecked());
    EXPECT_EQ(form.Edit4->text(), QStringLiteral("300"));
}

// Model 2 is stored, yet the form opens on page 0. At close, the page then current (1) is what
// gets written.
TEST_F(MainWindow, ModelIsWrittenAtExitButNeverRead) {
    auto values = fullSettings();
    values.push_back({"Model", 2});
    writeSettings(values);
    TMainForm form;
    form.show();
    EXPECT_EQ(form.RzPageControl1->currentIndex(), 0);
    form.RzPageControl1->setCurrentIndex(1);
    form.close();
    EXPECT_EQ(storedText("Model"), QStringLiteral("1"));
}

// The verify choice is not one of the twenty rows. It starts off, is written as 0 or 1 at every
// close and is applied on the next start.
TEST_F(MainWindow, TheVerificationChoiceStartsOffAndSurvivesARestart) {
    {
        TMainForm form;
        EXPECT_FALSE(form.CheckVerify->isChecked());
        EXPECT_FALSE(form.verifyAfterWrite());
        form.close();
    }
    EXPECT_EQ(storedText("VerifyAfterWrite"), QStringLiteral("0"));
    {
        TMainForm form;
        EXPECT_FALSE(form.CheckVerify->isChecked());
        form.CheckVerify->click();
        form.close();
    }
    EXPECT_EQ(storedText("VerifyAfterWrite"), QStringLiteral("1"));
    TMainForm form;
    EXPECT_TRUE(form.CheckVerify->isChecked());
    EXPECT_TRUE(form.verifyAfterWrite());
}

// VerifyAfterWrite is read apart from the twenty rows. With Port missing, their reading stops and
// the baud stays at 6, yet a stored 1 still checks the box. A value that is not a number leaves it
// unchecked.
TEST_F(MainWindow, TheVerificationChoiceIsReadOnItsOwn) {
    const struct {
        const char* name;
        QStringList leaveOut;
        QVariant stored;
        bool expectedChecked;
    } cases[] = {
        {"settings from before the choice existed", {}, {}, false},
        {"checked, all rows present", {}, 1, true},
        {"checked, reading of the rows stopped at Port", {"Port"}, 1, true},
        {"a value of the wrong kind", {}, "yes", false},
    };
    for (const auto& c : cases) {
        testing_support::PrivateConfigHome fresh;
        auto values = fullSettings();
        if (c.stored.isValid()) values.push_back({"VerifyAfterWrite", c.stored});
        writeSettings(values, c.leaveOut);
        TMainForm form;
        EXPECT_EQ(form.CheckVerify->isChecked(), c.expectedChecked) << c.name;
        EXPECT_EQ(form.ComboBox2->currentIndex(), c.leaveOut.isEmpty() ? 11 : 6) << c.name;
    }
}

// Label10 gets the widest text the download writes, so the tightest layout is tested.
TEST_F(MainWindow, TheVerificationBoxFitsBesideTheOtherIspControls) {
    TMainForm form;
    form.show();
    QWidget* page = form.RzPageControl1->widget(0);
    // The longest size text the STC89 download writes beside it.
    form.Label10->setText(QStringLiteral("1023.9 KB"));
    // For each of the three devices, the verify box must be visible, lie inside the page, be no
    // narrower than its size hint and overlap no other visible direct child of the page.
    for (int device : {0, 6, 8}) { // LPC2214, STM32, STC89C52RC
        form.MCUType->setCurrentIndex(device);
        const QRect box = form.CheckVerify->geometry();
        EXPECT_TRUE(form.CheckVerify->isVisibleTo(page)) << device;
        EXPECT_TRUE(page->rect().contains(box)) << device;
        EXPECT_GE(box.width(), form.CheckVerify->sizeHint().width()) << device;
        EXPECT_GE(form.Label10->width(), form.Label10->sizeHint().width()) << device;
        for (QWidget* other : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == form.CheckVerify || !other->isVisibleTo(page)) continue;
            EXPECT_FALSE(box.intersects(other->geometry()))
                << device << " " << other->objectName().toStdString();
        }
    }
}

// With the settings folder blocked, the form shows exactly one topmost message, leaves status
// panel 0 empty and writes no key on close.
TEST_F(MainWindow, AKeyThatCannotBeCreatedIsReportedAndNothingIsWritten) {
    // A plain file where the settings folder should be makes the key impossible to create.
    QFile blocker(home.path() + "/config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TMainForm form;
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("未知的原因，创建注册信息失败！"));
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("注册软件"));
    EXPECT_TRUE(dialogs.messages[0].topmost);
    EXPECT_TRUE(form.statusText(0).isEmpty());
    form.close();
    EXPECT_FALSE(SettingsStore::keyExists());
}

// Changing the tab replaces Memo1's text: the device overview on page 0, the receive-area text on
// page 1 and Memo6's text on page 2.
TEST_F(MainWindow, EachPageSetsTheOutputText) {
    TMainForm form;
    form.show();
    const QString overview = form.Memo1->toPlainText();
    EXPECT_TRUE(overview.startsWith(QStringLiteral("目前版本支持MCU设备:\n\n■ARM7 32位处理器")));
    EXPECT_TRUE(overview.contains(QStringLiteral(
        "对于\"ARM7 32位处理器\"、\"ARM Cortex-M3 处理器\"、\"STC 8051 微处理器\" 三类中的\n")));
    EXPECT_TRUE(overview.endsWith(
        QStringLiteral("8.000M、11.0592M、12.00M、18.432M、22.1184M、24.00M、36.864M ！")));
    // DeviceOverviewText keeps its ten line ends as CRLF pairs, while the shown text is matched
    // with plain \n breaks.
    EXPECT_EQ(TMainForm::DeviceOverviewText().count(QStringLiteral("\r\n")), 10);
    form.RzPageControl1->setCurrentIndex(1);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("接收区\n"));
    form.RzPageControl1->setCurrentIndex(2);
    EXPECT_EQ(form.Memo1->toPlainText(), form.Memo6->toPlainText());
    EXPECT_EQ(form.RzPageControl1->tabText(0), QStringLiteral("程序下载(ISP)"));
    EXPECT_EQ(form.RzPageControl1->tabText(1), QStringLiteral("串口调试助手"));
    EXPECT_EQ(form.RzPageControl1->tabText(2), QStringLiteral("关于"));
}

// With AutoISP stored as 1, the form arms AutoIspTimer while it is built. MCUType 99 selects no
// item, so the one press the timer makes only clears Memo1. LastFileTimeText stays empty because
// the stored FileName does not exist.
TEST_F(MainWindow, AutomaticDownloadAtStartPressesTheButtonOnce) {
    auto values = fullSettings();
    for (auto& v : values) {
        if (QByteArray(v.name) == "AutoISP") v.value = 1;
        if (QByteArray(v.name) == "MCUType")
            v.value = 99; // no device selected: the button only clears the output area
    }
    writeSettings(values);
    TMainForm form;
    EXPECT_TRUE(form.AutoIspTimer->enabled());
    EXPECT_TRUE(form.LastFileTimeText.isEmpty()); // the file does not exist
    form.show();
    // The timer has up to three seconds to fire and turn itself off, which shows it fires only
    // once.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !form.AutoIspTimer->enabled(); }, 3000));
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
}

// TimerSecTimer is called by hand instead of waiting for its timer. A new modification time arms
// AutoIspTimer and raises the window only while page 0 is shown and BitBtn1 is enabled.
TEST_F(MainWindow, TheWatchStartsADownloadOnlyOnTheIspPageAndWhenIdle) {
    QTemporaryDir folder;
    const QString firmware = folder.filePath("fw.bin");
    // Rewrites the file and sets its modification time to `when`. The two calls use times 50
    // seconds apart, so each change is a new time even at one-second resolution.
    const auto touch = [&](const QDateTime& when) {
        QFile file(firmware);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.setFileTime(when, QFileDevice::FileModificationTime);
    };
    touch(QDateTime::currentDateTime().addSecs(-100));
    TMainForm form;
    form.show();
    form.Edit2->setText(firmware);
    form.CheckBox1->setChecked(true);

    // Changed time on page 0: armed and topmost.
    form.TimerSecTimer();
    EXPECT_EQ(form.LastFileTimeText, TMainForm::FileModifiedTime(firmware));
    EXPECT_TRUE(form.AutoIspTimer->enabled());
    EXPECT_TRUE(form.isTopmost());
    // Arming and topmost are reset by hand, so the later steps can show that nothing sets them
    // again.
    form.AutoIspTimer->setEnabled(false);
    form.setTopmost(false);

    // Unchanged time: nothing.
    form.TimerSecTimer();
    EXPECT_FALSE(form.AutoIspTimer->enabled());

    // Changed on another page: nothing until page 0 is shown again.
    touch(QDateTime::currentDateTime().addSecs(-50));
    // On page 1 the changed time arms nothing. The last step then finds the new time still to
    // record, which shows this tick did not store it.
    form.RzPageControl1->setCurrentIndex(1);
    form.TimerSecTimer();
    EXPECT_FALSE(form.AutoIspTimer->enabled());
    form.RzPageControl1->setCurrentIndex(0);

    // Changed while a download runs: recorded only.
    form.BitBtn1->setEnabled(false);
    // With BitBtn1 disabled, the running-download case, the new time is stored but neither the
    // timer nor topmost is set.
    form.TimerSecTimer();
    EXPECT_EQ(form.LastFileTimeText, TMainForm::FileModifiedTime(firmware));
    EXPECT_FALSE(form.AutoIspTimer->enabled());
    EXPECT_FALSE(form.isTopmost());
}

TEST_F(MainWindow, TheClockShowsTheTimeOfDay) {
    TMainForm form;
    form.TimerSecTimer();
    // Each tick also writes the time of day into status panel 3 as HH:mm:ss.
    EXPECT_TRUE(QTime::fromString(form.statusText(3), QStringLiteral("HH:mm:ss")).isValid());
}

// Setting the text runs each field's rule. Edit3 and Edit4 turn an empty text or "0" into "1", but
// "00" stays as typed. Edit1 turns "0" into "1" and keeps "250". Member pointers let one table
// cover the three fields.
TEST_F(MainWindow, NumberFieldsFollowTheirRules) {
    TMainForm form;
    const struct {
        QLineEdit* TMainForm::*field;
        QString typed;
        QString shown;
    } cases[] = {
        {&TMainForm::Edit3, "", "1"},    {&TMainForm::Edit3, "0", "1"},
        {&TMainForm::Edit3, "00", "00"}, {&TMainForm::Edit4, "", "1"},
        {&TMainForm::Edit1, "0", "1"},   {&TMainForm::Edit1, "250", "250"},
    };
    for (const auto& c : cases) {
        (form.*c.field)->setText(c.typed);
        EXPECT_EQ((form.*c.field)->text(), c.shown) << c.typed.toStdString();
    }
    QChar key = QLatin1Char('a');
    // A non-digit key is cleared to a null QChar, so it is not typed; a digit passes unchanged.
    form.Edit3KeyPress(form.Edit3, key);
    EXPECT_TRUE(key.isNull());
    key = QLatin1Char('7');
    form.Edit3KeyPress(form.Edit3, key);
    EXPECT_EQ(key, QLatin1Char('7'));
}

TEST_F(MainWindow, TheHelpPictureTakesThePlaceOfTheOutputArea) {
    TMainForm form;
    form.show();
    // BitBtn10Click swaps Panel1 for Memo1 and back. Image3Click closes an open panel the same way
    // a second press does.
    form.BitBtn10Click();
    EXPECT_TRUE(form.Panel1->isVisible());
    EXPECT_FALSE(form.Memo1->isVisible());
    form.BitBtn10Click();
    EXPECT_FALSE(form.Panel1->isVisible());
    EXPECT_TRUE(form.Memo1->isVisible());
    form.BitBtn10Click();
    form.Image3Click();
    EXPECT_FALSE(form.Panel1->isVisible());
    EXPECT_TRUE(form.Memo1->isVisible());
}

namespace {

// Stands for a family's hidden form; counts the hand-overs.
struct CountingDownload : FamilyDownload {
    // Counts start calls, so the test sees which family each device hands its download to without
    // running one.
    int calls = 0;
    void start(const WindowDownloadRun&, WindowReporter&) override { ++calls; }
};

} // namespace

// For each item of the list, this checks its text, whether the 6T/12T button is enabled, which
// download the button hands over to and which parity the press leaves. Odd parity is set before
// each press, so a family that forces another value shows it.
TEST_F(MainWindow, TheDeviceListAndTheProcedureEachDeviceSelects) {
    TMainForm form;
    CountingDownload lpc, stc;
    form.setLpcDownload(&lpc);
    form.setStcDownload(&stc);
    // A damaged file stops the STM32 procedure before it opens a port.
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.hex"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(":0400000001020304F3\r\n:00000001FF\r\n");
    file.close();
    form.Edit2->setText(damaged);

    enum Family { Lpc, Stm32, Stc, StcOfToday };
    const struct {
        const char* item;
        Family family;
    } list[] = {
        {"LPC2214", Lpc},
        {"LPC2292", Lpc},
        {"LPC2131", Lpc},
        {"LPC2132", Lpc},
        {"LPC2136", Lpc},
        {"LPC2138", Lpc},
        {"STM32F10xxExx 家族", Stm32},
        {"STC89C51RC", Stc},
        {"STC89C52RC", Stc},
        {"STC89C55RD+", Stc},
        {"STC89C516RD+", Stc},
        // The STC chips of today follow, so the stored indexes above keep their meaning.
        {"STC12C5A60S2", StcOfToday},
        {"STC15W4K56S4", StcOfToday},
        {"IAP15F2K61S2", StcOfToday},
        {"STC15F2K60S2", StcOfToday},
        {"STC15L104W", StcOfToday},
        {"STC8A8K64S4A12", StcOfToday},
        {"STC8F2K08S2", StcOfToday},
        // Then the LPC parts with a layout of their own.
        {"LPC1768", Lpc},
        {"LPC1769", Lpc},
        {"LPC1343", Lpc},
        {"LPC1114", Lpc},
        {"LPC812", Lpc},
        {"LPC2148", Lpc},
    };
    ASSERT_EQ(form.MCUType->count(), int(std::size(list)));
    for (int i = 0; i < form.MCUType->count(); ++i) {
        SCOPED_TRACE(list[i].item);
        EXPECT_EQ(form.MCUType->itemText(i), QString::fromUtf8(list[i].item));
        form.MCUType->setCurrentIndex(i);
        form.MCUTypeChange();
        EXPECT_EQ(form.BitBtn7->isEnabled(), list[i].family == Stc); // 6T/12T is STC89's
        form.ComboBox5->setCurrentIndex(1); // odd parity, which no family keeps
        const int lpcBefore = lpc.calls, stcBefore = stc.calls;
        form.BitBtn1Click();
        EXPECT_EQ(lpc.calls - lpcBefore, list[i].family == Lpc ? 1 : 0);
        const bool stcDownload = list[i].family == Stc || list[i].family == StcOfToday;
        EXPECT_EQ(stc.calls - stcBefore, stcDownload ? 1 : 0);
        // The parity index each family leaves: LPC 0, STM32 2, and both STC groups 1, the same odd
        // value set before the press.
        const int parity = list[i].family == Lpc ? 0 : list[i].family == Stm32 ? 2 : 1;
        EXPECT_EQ(form.ComboBox5->currentIndex(), parity);
    }

    // No item chosen: the button only clears the output area.
    form.MCUType->setCurrentIndex(-1);
    form.MCUTypeChange();
    EXPECT_FALSE(form.BitBtn7->isEnabled());
    form.Memo1->setPlainText(QStringLiteral("old"));
    form.BitBtn1Click();
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    // The six classic LPC items and the six with a layout of their own make 12; the press with no
    // item added nothing.
    EXPECT_EQ(lpc.calls, 12);
    EXPECT_EQ(stc.calls, 11); // the four STC89 items and the seven of today
}

// ---- The assistant's options for long sessions, and the window's size ----

namespace {

struct SessionState {
    bool longSession, stamps, dump, raw, reconnect;
    int gapMs;
    bool recording;
};

// A snapshot of the long-session options, the quiet gap and whether a record is running, so one
// EXPECT_EQ compares them all.
SessionState sessionState(const TMainForm& form) {
    return {form.LongSessionAction->isChecked(),
            form.TimeStampsAction->isChecked(),
            form.HexDumpAction->isChecked(),
            form.RecordRawAction->isChecked(),
            form.ReconnectAction->isChecked(),
            form.QuietGapMs,
            form.recording()};
}

bool operator==(const SessionState& a, const SessionState& b) {
    // std::tie compares the seven fields in order; EXPECT_EQ needs this operator.
    return std::tie(a.longSession, a.stamps, a.dump, a.raw, a.reconnect, a.gapMs, a.recording) ==
           std::tie(b.longSession, b.stamps, b.dump, b.raw, b.reconnect, b.gapMs, b.recording);
}

// Googletest finds this by argument-dependent lookup, so a failed comparison prints every field
// instead of raw bytes.
void PrintTo(const SessionState& s, std::ostream* out) {
    *out << "{long " << s.longSession << ", stamps " << s.stamps << ", dump " << s.dump << ", raw "
         << s.raw << ", reconnect " << s.reconnect << ", gap " << s.gapMs << ", recording "
         << s.recording << "}";
}

// The text of the first checked gap menu entry; empty when none is checked.
QString checkedGap(const TMainForm& form) {
    for (QAction* choice : form.QuietGapMenu->actions())
        if (choice->isChecked()) return choice->text();
    return {};
}

} // namespace

// The seven long-session options are read after the twenty rows, and only when all twenty were
// read; a missing Port or HexRXD leaves every option off. After that, each option is read alone:
// one of the wrong kind keeps its default, and the others still apply. A gap the menu lacks is
// added to the menu and checked. An empty record file means no recording.
TEST_F(MainWindow, TheLongSessionOptionsAreReadEachOnItsOwnAfterTheTwenty) {
    QTemporaryDir folder;
    const QString record = folder.filePath("session.log");
    const std::vector<StoredValue> allOn = {
        {"LongSession", 1},     {"TimeStamps", 1}, {"QuietGapMs", 50}, {"HexDump", 1},
        {"RecordFile", record}, {"RecordRaw", 1},  {"Reconnect", 1},
    };
    // Copies allOn with one option's value replaced.
    const auto with = [&](const char* name, const QVariant& value) {
        auto values = allOn;
        for (auto& v : values)
            if (QByteArray(v.name) == name) v.value = value;
        return values;
    };
    // The defaults: every switch off, a 20 ms gap and no recording.
    const SessionState off{false, false, false, false, false, 20, false};
    const SessionState on{true, true, true, true, true, 50, true};
    const struct {
        const char* name;
        std::vector<StoredValue> options;
        QStringList leaveOut;
        SessionState expected;
        QString gapChecked;
    } cases[] = {
        {"settings from before the options existed", {}, {}, off, "20 ms"},
        {"all set", allOn, {}, on, "50 ms"},
        {"the twenty stopped reading at Port: all off", allOn, {"Port"}, off, "20 ms"},
        {"the twenty stopped reading at HexRXD: all off", allOn, {"HexRXD"}, off, "20 ms"},
        {"one of the wrong kind stays off, the others apply",
         with("TimeStamps", "yes"),
         {},
         {true, false, true, true, true, 50, true},
         "50 ms"},
        {"a gap the menu does not offer joins it",
         with("QuietGapMs", 35),
         {},
         {true, true, true, true, true, 35, true},
         "35 ms"},
        {"a gap of the wrong kind stays 20 ms",
         with("QuietGapMs", "fast"),
         {},
         {true, true, true, true, true, 20, true},
         "20 ms"},
        {"an empty record file: no recording",
         with("RecordFile", ""),
         {},
         {true, true, true, true, true, 50, false},
         "50 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::PrivateConfigHome fresh;
        auto values = fullSettings();
        values.insert(values.end(), c.options.begin(), c.options.end());
        writeSettings(values, c.leaveOut);
        TMainForm form;
        EXPECT_EQ(sessionState(form), c.expected);
        EXPECT_EQ(checkedGap(form), c.gapChecked);
        // RecordFile holds the stored path only while a record is running; otherwise it is empty.
        EXPECT_EQ(form.RecordFile, c.expected.recording ? record : QString());
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// The first close writes the defaults, window size included. The second session turns every option
// on, picks 200 ms, records to a file and resizes the window. The next start then restores all of
// it, recording included.
TEST_F(MainWindow, TheLongSessionOptionsAndTheWindowSizeAreWrittenAtExit) {
    QTemporaryDir folder;
    const QString record = folder.filePath("bench.log");
    {
        TMainForm form;
        form.show();
        form.close();
    }
    const std::pair<const char*, QString> defaults[] = {
        {"LongSession", "0"}, {"TimeStamps", "0"},
        {"QuietGapMs", "20"}, {"HexDump", "0"},
        {"RecordFile", ""},   {"RecordRaw", "0"},
        {"Reconnect", "0"},   {"WindowGeometry", "572x365"},
    };
    for (const auto& [name, value] : defaults)
        EXPECT_EQ(storedText(name), value) << name;
    {
        TMainForm form;
        form.show();
        form.RzPageControl1->setCurrentIndex(1);
        for (QAction* option : {form.LongSessionAction, form.TimeStampsAction, form.HexDumpAction,
                                form.RecordRawAction, form.ReconnectAction})
            option->trigger();
        for (QAction* choice : form.QuietGapMenu->actions())
            if (choice->text() == QStringLiteral("200 ms")) choice->trigger();
        // The queued answer is the file name the record action receives when it asks where to
        // save.
        dialogs.saveAnswers << record;
        form.RecordAction->trigger();
        form.resize(700, 480);
        form.close();
        // Closing ends the record, yet RecordFile stays stored, so the next start records to it
        // again.
        EXPECT_FALSE(form.recording()); // quitting completes the file
    }
    const std::pair<const char*, QString> chosen[] = {
        {"LongSession", "1"}, {"TimeStamps", "1"},           {"QuietGapMs", "200"},
        {"HexDump", "1"},     {"RecordFile", record},        {"RecordRaw", "1"},
        {"Reconnect", "1"},   {"WindowGeometry", "700x480"},
    };
    for (const auto& [name, value] : chosen)
        EXPECT_EQ(storedText(name), value) << name;
    TMainForm form;
    EXPECT_EQ(sessionState(form), (SessionState{true, true, true, true, true, 200, true}));
    EXPECT_EQ(form.size(), QSize(700, 480));
}

// WindowGeometry is "WxH", optionally followed by " maximized". A size below 572x365, a text that
// does not parse and an empty text all give the design size. For a maximized window, the stored
// size becomes the normal geometry, and closing writes the same text back.
TEST_F(MainWindow, LaterStartsOpenAtTheSizeOfTheLastClose) {
    const struct {
        const char* stored;
        QSize size;
        bool maximized;
    } cases[] = {
        {"700x500", {700, 500}, false}, {"650x450 maximized", {650, 450}, true},
        {"300x200", {572, 365}, false}, // never below the design size
        {"big", {572, 365}, false},     {"", {572, 365}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        testing_support::PrivateConfigHome fresh;
        auto values = fullSettings();
        values.push_back({"WindowGeometry", c.stored});
        writeSettings(values);
        TMainForm form;
        EXPECT_EQ(form.isMaximized(), c.maximized);
        if (c.maximized) {
            form.show();
            EXPECT_EQ(form.normalGeometry().size(), c.size);
            form.close();
            EXPECT_EQ(storedText("WindowGeometry"), QString::fromLatin1(c.stored));
        } else {
            EXPECT_EQ(form.size(), c.size);
        }
    }
}

namespace {

// Whether every visible control of the window lies inside it and inside its parent, and
// every caption has the room its text needs.
void expectNothingClipped(const TMainForm& form) {
    // Checks each visible child widget except separate windows.
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow()) continue;
        const QString name = widget->objectName();
        // The position is mapped into form coordinates, so a nested widget is checked against the
        // window's own rectangle.
        const QRect inWindow(widget->mapTo(&form, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(form.rect().contains(inWindow)) << name.toStdString();
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
            << name.toStdString();
        if (qobject_cast<const QCheckBox*>(widget)) {
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << name.toStdString();
        }
        // A button's size hint has a least width of the style's; its caption is what counts.
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            QString caption = button->text();
            caption.remove(QLatin1Char('&'));
            // An icon adds its width plus a 4-pixel gap; the 8 pixels in the check below leave
            // room for the button's margins.
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(caption) + icon + 8)
                << name.toStdString();
        }
        // Only labels with text and no word wrap are checked.
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label && !label->text().isEmpty() && !label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << name.toStdString();
        }
    }
}

} // namespace

// Screenshots at the design size and maximised land beside the test program.
TEST_F(MainWindow, AGrownWindowGivesTheRoomToTheOutputArea) {
    // Two options are turned on on page 1 before the direct children of both pages are placed on
    // record. On maximising, none of them may move or change size.
    TMainForm form;
    form.show();
    form.RzPageControl1->setCurrentIndex(1);
    form.LongSessionAction->trigger();
    form.TimeStampsAction->trigger();
    ASSERT_TRUE(testing_support::waitUntil([&] { return form.isVisible(); }, 3000));
    const QList<QWidget*> pages = {form.RzPageControl1->widget(0), form.RzPageControl1->widget(1)};
    std::map<QWidget*, QRect> placed;
    for (QWidget* page : pages)
        for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            placed[control] = control->geometry();
    EXPECT_EQ(form.size(), QSize(572, 365));
    EXPECT_EQ(form.Memo1->geometry(), QRect(0, 0, 572, 170));
    expectNothingClipped(form);
    form.grab().save(QDir::current().filePath("window-design-size.png"));

    form.showMaximized();
    ASSERT_TRUE(testing_support::waitUntil([&] { return form.width() > 572; }, 3000));
    const QSize grown = form.size();
    EXPECT_GT(grown.height(), 365);
    // The output area takes all the room; the pages and the status line keep their height.
    EXPECT_EQ(form.Memo1->width(), grown.width());
    EXPECT_EQ(form.Memo1->height(), grown.height() - 169 - 26);
    EXPECT_EQ(form.RzPageControl1->parentWidget()->height(), 169);
    EXPECT_EQ(form.StatusBar1->mapTo(&form, QPoint(0, 0)).y(), grown.height() - 26);
    EXPECT_EQ(form.Image5->mapTo(&form, QPoint(0, 0)).x() + form.Image5->width(),
              grown.width() - 4); // the maker's mark stays at the right end
    // Each control of both pages keeps the geometry recorded at the design size.
    for (const auto& [control, geometry] : placed)
        EXPECT_EQ(control->geometry(), geometry) << control->objectName().toStdString();
    expectNothingClipped(form);
    form.grab().save(QDir::current().filePath("window-maximized.png"));
}

// The frequency box of the models that trim takes the verify box's place: the ISP page keeps
// its place and size, and nothing in it is cut off. A screenshot lands beside the program.
TEST_F(MainWindow, TheIrcFrequencyBoxFitsInTheVerifyBoxsPlace) {
    // Selecting STC15W4K56S4 shows the IRC label and box and hides the verify box. No other
    // control of the ISP page moves, and the window keeps the design size.
    TMainForm form;
    form.show();
    ASSERT_TRUE(testing_support::waitUntil([&] { return form.isVisible(); }, 3000));
    QWidget* page = form.RzPageControl1->widget(0);
    std::map<QWidget*, QRect> placed;
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        placed[control] = control->geometry();
    const QRect pageBefore(page->mapTo(&form, QPoint(0, 0)), page->size());

    form.MCUType->setCurrentIndex(form.MCUType->findText(QStringLiteral("STC15W4K56S4")));
    form.MCUTypeChange();
    EXPECT_TRUE(form.EditIRC->isVisible());
    EXPECT_TRUE(form.LabelIRC->isVisible());
    EXPECT_EQ(form.LabelIRC->text(), QStringLiteral("IRC 频率 (MHz)"));
    EXPECT_FALSE(form.CheckVerify->isVisible());
    // The box stays inside the room the verify box had: its column, from its top down to the
    // progress bar, clear of its neighbours.
    const QRect verifyRoom(form.CheckVerify->x(), form.CheckVerify->y(), form.CheckVerify->width(),
                           form.ProgressBar1->y() - form.CheckVerify->y());
    EXPECT_TRUE(verifyRoom.contains(form.LabelIRC->geometry()));
    EXPECT_TRUE(verifyRoom.contains(form.EditIRC->geometry()));
    EXPECT_FALSE(form.EditIRC->geometry().intersects(form.ProgressBar1->geometry()));
    EXPECT_FALSE(form.LabelIRC->geometry().intersects(form.Label10->geometry()));
    // The box must fit "11.0592" plus 8 pixels for its frame.
    EXPECT_GE(form.EditIRC->width(),
              form.EditIRC->fontMetrics().horizontalAdvance(QStringLiteral("11.0592")) + 8);
    for (const auto& [control, geometry] : placed)
        EXPECT_EQ(control->geometry(), geometry) << control->objectName().toStdString();
    EXPECT_EQ(QRect(page->mapTo(&form, QPoint(0, 0)), page->size()), pageBefore);
    EXPECT_EQ(form.size(), QSize(572, 365));
    // Nothing of the caption or the value is cut off.
    EXPECT_GE(form.LabelIRC->width(), form.LabelIRC->sizeHint().width());
    EXPECT_TRUE(page->rect().contains(form.LabelIRC->geometry()));
    EXPECT_TRUE(page->rect().contains(form.EditIRC->geometry()));
    form.grab().save(QDir::current().filePath("window-irc-frequency.png"));
}
