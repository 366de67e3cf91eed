// The main window's STM32 item with parts other than the F10x, and with compatible chips of
// other makers: the window's own "下载" button drives the simulated boot loader playing the
// part, at the pace of the wire, and the log names the part that answered. A read-protected
// chip is unlocked only after the user agreed, in a question that says the chip will be
// wiped.

#include "stm32_form_rig.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Stm32FormParts : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(Stm32FormParts, ProgramsPartsOfEverySortAndNamesThem) {
    const struct {
        std::uint16_t id;
        const char* line;
        const char* eraseLine;
        bool clone = false;        // the compatible chip answering the ID
        std::uint32_t flashKb = 0; // 0: the row's largest
    } cases[] = {
        {0x413, "芯片: STM32F40xxx/41xxx (0x413)，Flash 1024 KB", "擦除扇区 0 .. 0"},
        {0x460, "芯片: STM32G07xxx/08xxx (0x460)，Flash 128 KB", "擦除页 0 .. 1"},
        {0x416, "芯片: STM32L1xxx6/8/B (Cat.1) (0x416)，Flash 128 KB", "擦除页 0 .. 11"},
        {0x440, "芯片: STM32F030x8/F05xxx (0x440)，Flash 64 KB", "擦除页 0 .. 2"},
        {0x469, "芯片: STM32G47xxx/48xxx (0x469)，Flash 512 KB",
         "STM32G47xxx/48xxx 的页布局无法确定，擦除整个 Flash"},
        {0x440, "芯片: PY32F0xx (0x440)，Flash 32 KB", "PY32F0xx 的页布局无法确定，擦除整个 Flash",
         true, 32},
        {0x414, "芯片: GD32F30x 大容量 (0x414)，Flash 256 KB", "擦除页 0 .. 1", true, 256},
    };
    const auto data = hexfile::pattern(3001);
    const QString file = writeFile(dir.filePath("fw.bin"), bytesOf(data));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        stm32sim::Options options;
        options.productId = c.id;
        options.playsClone = c.clone;
        options.flashKb = c.flashKb;
        options.holdWireTime = true;
        options.initialFill = 0x5A;
        Stm32FormRig rig(options);
        ASSERT_TRUE(rig.download(file));
        EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
        EXPECT_TRUE(rig.flashHolds(data));
        const QStringList lines = rig.memoLines();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.line))) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.eraseLine)))
            << lines.join('\n').toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("未知的设备")));
        EXPECT_FALSE(rig.form->ComDriver->IsOpen());
        EXPECT_TRUE(rig.form->BitBtn1->isEnabled());
    }
}

TEST_F(Stm32FormParts, AReadProtectedChipIsWipedOnlyAfterTheUserAgreed) {
    const auto data = hexfile::pattern(2000);
    const QString file = writeFile(dir.filePath("fw.bin"), bytesOf(data));
    for (const bool agreed : {false, true}) {
        SCOPED_TRACE(agreed);
        stm32sim::Options options;
        options.productId = 0x413;
        options.holdWireTime = true;
        options.readProtected = true;
        options.initialFill = 0x5A;
        Stm32FormRig rig(options);
        rig.dialogs.yesNoAnswers = {agreed};
        ASSERT_TRUE(rig.download(file, 30000));
        ASSERT_EQ(rig.dialogs.messages.size(), 1u);
        EXPECT_TRUE(rig.dialogs.messages[0].text.contains(
            QStringLiteral("解除读保护会擦除芯片上的全部内容")))
            << rig.dialogs.messages[0].text.toStdString();
        EXPECT_EQ(rig.sim->stats().unprotects, agreed ? 1 : 0);
        if (agreed) {
            EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
            EXPECT_TRUE(rig.flashHolds(data));
        } else {
            EXPECT_EQ(rig.status(), QStringLiteral("连机失败 ！"));
            EXPECT_TRUE(rig.memoLines().contains(
                QStringLiteral("芯片已设置读保护，拒绝读出和写入 Flash。解除读保护会擦除整个芯片："
                               "命令行加 --unprotect，窗口中在询问时确认")));
            const auto flash = rig.sim->flash();
            EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
        }
    }
}

} // namespace
