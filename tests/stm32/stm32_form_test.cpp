// End to end: the main window's "下载" button drives the simulated STM32 boot loader over a
// pseudo-terminal, and the simulated flash ends up holding the firmware.

#include "stm32_form_rig.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class Stm32Form : public ::testing::Test {
protected:
    // Each test gets a fresh folder from QTemporaryDir, which is removed with the fixture, so the
    // repeated "fw.bin" and "fw.hex" names never collide between tests.
    QTemporaryDir dir;
};

// A HEX file with an extended linear address record for 0x0800, lower-case digits and a
// gap of 64 bytes that stays erased.
QByteArray hexWithGap(const std::vector<std::uint8_t>& data, std::size_t gapAt) {
    // The 64 bytes from gapAt on are left out of both record runs, and the second run starts at
    // the address right after them, so the file holds no data for the gap. gapAt + 64 must not
    // exceed data.size(), or the iterator passes the end.
    const std::vector<std::uint8_t> before(data.begin(), data.begin() + std::ptrdiff_t(gapAt));
    const std::vector<std::uint8_t> after(data.begin() + std::ptrdiff_t(gapAt + 64), data.end());
    return hexfile::dataRecords(before, 0x08000000, 16, true) +
           hexfile::dataRecords(after, 0x08000000 + std::uint32_t(gapAt + 64), 16, true) +
           hexfile::endOfFile();
}

TEST_F(Stm32Form, DownloadsBinaryAndHexFiles) {
    struct Case {
        std::size_t size;
        bool hex;
    } cases[] = {{1000, false}, {1024, false}, {65536, false},
                 {1000, true},  {1024, true},  {65536, true}};
    // Each case builds its own rig, so simulator flash and statistics start over for every size
    // and format.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.hex ? " hex" : " bin"));
        auto data = hexfile::pattern(c.size, unsigned(c.size));
        QString file;
        if (c.hex) {
            // The gap start is half the size rounded down to a 16-byte record boundary: 1000 / 2 =
            // 500, 500 / 16 = 31, 31 * 16 = 496, so bytes 496..559 are skipped.
            const std::size_t gapAt = c.size / 2 / 16 * 16;
            // The expected image carries 0xFF in the gap, so flashHolds checks that those bytes
            // stay erased.
            std::fill_n(data.begin() + std::ptrdiff_t(gapAt), 64, 0xFF);
            file = writeFile(dir.filePath("fw.hex"), hexWithGap(data, gapAt));
        } else {
            file = writeFile(dir.filePath("fw.bin"), bytesOf(data));
        }
        Stm32FormRig rig;
        ASSERT_TRUE(rig.download(file));
        EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
        EXPECT_TRUE(rig.flashHolds(data));
        const auto flash = rig.sim->flash();
        // The byte just past the image must still read 0xFF, so nothing is written beyond the
        // file's length. The flash must be larger than c.size for this index to be valid.
        EXPECT_EQ(flash[c.size], 0xFF);
        EXPECT_FALSE(rig.form->ComDriver->IsOpen());
        EXPECT_FALSE(rig.form->PortOpened);
        EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
        EXPECT_EQ(rig.form->ProgressBar1->maximum(), int(c.size));

        const auto stats = rig.sim->stats();
        ASSERT_FALSE(stats.writes.empty());
        for (std::size_t i = 0; i < stats.writes.size(); ++i)
            EXPECT_EQ(stats.writes[i].address, 0x08000000u + 256 * i);
        // Rounded-up division: 1000 and 1024 both give 4 blocks, and 65536 gives 256.
        EXPECT_EQ(stats.writes.size(), (c.size + 255) / 256);
        if (c.size == 1000) {
            // The worked example: one page, blocks of 256, 256, 256 and 232 bytes.
            ASSERT_EQ(stats.eraseFrames.size(), 1u);
            EXPECT_EQ(stats.eraseFrames[0], (std::vector<std::uint8_t>{0, 0, 0}));
            std::vector<std::uint8_t> counts;
            for (const auto& w : stats.writes)
                counts.push_back(w.countByte);
            // The count byte is the block length minus one: 256 gives 0xFF, and the closing 232
            // bytes give 0xE7 (231).
            EXPECT_EQ(counts, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xE7}));
            EXPECT_TRUE(rig.memoLines().contains(QStringLiteral("擦除页 0 .. 0")));
            // The KB figure is truncated: 1000 / 1024 shows as 0.
            EXPECT_TRUE(rig.memoLines().contains(QStringLiteral("文件尺寸: 1000 Byte / 0 KB")));
        }
        if (c.size == 1000 && !c.hex) {
            // What a user sees after a download.
            rig.form->resize(rig.form->sizeHint().expandedTo(QSize(800, 600)));
            // This only saves a screenshot to the working directory; nothing is asserted about it.
            rig.form->grab().save(QDir::current().filePath("stm32_isp_page.png"));
        }
    }
}

