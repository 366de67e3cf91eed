// The window's DTR/RTS settings keys and their dialog: the entry sequence in place of the
// family's pulse, a sequence that is no sequence refused before the port opens, the trace
// named after a failure, and the dialog reached from the ISP page.

#include "line_control_dialog.h"
#include "stm32_form_rig.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Stm32FormLines : public ::testing::Test {
protected:
    // The tests share one settings file: each begins with every choice at its default.
    Stm32FormLines() { LineControlSettings{}.save(); }
    QString firmware() { return writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(600))); }
    static void setKeys(const QList<std::pair<QString, QString>>& texts,
                        const QList<std::pair<QString, bool>>& flags = {}) {
        platform::SettingsStore store;
        for (const auto& [name, value] : texts)
            store.writeString(name, value);
        for (const auto& [name, value] : flags)
            store.writeBool(name, value);
        store.sync();
    }
    QTemporaryDir dir;
};

TEST_F(Stm32FormLines, EntrySequenceReplacesThePulseAndExitNoneDropsTheClosingStep) {
    testing_support::LineRecorder recorder;
    Stm32FormRig rig;
    setKeys({{"EntrySequence", "rts,30,-rts,20"}, {"ExitSequence", "none"}});
    rig.form->CheckBox2->setChecked(true);
    ASSERT_TRUE(rig.download(firmware()));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    std::vector<std::pair<platform::ModemLine, bool>> lines;
    for (const auto& e : recorder.modemEvents())
        lines.emplace_back(e.line, e.raised);
    // DTR, which the sequence does not set, lowered; then the sequence; nothing at the end.
    const std::vector<std::pair<platform::ModemLine, bool>> tail{{platform::ModemLine::Dtr, false},
                                                                 {platform::ModemLine::Rts, true},
                                                                 {platform::ModemLine::Rts, false}};
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), lines.end() - std::ptrdiff_t(tail.size())));
}

TEST_F(Stm32FormLines, ABadSequenceIsRefusedBeforeThePortOpens) {
    testing_support::LineRecorder recorder;
    Stm32FormRig rig;
    setKeys({{"EntrySequence", "rts,-30"}});
    rig.form->CheckBox2->setChecked(true);
    ASSERT_TRUE(rig.download(firmware(), 5000));
    EXPECT_TRUE(rig.memoLines().last().startsWith(QStringLiteral("进入序列有误：第 2 步 \"-30\"")))
        << rig.memoLines().last().toStdString();
    EXPECT_FALSE(rig.form->PortOpened);
    EXPECT_TRUE(recorder.configurations().empty());
}

TEST_F(Stm32FormLines, TheTraceOfAFailedDownloadIsNamedInTheLog) {
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Silence;
    options.faultAtAnswer = 0;
    Stm32FormRig rig(options);
    setKeys({}, {{"TraceDownloads", true}});
    ASSERT_TRUE(rig.download(firmware(), 15000));
    const QStringList lines = rig.memoLines();
    const auto named = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("跟踪文件："));
    });
    ASSERT_NE(named, lines.end()) << lines.join('\n').toStdString();
    QFile trace(named->mid(5));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << named->toStdString();
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains("TX    7F")) << text.left(500).toStdString();
    EXPECT_TRUE(text.contains("115200 8E1"));
}

TEST_F(Stm32FormLines, TheDialogFromTheIspPageSavesOnlySoundSequences) {
    Stm32FormRig rig;
    // The button sits in free space: it overlaps nothing else on the page.
    QPushButton* button = rig.form->BtnLineControl;
    QWidget* page = button->parentWidget();
    for (QWidget* other : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other == button || !other->isVisibleTo(page)) continue;
        EXPECT_FALSE(other->geometry().intersects(button->geometry()))
            << other->objectName().toStdString();
    }
    button->click();
    auto* dialog = rig.form->findChild<TLineControlDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Each hint shows whole in its empty edit: inside the frame and the text margins.
    for (QLineEdit* edit : {dialog->EditEntry, dialog->EditExit}) {
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        EXPECT_GE(edit->width() - 2 * frame - 4,
                  edit->fontMetrics().horizontalAdvance(edit->placeholderText()))
            << edit->objectName().toStdString();
    }
    dialog->EditEntry->setText(QStringLiteral("rts,dtx"));
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->LabelProblem->text().contains(QStringLiteral("第 2 步 \"dtx\"")));
    dialog->EditEntry->setText(QStringLiteral(" -dtr,rts,100,dtr,100,-dtr "));
    dialog->EditExit->setText(QStringLiteral("none"));
    dialog->CheckSwap->setChecked(true);
    dialog->CheckGo->setChecked(true);
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
    const LineControlSettings saved = LineControlSettings::load();
    EXPECT_EQ(saved.entrySequence, QStringLiteral("-dtr,rts,100,dtr,100,-dtr"));
    EXPECT_EQ(saved.exitSequence, QStringLiteral("none"));
    EXPECT_TRUE(saved.swapLines);
    EXPECT_FALSE(saved.invertLines);
    EXPECT_TRUE(saved.goAfterWrite);
    EXPECT_FALSE(saved.traceDownloads);
}

} // namespace
