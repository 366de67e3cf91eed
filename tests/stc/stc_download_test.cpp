// The STC89 download end to end: images, options, refusals, faults of the line.
#include "hex_image_loader.h"
#include "stc_e2e_fixture.h"
#include "stc_whole_run_lines.h"

#include <QElapsedTimer>

using namespace stc_e2e;

namespace {

TEST_P(StcDownloadBothShapes, WholeBlocksAndOneByteMore) {
    for (const int size : {256, 257}) {
        SCOPED_TRACE(size);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        startSimulator(shapedOptionsFor("STC89C52RC", 11059200));
        const QByteArray image = patternImage(size);
        writeFile(hexText(image));
        std::vector<int> progress;
        auto watch = QObject::connect(main().ProgressBar1, &QProgressBar::valueChanged,
                                      [&](int v) { progress.push_back(v); });
        download();
        QObject::disconnect(watch);
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(sim_->blocksWritten(), (size + 127) / 128);
        // Percent of blocks sent, set before each answer is awaited, then back to 0.
        const std::vector<int> expectedProgress =
            size == 256 ? std::vector<int>{50, 100, 0} : std::vector<int>{33, 67, 100, 0};
        EXPECT_EQ(progress, expectedProgress);
        const QByteArray flash = sim_->flash();
        EXPECT_EQ(flash.left(size), image);
        if (size % 128 != 0) { // the last block is padded with zeros
            EXPECT_EQ(flash.mid(size, 128 - size % 128), QByteArray(128 - size % 128, '\0'));
        }
        expectWindowRestored();
    }
    EXPECT_EQ(main().Label10->text(), "0.2 KB"); // 257 bytes
    EXPECT_EQ(memoLines(), stc_lines::kWholeRun12T);
}

TEST_F(StcDownload, ClockModeOptionFrames) {
    struct C {
        const char* caption;
        const char* payload;
        const char* line;
    };
    for (const C c : {C{"6T", "FCFFFAFF", "设置为双倍速完成 ！"},
                      C{"12T", "FDFFFDFF", "设置为单倍速完成 ！"}}) {
        SCOPED_TRACE(c.caption);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        startSimulator(optionsFor("STC89C52RC", 12000000));
        writeFile(hexText(patternImage(40)));
        main().BitBtn7->setText(c.caption);
        download();
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(sim_->optionBytes().toHex().toUpper(), QByteArray(c.payload));
        EXPECT_TRUE(memoLines().contains(c.line));
    }
}

TEST_P(StcDownloadBothShapes, UnsupportedChip) {
    stcsim::Options o = shapedOptionsFor("STC89C52RC", 11059200);
    o.modelBytes = QByteArray::fromHex("F00382");
    startSimulator(o);
    writeFile(hexText(patternImage(40)));
    download();
    EXPECT_EQ(dialogs_.texts(),
              QStringList{"当前版本支持 MCU: 89C51RC/89C52RC/89C55RD+/89C516RD+ ！"});
    EXPECT_EQ(memoLines().last(), "未支持的 MCU ！");
    EXPECT_FALSE(sim_->erased());
    expectWindowRestored();
}

TEST_P(StcDownloadBothShapes, UnsupportedCrystal) {
    startSimulator(shapedOptionsFor("STC89C52RC", 7372800));
    writeFile(hexText(patternImage(40)));
    download();
    EXPECT_EQ(dialogs_.texts(),
              QStringList{"当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！"});
    EXPECT_EQ(memoLines().last(), "未支持的 Oscillator ！");
    expectWindowRestored();
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, StcDownloadBothShapes, ::testing::Bool(), shapeName);

TEST_F(StcDownload, SilentChipTimesOutAfterThreeSecondsWithEdit3Empty) {
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.fault = stcsim::Fault::Silent;
    o.faultStep = stcsim::Step::Sync;
    startSimulator(o);
    writeFile(hexText(patternImage(40)));
    main().Edit3->blockSignals(true); // the edit's own handler would turn "" into "1"
    main().Edit3->setText("");
    main().Edit3->blockSignals(false);
    QElapsedTimer t;
    t.start();
    download();
    const qint64 took = t.elapsed();
    // The time-out, then what came back (nothing) and what to try.
    const QStringList lines = memoLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], "连接超时 ！");
    EXPECT_TRUE(lines.last().contains("请给芯片断电后重新上电")) << lines.last().toStdString();
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 6000);
    expectWindowRestored();
}

TEST_F(StcDownload, AnswersSplitIntoRandomPiecesStillSucceed) {
    for (unsigned seed : {7u, 99u}) {
        SCOPED_TRACE(seed);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        stcsim::Options o = optionsFor("STC89C516RD+", 24000000);
        o.randomSplit = true;
        o.seed = seed;
        startSimulator(o);
        const QByteArray image = patternImage(600);
        writeFile(hexText(image));
        download();
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(sim_->flash().left(image.size()), image);
    }
}