TEST_F(Stm32Form, StageLinesOfASuccessfulDownload) {
    Stm32FormRig rig;
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(1000)))));
    // The whole log is compared in order, so any added, dropped or reordered stage line fails the
    // test. Product ID 0414 is what the default simulator reports.
    EXPECT_EQ(rig.memoLines(),
              (QStringList{"正在查找设备。。。", "已成功连接", "Bootloader 版本 2.2",
                           "Product ID: 0414", "STM32F10xxExx 家族", "存储容量 Flash:512 KB",
                           "加载文件。。。", "文件尺寸: 1000 Byte / 0 KB", "擦除页 0 .. 0",
                           "开始写入。。。", "上载完成！"}));
    // The port lists are usable again after a successful download, not only after a failure.
    EXPECT_TRUE(rig.form->ComboBox1->isEnabled());
    EXPECT_TRUE(rig.form->ComboBox2->isEnabled());
}

TEST_F(Stm32Form, AnswersSplitIntoRandomPieces) {
    const auto data = hexfile::pattern(4096);
    const QString file = writeFile(dir.filePath("fw.bin"), bytesOf(data));
    // Each seed splits the answers differently but reproducibly, so the window must reassemble
    // answers that arrive in pieces at different points.
    for (unsigned seed : {11u, 12u}) {
        stm32sim::Options options;
        options.splitAnswers = true;
        options.seed = seed;
        Stm32FormRig rig(options);
        ASSERT_TRUE(rig.download(file));
        EXPECT_EQ(rig.status(), QStringLiteral("上载完成！")) << seed;
        EXPECT_TRUE(rig.flashHolds(data)) << seed;
    }
}

TEST_F(Stm32Form, HexContentUnderAnotherNameLoadsAsHexAndSaysSo) {
    // ".Hex", ".ihx" or no extension: whole Intel HEX content is decoded, not written as text.
    const QByteArray text = hexfile::record(0, 0, {1, 2, 3, 4}) + hexfile::endOfFile();
    // Neither ".Hex" with a capital letter, ".ihx" nor a missing extension may keep the content
    // from being detected as HEX.
    for (const char* name : {"fw.Hex", "fw.ihx", "firmware"}) {
        Stm32FormRig rig;
        ASSERT_TRUE(rig.download(writeFile(dir.filePath(name), text))) << name;
        EXPECT_EQ(rig.status(), QStringLiteral("上载完成！")) << name;
        // The record's address 0 still lands at the start of flash, where flashHolds looks.
        EXPECT_TRUE(rig.flashHolds({1, 2, 3, 4})) << name;
        EXPECT_TRUE(rig.memoLines().contains(
            QStringLiteral("文件 %1 的内容是 Intel HEX 格式，按 HEX 文件载入").arg(name)))
            << name;
    }
}

