// End to end with "写入后校验" checked: the window's STM32 download reads the simulated flash
// back, shows the read-back on the progress bar under "校验...", and logs the verdict; a flash
// cell that kept a wrong value ends the download as failed, naming its address.

#include "stm32_form_rig.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Every position the progress bar takes, with the status text shown at that moment.
struct BarTrace {
    explicit BarTrace(TMainForm& form) {
        QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, form.ProgressBar1,
                         [this, &form](int value) {
                             values.push_back(value);
                             statuses << form.statusText(0);
                         });
    }
    std::vector<int> values;
    QStringList statuses;
};

class Stm32FormVerify : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Not a whole number of words: the last block read back holds three padding bytes.
    const std::vector<std::uint8_t> data = hexfile::pattern(1001);
    QString file() { return writeFile(dir.filePath("fw.bin"), bytesOf(data)); }
};

} // namespace

TEST_F(Stm32FormVerify, TheBoxIsOffUnlessTheUserChecksIt) {
    Stm32FormRig rig;
    EXPECT_FALSE(rig.form->CheckVerify->isChecked());
    EXPECT_FALSE(rig.form->verifyAfterWrite());
    ASSERT_TRUE(rig.download(file()));
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("校验...")));
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("校验通过")));
    // Read Memory went out once, for the flash-size word.
    const auto commands = rig.sim->stats().commands;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::uint8_t(0x11)), 1);
}

TEST_F(Stm32FormVerify, ReadBackShowsOnTheBarAndTheVerdictInTheLog) {
    Stm32FormRig rig;
    rig.form->CheckVerify->setChecked(true);
    EXPECT_TRUE(rig.form->verifyAfterWrite());
    BarTrace bar(*rig.form);
    ASSERT_TRUE(rig.download(file()));

    EXPECT_EQ(rig.memoLines(),
              (QStringList{"正在查找设备。。。", "已成功连接", "Bootloader 版本 2.2",
                           "Product ID: 0414", "STM32F10xxExx 家族", "存储容量 Flash:512 KB",
                           "加载文件。。。", "文件尺寸: 1001 Byte / 0 KB", "擦除页 0 .. 0",
                           "开始写入。。。", "校验...", "校验通过", "上载完成！"}));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
    // Written block by block, then read back from the start, then cleared.
    EXPECT_EQ(bar.values, (std::vector<int>{256, 512, 768, 1001, 0, 256, 512, 768, 1001, 0}));
    for (int i = 5; i < 9; ++i)
        EXPECT_EQ(bar.statuses[i], QStringLiteral("校验...")) << i;
    // The flash-size word, then the four blocks read back.
    const auto commands = rig.sim->stats().commands;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::uint8_t(0x11)), 5);
    EXPECT_FALSE(rig.form->ComDriver->IsOpen());
    EXPECT_TRUE(rig.form->BitBtn1->isEnabled());
}

TEST_F(Stm32FormVerify, AByteTheFlashDidNotKeepFailsTheDownload) {
    stm32sim::Options corrupting;
    corrupting.corruptFlashOffset = 700;
    Stm32FormRig rig(corrupting);
    const QString firmware = file();
    // Automatic download on, with the watch already at this file's time: only a download
    // counted as a success makes the window normal again and minimises it.
    TMainForm& form = *rig.form;
    form.show();
    form.CheckBox1->setChecked(true);
    form.LastFileTimeText = TMainForm::FileModifiedTime(firmware);
    form.setTopmost(true);
    form.CheckVerify->setChecked(true);
    BarTrace bar(form);
    ASSERT_TRUE(rig.download(firmware));

    // The address, the byte the file has and the byte the flash kept.
    const auto hexByte = [](int b) {
        return QString::number(b, 16).rightJustified(2, u'0').toUpper();
    };
    const std::uint8_t kept = rig.sim->flash()[700];
    const QString failure = QStringLiteral("校验失败：地址 0x080002BC 应为 0x%1，读出 0x%2")
                                .arg(hexByte(kept ^ 0x01), hexByte(kept));
    EXPECT_EQ(rig.status(), failure);
    ASSERT_GE(rig.memoLines().size(), 2);
    EXPECT_EQ(rig.memoLines().back(), failure);
    EXPECT_EQ(rig.memoLines()[rig.memoLines().size() - 2], QStringLiteral("校验..."));
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("上载完成！")));
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("校验通过")));
    // Two blocks compared equal before the third differed.
    EXPECT_EQ(bar.values, (std::vector<int>{256, 512, 768, 1001, 0, 256, 512, 0}));
    EXPECT_TRUE(form.isTopmost());
    EXPECT_FALSE(form.isMinimized());
    EXPECT_FALSE(form.ComDriver->IsOpen());
    EXPECT_FALSE(form.PortOpened);
    EXPECT_TRUE(form.BitBtn1->isEnabled());
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.ComboBox2->isEnabled());

    // The window is ready for the next download: without the read-back the chip is taken at
    // its word, and that counts as a success.
    form.CheckVerify->setChecked(false);
    ASSERT_TRUE(rig.download(firmware));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_EQ(rig.memoLines().back(), QStringLiteral("上载完成！"));
    EXPECT_FALSE(form.isTopmost());
    EXPECT_TRUE(form.isMinimized());
}
