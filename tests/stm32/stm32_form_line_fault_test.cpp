// A silent or babbling chip, a HEX file too large and a device gone mid-download.

#include "stm32_form_fault_check.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

class Stm32LineFaults : public ::testing::Test {
protected:
    QString firmware() {
        return writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(2000)));
    }
    QTemporaryDir dir;
};

TEST_F(Stm32LineFaults, SilentChip) {
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Silence;
    options.faultAtAnswer = 0;
    Stm32FormRig rig(options);
    ASSERT_TRUE(rig.download(firmware(), 10000));
    EXPECT_EQ(rig.status(), QStringLiteral("连机失败 ！"));
    // The time-out, then what came back (nothing) and what to check.
    const QStringList lines = rig.memoLines();
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"正在查找设备。。。", "连机失败 ！"}));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("诊断：芯片没有任何应答")) &&
                lines[2].contains(QStringLiteral("BOOT0")))
        << lines[2].toStdString();
}

TEST_F(Stm32LineFaults, BabblingChip) {
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Garbage;
    options.faultAtAnswer = 2; // the answer to Get ID
    Stm32FormRig rig(options);
    ASSERT_TRUE(rig.download(firmware(), 15000));
    expectTimedOut(rig);
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("Product ID: 0414")));
}

TEST_F(Stm32LineFaults, HexFileLargerThanThePartIsRefusedBeforeThePortOpens) {
    // The device list's part holds 512 KB: four bytes more are refused with both sizes named,
    // and the chip hears nothing.
    const auto data = hexfile::pattern(512 * 1024 + 4);
    Stm32FormRig rig;
    rig.form->Edit2->setText(
        writeFile(dir.filePath("big.hex"),
                  hexfile::dataRecords(data, 0x08000000, 32) + hexfile::endOfFile()));
    rig.form->BitBtn1->click();
    const QString refusal = QStringLiteral("文件太大，不能用于512K Flash（映像 524292 Byte）");
    EXPECT_TRUE(testing_support::waitUntil([&] { return rig.status() == refusal; }, 5000));
    EXPECT_EQ(rig.memoLines().back(), refusal);
    EXPECT_TRUE(rig.form->BitBtn1->isEnabled());
    EXPECT_FALSE(rig.form->ComDriver->IsOpen());
    EXPECT_EQ(rig.sim->stats().bytesIn, 0u);
    EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
}

TEST_F(Stm32LineFaults, HexFileOver256KProgramsOnA512KPart) {
    const auto data = hexfile::pattern(300 * 1024, 5);
    Stm32FormRig rig;
    ASSERT_TRUE(
        rig.download(writeFile(dir.filePath("big.hex"),
                               hexfile::dataRecords(data, 0x08000000, 32) + hexfile::endOfFile()),
                     120000));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
}

TEST_F(Stm32LineFaults, DeviceGoneMidDownload) {
    stm32sim::Options options;
    options.fault = stm32sim::Fault::HangUp;
    options.faultAtAnswer = 12; // the second Write Memory command
    Stm32FormRig rig(options);
    const QString pulled = rig.pty.slavePath();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(rig.download(firmware(), 15000));
    // The pulled adapter ends the download at once, not at the quiet-line time-out.
    EXPECT_LT(clock.elapsed(), 2000);
    expectTimedOut(rig, QStringLiteral("串口已断开：设备已不在（适配器被拔出？）"));
    // The vanished device is let go: held open, it would keep its name taken.
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return !testing_support::processHoldsDevice(pulled); }, 5000));
    EXPECT_EQ(rig.dialogs.texts(), QStringList());
    EXPECT_TRUE(rig.form->BitBtn1->isEnabled());

    // The replugged adapter with a new board: the same window programs it.
    platform::PtyPair replugged;
    stm32sim::Simulator board({}, replugged.masterFd(), [&replugged] { replugged.hangUp(); });
    board.start();
    platform::SettingsStore::setPortMapping("COM1", replugged.slavePath());
    const auto data = hexfile::pattern(2000);
    ASSERT_TRUE(rig.download(firmware(), 60000));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    const auto flash = board.flash();
    EXPECT_TRUE(flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin()));

    clock.restart();
    rig.form->close();
    rig.form.reset();
    // Generous for loaded and sanitizer builds; the benchmark tells the figure.
    EXPECT_LT(clock.elapsed(), 8000);
    board.stop();
}

} // namespace