TEST_F(Stm32Form, CarriageReturnLineEndsProgramByteExact) {
    // 3023 bytes: the loader pads the image to 3024 with one zero byte.
    const auto data = hexfile::pattern(3023, 8);
    QByteArray text = hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile();
    // With only bare CRs as line ends, the loader has to split records on CR alone.
    text.replace("\r\n", "\r");
    Stm32FormRig rig;
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("cr.hex"), text)));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    auto written = data;
    // The expected image ends with the single zero pad byte, and byte 3024 stays erased, so the
    // padding is exactly one byte.
    written.push_back(0x00);
    EXPECT_TRUE(rig.flashHolds(written));
    EXPECT_EQ(rig.sim->flash()[3024], 0xFF);
    // 3024 / 1024 = 2.95, shown truncated as 2 KB.
    EXPECT_TRUE(rig.memoLines().contains(QStringLiteral("文件尺寸: 3024 Byte / 2 KB")));
}

TEST_F(Stm32Form, DamagedHexIsRefusedBeforeThePortOpens) {
    const auto data = hexfile::pattern(1000, 3);
    const QByteArray good = hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile();
    // One changed data digit in the third line (a flipped bit): its checksum is wrong.
    QList<QByteArray> lines = good.split('\n');
    // lines[2] is the third line, which the message reports as 第3行. In an Intel HEX record,
    // characters 9 onward are data digits (after ':', count, address and type), so index 12
    // changes data, and the checksum no longer matches.
    lines[2][12] = lines[2][12] == '0' ? '1' : '0';
    Stm32FormRig rig;
    // The flash is captured before the attempt, so the check below can show the refused file
    // changed nothing.
    const auto erased = rig.sim->flash();
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("bad.hex"), lines.join('\n')), 5000));
    const QString refusal = QStringLiteral("HEX文件格式错误，第3行：校验和错误");
    EXPECT_EQ(rig.status(), refusal);
    // The log holds only the refusal, with no "正在查找设备" line, so the file was judged before any
    // contact with the chip.
    EXPECT_EQ(rig.memoLines(), QStringList{refusal});
    EXPECT_FALSE(rig.form->PortOpened);
    EXPECT_FALSE(rig.form->Timer5->enabled());
    EXPECT_FALSE(rig.form->OvertimeT->enabled());
    EXPECT_TRUE(rig.form->ComboBox1->isEnabled());
    EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
    EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
    EXPECT_TRUE(rig.sim->stats().writes.empty());
    EXPECT_EQ(rig.sim->flash(), erased);
    // The simulator's flash starts fully erased, so the comparison above would catch any write.
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 0xFF), std::ptrdiff_t(erased.size()));
    rig.form->resize(rig.form->sizeHint().expandedTo(QSize(800, 600)));
    rig.form->grab().save(QDir::current().filePath("stm32_damaged_hex.png"));
    // The window is ready for the next try.
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("good.hex"), good)));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
}

TEST_F(Stm32Form, MissingFileEndsTheDownload) {
    Stm32FormRig rig;
    ASSERT_TRUE(rig.download(dir.filePath("absent.bin"), 10000));
    EXPECT_EQ(rig.status(), QStringLiteral("文件不存在"));
    EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
    EXPECT_FALSE(rig.form->Timer5->enabled());
    EXPECT_FALSE(rig.form->OvertimeT->enabled());
    // As the procedure has always done: the port stays open.
    EXPECT_TRUE(rig.form->PortOpened);
    // No erase was sent, so the missing file is detected before the chip is touched.
    EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
}