TEST_F(StcDownload, AnswersInRandomPiecesAtTheLineRateStillSucceed) {
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.randomSplit = true;
    o.wireTime = true; // every byte on its own, after its wire time
    o.seed = 5;
    startSimulator(o);
    const QByteArray image = patternImage(1000);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_EQ(sim_->flash().left(image.size()), image);
}

TEST_F(StcDownload, AnswersInTwoPieces50MsApartStillSucceed) {
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.splitAfter = 4; // 46 B9 68 and the first length byte, then the rest 50 ms later
    o.splitPauseMs = 50;
    startSimulator(o);
    const QByteArray image = patternImage(300);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_EQ(sim_->flash().left(image.size()), image);
}

TEST_F(StcDownload, DeviceGoneMidDownloadEndsCleanly) {
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.fault = stcsim::Fault::HangUp;
    o.faultStep = stcsim::Step::Block;
    o.faultBlock = 1;
    startSimulator(o);
    writeFile(hexText(patternImage(600)));
    QElapsedTimer clock;
    clock.start();
    download();
    // The pulled adapter ends the download at once, not at the block's time-out of 10 s.
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_TRUE(memoLines().last().startsWith("串口已断开：")) << memoLines().last().toStdString();
    EXPECT_FALSE(succeeded());
    expectWindowRestored();
}

// A pulled adapter at any step: the line is let go at once (a device held open keeps its
// name, and the replugged adapter would come back under another), the next press programs a
// fresh chip in the same window, and the window still closes promptly.
TEST_F(StcDownload, PulledAdapterIsLetGoAndTheWindowStaysUsable) {
    struct C {
        stcsim::Step step;
        int block;
    };
    for (const C c :
         {C{stcsim::Step::Block, 1}, C{stcsim::Step::Block, 3}, C{stcsim::Step::Erase, 0},
          C{stcsim::Step::Baud2, 0}, C{stcsim::Step::Option, 0}}) {
        SCOPED_TRACE(int(c.step) * 100 + c.block);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        stcsim::Options o = optionsFor("STC89C52RC", 11059200);
        o.wireTime = true;
        o.fault = stcsim::Fault::HangUp;
        o.faultStep = c.step;
        o.faultBlock = c.block;
        startSimulator(o);
        const QString pulled = sim_->devicePath();
        writeFile(hexText(patternImage(600)));
        download();
        EXPECT_TRUE(memoLines().last().startsWith("串口已断开："))
            << memoLines().last().toStdString();
        // The log says what happened; a modal box here would hold the next press and the
        // window's close until someone found it.
        EXPECT_EQ(dialogs_.texts(), QStringList());
        dialogs_.messages.clear();
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return !testing_support::processHoldsDevice(pulled); }, 5000));
        expectWindowRestored();

        sim_->stop();
        startSimulator(optionsFor("STC89C52RC", 11059200)); // the replugged adapter, a new board
        const QByteArray image = patternImage(300);
        writeFile(hexText(image));
        download();
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(sim_->flash().left(image.size()), image);
    }
    QElapsedTimer clock;
    clock.start();
    main().close();
    forms_.reset();
    // The limit is generous for loaded and sanitizer builds; the benchmark tells the figure.
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST_F(StcDownload, FramesWaitForTheLineBeforeThePortCloses) {
    // With every byte held for its wire time, the 14-byte 0x8F frame needs 117 ms at
    // 1200 baud: a port closed after 100 ms would cut it and the chip would never answer.
    stcsim::Options o = optionsFor("STC89C52RC", 22118400);
    o.wireTime = true;
    startSimulator(o);
    const QByteArray image = patternImage(300);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_EQ(sim_->flash().left(image.size()), image);
    EXPECT_EQ(sim_->framesRejected(), 0);
}

TEST_F(StcDownload, TrailingZeroBytesOfTheProgramAreKept) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    QByteArray image = patternImage(130);
    image[128] = 0;
    image[129] = 0;
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded());
    EXPECT_EQ(sim_->blocksWritten(), 2);
    EXPECT_EQ(sim_->flash().left(130), image);
    EXPECT_EQ(main().Label10->text(), "0.1 KB");
}

TEST_F(StcDownload, FileWithoutDataIsRefused) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    for (const QByteArray& content :
         {QByteArray(":020000000000FE\r\n:00000001FF\r\n"), QByteArray("\x01\x02 raw binary")}) {
        main().Memo1->clear();
        writeFile(content);
        download();
        EXPECT_EQ(memoLines().last(), "目标文件无可下载的数据，文件不可用 ！");
        EXPECT_EQ(main().Label10->text(), "0.0 KB");
        expectWindowRestored(false);
    }
    EXPECT_FALSE(sim_->erased());
}

