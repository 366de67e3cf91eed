// Downloads that a real chip accepts: the simulated boot loader erases pages of the part's
// own size and takes its time doing so, writes whole words only, onto erased flash only, and
// nothing beyond its flash.

#include "stm32_form_fault_check.h"

#include <QTemporaryDir>

namespace {

class Stm32ChipRules : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(Stm32ChipRules, LargeImageErasesItsOwnPagesWithinTheWindow) {
    // 200 KB on a high-density part (2 KB pages, up to 40 ms each): 100 pages, about 4 s.
    // Counting 1 KB pages would ask for 201 pages, 8 s: past the 6 to 7 s window.
    stm32sim::Options options;
    options.pageEraseMs = 40;
    options.initialFill = 0x00; // an older program in flash
    Stm32FormRig rig(options);
    const auto data = hexfile::pattern(200 * 1024);
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(data)), 100000));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
    const auto stats = rig.sim->stats();
    ASSERT_EQ(stats.eraseFrames.size(), 1u);
    EXPECT_EQ(stats.eraseFrames[0].front(), 99); // 100 pages
    EXPECT_TRUE(rig.memoLines().contains(QStringLiteral("擦除页 0 .. 99")));
    // Only the pages the image covers were erased.
    const auto flash = rig.sim->flash();
    EXPECT_EQ(flash[200 * 1024], 0x00);
}

TEST_F(Stm32ChipRules, OddSizedImageEndsWithAWholeWord) {
    Stm32FormRig rig;
    const auto data = hexfile::pattern(233);
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(data)), 15000));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
    const auto stats = rig.sim->stats();
    ASSERT_EQ(stats.writes.size(), 1u);
    EXPECT_EQ(stats.writes[0].countByte, 0xEB); // 236 bytes: 233 and three of 0xFF
    EXPECT_EQ(stats.nacks, 0);
}

TEST_F(Stm32ChipRules, ImageOneByteLargerThanTheFlashIsRefusedBeforeErasing) {
    stm32sim::Options options;
    options.flashKb = 16;
    options.productId = 0x0412;
    options.initialFill = 0x3C;
    Stm32FormRig rig(options);
    ASSERT_TRUE(rig.download(
        writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(16 * 1024 + 1))), 15000));
    const QString message = QStringLiteral("文件太大 (16385 Byte)，超出芯片 Flash 容量 (16 KB)");
    EXPECT_EQ(rig.status(), message);
    EXPECT_EQ(rig.memoLines().back(), message);
    EXPECT_TRUE(rig.memoLines().contains(QStringLiteral("存储容量 Flash:16 KB")));
    EXPECT_FALSE(rig.form->ComDriver->IsOpen());
    EXPECT_TRUE(rig.form->BitBtn1->isEnabled());
    EXPECT_FALSE(rig.form->OvertimeT->enabled());
    EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
    const auto flash = rig.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x3C), std::ptrdiff_t(flash.size()));
}

TEST_F(Stm32ChipRules, LowDensityPartErasesOneKilobytePages) {
    stm32sim::Options options;
    options.flashKb = 32;
    options.productId = 0x0412;
    options.initialFill = 0x00;
    Stm32FormRig rig(options);
    const auto data = hexfile::pattern(5000);
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(data)), 15000));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
    // A part of the table now, named with its flash.
    EXPECT_TRUE(
        rig.memoLines().contains(QStringLiteral("芯片: STM32F10x 小容量 (0x412)，Flash 32 KB")));
    ASSERT_EQ(rig.sim->stats().eraseFrames.size(), 1u);
    EXPECT_EQ(rig.sim->stats().eraseFrames[0], (std::vector<std::uint8_t>{4, 0, 1, 2, 3, 4, 0x00}));
}

} // namespace