TEST_F(Stm32Form, DownloadButtonForcesTheFamilyLineSettings) {
    testing_support::LineRecorder recorder;
    Stm32FormRig rig;
    TMainForm& f = *rig.form;
    // LPC2000: at most 57600, 8N1 (no LPC procedure is attached to this window).
    f.MCUType->setCurrentIndex(0);
    f.ComboBox2->setCurrentIndex(12);
    f.ComboBox7->setCurrentIndex(12);
    f.ComboBox5->setCurrentIndex(1);
    // With LPC2000 selected, the click only clamps the settings: index 12 (115200) drops to 11,
    // and the framing boxes reset.
    f.BitBtn1->click();
    EXPECT_EQ(f.ComboBox2->currentIndex(), 11);
    EXPECT_EQ(f.ComboBox7->currentIndex(), 11);
    EXPECT_EQ(f.ComboBox3->currentIndex(), 3);
    EXPECT_EQ(f.ComboBox4->currentIndex(), 0);
    EXPECT_EQ(f.ComboBox5->currentIndex(), 0);

    // STM32: at least 19200, 8E1, and the download runs on those settings.
    f.MCUType->setCurrentIndex(6);
    // Index 6 is below the STM32 minimum and is raised to 8, which the recorded port setup
    // confirms as 19200 baud.
    f.ComboBox2->setCurrentIndex(6);
    f.ComboBox7->setCurrentIndex(6);
    const auto data = hexfile::pattern(600);
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(data))));
    EXPECT_EQ(f.ComboBox2->currentIndex(), 8);
    EXPECT_EQ(f.ComboBox7->currentIndex(), 8);
    EXPECT_EQ(f.ComboBox5->currentIndex(), 2);
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    EXPECT_TRUE(rig.flashHolds(data));
    const auto configs = recorder.configurations();
    ASSERT_FALSE(configs.empty());
    // The last recorded configuration is the one the download ran on.
    EXPECT_EQ(configs.back().baud, 19200u);
    EXPECT_EQ(configs.back().parity, platform::Parity::Even);
    EXPECT_EQ(configs.back().dataBits, 8);
    EXPECT_EQ(configs.back().stopBits, platform::StopBits::One);
}

TEST_F(Stm32Form, ResetPulseBeforeTheSyncByte) {
    testing_support::LineRecorder recorder;
    Stm32FormRig rig;
    // The rig turns the reset lines off, so this test has to turn them back on to see the pulse.
    rig.form->CheckBox2->setChecked(true);
    ASSERT_TRUE(rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(64)))));
    EXPECT_EQ(rig.status(), QStringLiteral("上载完成！"));
    std::vector<std::pair<platform::ModemLine, bool>> pulses;
    for (const auto& e : recorder.modemEvents())
        pulses.emplace_back(e.line, e.raised);
    // After the driver's own line set-up on opening: DTR up, RTS up, DTR down; at the end
    // DTR up and RTS down.
    const std::vector<std::pair<platform::ModemLine, bool>> expectedTail{
        {platform::ModemLine::Dtr, true},
        {platform::ModemLine::Rts, true},
        {platform::ModemLine::Dtr, false},
        {platform::ModemLine::Dtr, true},
        {platform::ModemLine::Rts, false}};
    // This guards the subtraction below: with fewer events, pulses.end() minus the tail length
    // would point before the start.
    ASSERT_GE(pulses.size(), expectedTail.size());
    EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(),
                           pulses.end() - std::ptrdiff_t(expectedTail.size())));
}

TEST_F(Stm32Form, TimeOutFieldKeepsANumber) {
    Stm32FormRig rig;
    QLineEdit* edit = rig.form->Edit3;
    edit->setText(QString());
    // An empty field is forced back to 1, and so is "0", so the time-out never goes below one.
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    edit->setText(QStringLiteral("0"));
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    edit->setText(QStringLiteral("5"));
    edit->setFocus();
    // The cursor is moved to the end, so typed keys append after "5" instead of going in front of
    // it.
    edit->end(false);
    // A letter is rejected and leaves the text unchanged, while the digit is accepted.
    QTest::keyClicks(edit, QStringLiteral("a"));
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    QTest::keyClicks(edit, QStringLiteral("7"));
    EXPECT_EQ(edit->text(), QStringLiteral("57"));
}

} // namespace