TEST_F(StcDownload, DamagedHexIsRefusedBeforeThePortOpens) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    const QByteArray image = patternImage(300);
    const QByteArray good = hexText(image);
    // One changed data digit in the sixth line (a flipped bit): its checksum is wrong.
    QList<QByteArray> lines = good.split('\n');
    lines[5][12] = lines[5][12] == '0' ? '1' : '0';
    const QByteArray wrongChecksum = lines.join('\n');
    // Cut off inside the last data record: no end record either.
    const QByteArray cutOff = good.left(good.indexOf(":00000001FF") - 9);
    const int cutLine = int(cutOff.count('\n')) + 1;
    const QByteArray before = sim_->flash();
    const struct {
        QByteArray file;
        QString refusal;
    } cases[] = {
        {wrongChecksum, QStringLiteral("HEX文件格式错误，第6行：校验和错误")},
        {cutOff, QStringLiteral("HEX文件格式错误，第%1行：记录不完整").arg(cutLine)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.toStdString());
        main().Memo1->clear();
        writeFile(c.file);
        download();
        EXPECT_EQ(memoLines(), QStringList{c.refusal});
        EXPECT_TRUE(main().Label10->text().isEmpty());
        expectWindowRestored(false);
        EXPECT_FALSE(sim_->erased());
        EXPECT_EQ(sim_->flash(), before);
    }
    // The window is ready for the next try.
    main().Memo1->clear();
    writeFile(good);
    download();
    ASSERT_TRUE(succeeded());
    EXPECT_EQ(sim_->flash().left(image.size()), image);
}

TEST_F(StcDownload, MissingFile) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    main().Edit2->setText(dir_.filePath("gone.hex"));
    download();
    EXPECT_EQ(memoLines(), QStringList{"上载文件不存在 ！"});
    expectWindowRestored(false);
}

TEST_F(StcDownload, BusyPortShowsTheMessage) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    writeFile(hexText(patternImage(40)));
    platform::SerialLine other;
    ASSERT_TRUE(other.open(sim_->devicePath()));
    download();
    EXPECT_EQ(dialogs_.texts(),
              QStringList{
                  QStringLiteral("当前串口号已经被占用，或其它错误 ！\r"
                                 "请选择其它串口，或检查串口设置是否正确。\r"
                                 "设备 %1 已被本程序的另一处打开（例如串口调试助手）：请先关闭它。")
                      .arg(sim_->devicePath())});
    expectWindowRestored(false);
}

TEST_F(StcDownload, ConverterLibraryMissingRestoresTheWindow) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    writeFile(hexText(patternImage(40)));
    // A plain file where the library's folder should be: it cannot be put in place.
    const QString folder = QFileInfo(stc::converterLibraryPath()).absolutePath();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    download();
    EXPECT_EQ(dialogs_.texts(), QStringList{"Unable to Load iHexToBin"});
    expectWindowRestored();
    QFile::remove(folder);
    // Once the folder can be written again the next download works.
    download();
    EXPECT_TRUE(succeeded());
}

TEST_F(StcDownload, ResetPulseOnRts) {
    testing_support::LineRecorder recorder;
    startSimulator(optionsFor("STC89C52RC", 11059200));
    writeFile(hexText(patternImage(40)));
    main().CheckBox2->setChecked(true);
    main().Edit4->setText("50");
    download();
    ASSERT_TRUE(succeeded());
    std::vector<bool> rts;
    for (const auto& e : recorder.modemEvents())
        if (e.line == platform::ModemLine::Rts) rts.push_back(e.raised);
    // Low at each opening, raised for the pulse, low again.
    ASSERT_GE(rts.size(), 3u);
    EXPECT_FALSE(rts[0]);
    EXPECT_TRUE(rts[1]);
    EXPECT_FALSE(rts[2]);
    EXPECT_EQ(std::count(rts.begin(), rts.end(), true), 1);
    for (const auto& s : recorder.configurations()) {
        EXPECT_EQ(s.dataBits, 8);
        EXPECT_EQ(s.parity, platform::Parity::None);
        EXPECT_FALSE(s.xonXoffFlowControl);
    }
}

} // namespace

namespace {

// Points COM1 elsewhere once the port has been opened at the handshake rate, so that
// reopening it at the transfer rate fails.
class PortVanishesAfterHandshake : public testing_support::LineRecorder {
public:
    void lineConfigured(const QString& path, const platform::LineSettings& s) override {
        LineRecorder::lineConfigured(path, s);
        platform::SettingsStore::setPortMapping("COM1", "/nonexistent/ttyUSB7");
    }
};

TEST_F(StcDownload, FailedReopeningAtTheTransferRateRestoresTheWindow) {
    startSimulator(optionsFor("STC89C52RC", 11059200));
    writeFile(hexText(patternImage(40)));
    PortVanishesAfterHandshake observer;
    download();
    EXPECT_EQ(dialogs_.texts(), QStringList{"Error opening serial port"});
    EXPECT_FALSE(sim_->erased());
    EXPECT_FALSE(succeeded());
    expectWindowRestored();
}

} // namespace
