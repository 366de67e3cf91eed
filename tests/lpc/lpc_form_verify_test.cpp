// End to end with "写入后校验": the window's LPC2000 download reads the simulated flash back
// with "R", shows the read-back on the progress bar under "校验...", and logs the verdict; a
// flash byte that kept a wrong value ends the download as failed, naming its address.

#include "lpc_form_rig.h"
#include "lpc_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString kVerifying = QStringLiteral("校验...");
const QString kVerified = QStringLiteral("校验通过");
const QString kDone = QStringLiteral("写入完成");

// Every position the progress bar takes, with the status text shown at that moment.
struct BarTrace {
    explicit BarTrace(TMainForm& form) {
        QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, form.ProgressBar1,
                         [this, &form](int value) {
                             values.push_back(value);
                             statuses << form.statusText(0);
                         });
    }
    // The positions taken while the status read `status`.
    std::vector<int> shownUnder(const QString& status) const {
        std::vector<int> result;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (statuses[qsizetype(i)] == status) result.push_back(values[i]);
        return result;
    }
    std::vector<int> values;
    QStringList statuses;
};

std::size_t readCommands(const lpcsim::Simulator& sim) {
    const auto commands = sim.commands();
    return std::size_t(std::count_if(commands.begin(), commands.end(),
                                     [](const QByteArray& c) { return c.startsWith("R "); }));
}

class LpcFormVerify : public ::testing::Test {
protected:
    testing_support::PrivateConfigHome home;
    lpctest::FormRig rig;
    // Three read-back blocks of 4 KB, the last one short.
    const std::vector<std::uint8_t> image = lpctest::makeImage(10000, 5);
    TMainForm& form() { return *rig.forms->MainForm; }
};

} // namespace

TEST_F(LpcFormVerify, BoxOffWritesWithoutReadingBack) {
    EXPECT_FALSE(form().CheckVerify->isChecked());
    EXPECT_FALSE(form().verifyAfterWrite());
    rig.startSim({});
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(60000));
    EXPECT_EQ(rig.lastLine(), kDone) << rig.memo().join('|').toStdString();
    EXPECT_EQ(rig.status(), kDone);
    EXPECT_FALSE(rig.memo().contains(kVerifying));
    EXPECT_FALSE(rig.memo().contains(kVerified));
    EXPECT_EQ(readCommands(*rig.sim), 0u);
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_FALSE(rig.portOpen());
}

TEST_F(LpcFormVerify, ReadBackShowsOnTheBarAndTheVerdictInTheLog) {
    form().CheckVerify->setChecked(true);
    EXPECT_TRUE(form().verifyAfterWrite());
    BarTrace bar(form());
    rig.startSim({});
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(60000));

    const QStringList memo = rig.memo();
    const qsizetype writing = memo.indexOf(QStringLiteral("开始写入。。。"));
    ASSERT_GE(writing, 0) << memo.join('|').toStdString();
    EXPECT_EQ(memo.mid(writing), (QStringList{"开始写入。。。", kVerifying, kVerified, kDone}));
    EXPECT_EQ(rig.status(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_EQ(readCommands(*rig.sim), 3u);
    // The bar starts again for the read-back (a change only if the write phase had moved
    // it), goes up block by block, and is cleared with the final line.
    std::vector<int> reading = bar.shownUnder(kVerifying);
    if (!reading.empty() && reading.front() == 0) reading.erase(reading.begin());
    EXPECT_EQ(reading, (std::vector<int>{40, 81, 100}));
    ASSERT_FALSE(bar.values.empty());
    EXPECT_EQ(bar.values.back(), 0);
    EXPECT_EQ(bar.statuses.back(), kDone);
    EXPECT_FALSE(rig.portOpen());
    EXPECT_TRUE(form().BitBtn1->isEnabled());
}

TEST_F(LpcFormVerify, AByteTheFlashDidNotKeepFailsTheDownload) {
    lpcsim::Options corrupting;
    corrupting.corruptFlashOffset = 5000;
    rig.startSim(corrupting);
    rig.setFile(lpctest::toHex(image));
    // Automatic download on, with the watch already at this file's time: only a download
    // counted as a success makes the window normal again and minimises it.
    form().show();
    form().CheckBox1->setChecked(true);
    form().LastFileTimeText = TMainForm::FileModifiedTime(form().Edit2->text());
    form().setTopmost(true);
    form().CheckVerify->setChecked(true);
    BarTrace bar(form());
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(60000));

    // 5000 lies in the second group of the second block: the first block passed.
    const auto hexByte = [](int b) {
        return QString::number(b, 16).rightJustified(2, u'0').toUpper();
    };
    const QString failure = QStringLiteral("校验失败：地址 0x00001388 应为 0x%1，读出 0x%2")
                                .arg(hexByte(lpctest::padded(image)[5000]),
                                     hexByte(rig.sim->flash()[5000]));
    EXPECT_NE(lpctest::padded(image)[5000], rig.sim->flash()[5000]);
    EXPECT_EQ(rig.status(), failure);
    const QStringList memo = rig.memo();
    ASSERT_GE(memo.size(), 2);
    EXPECT_EQ(memo.back(), failure);
    EXPECT_EQ(memo[memo.size() - 2], kVerifying);
    EXPECT_FALSE(memo.contains(kVerified));
    EXPECT_FALSE(memo.contains(kDone));
    std::vector<int> reading = bar.shownUnder(kVerifying);
    if (!reading.empty() && reading.front() == 0) reading.erase(reading.begin());
    EXPECT_EQ(reading, (std::vector<int>{40}));
    ASSERT_FALSE(bar.values.empty());
    EXPECT_EQ(bar.values.back(), 0);
    EXPECT_EQ(readCommands(*rig.sim), 2u);
    EXPECT_TRUE(form().isTopmost());
    EXPECT_FALSE(form().isMinimized());
    EXPECT_FALSE(rig.portOpen());
    EXPECT_TRUE(form().BitBtn1->isEnabled());
    EXPECT_TRUE(form().ComboBox1->isEnabled());
    EXPECT_TRUE(form().ComboBox2->isEnabled());
    EXPECT_TRUE(rig.dialogs.messages.empty());

    // The window is ready for the next download: on a sound chip the read-back passes and
    // the download counts as a success.
    rig.startSim({});
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(60000));
    const QStringList again = rig.memo();
    ASSERT_GE(again.size(), 3);
    EXPECT_EQ(again.mid(again.size() - 3), (QStringList{kVerifying, kVerified, kDone}));
    EXPECT_EQ(rig.status(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_FALSE(form().isTopmost());
    EXPECT_TRUE(form().isMinimized());
}
