// Rules real STC89 chips hold the download to, enforced by the simulator.
#include "stc_e2e_fixture.h"

using namespace stc_e2e;

namespace {

TEST_P(StcDownloadBothShapes, CrystalFromTheClockCountWhenNoSignatureMatches) {
    // Boot loaders with a 0x3B status frame carry none of the 11.0592, 18.432, 22.1184 and
    // 36.864 MHz signatures; the measured clock count still tells the crystal.
    struct C {
        double hz;
        const char* line;
    };
    const C cases[] = {{11059200, "STC89C52RC/时钟频率: 11.0592M"},
                       {18432000, "STC89C52RC/时钟频率: 18.432M"},
                       {22118400, "STC89C52RC/时钟频率: 22.1184M"},
                       {36864000, "STC89C52RC/时钟频率: 36.864M"}};
    for (const C& c : cases) {
        SCOPED_TRACE(c.line);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        stcsim::Options o = shapedOptionsFor("STC89C52RC", c.hz);
        o.statusLength = 0x3B;
        startSimulator(o);
        const QByteArray image = patternImage(200);
        writeFile(hexText(image));
        download();
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_TRUE(memoLines().contains(c.line));
        EXPECT_EQ(sim_->flash().left(image.size()), image);
        EXPECT_TRUE(dialogs_.messages.empty());
    }
}

TEST_P(StcDownloadBothShapes, ClockCountFarFromEveryCrystalIsStillUnsupported) {
    stcsim::Options o = shapedOptionsFor("STC89C52RC", 14745600); // 14.7456 MHz: none within 3 %
    o.statusLength = 0x3B;
    startSimulator(o);
    writeFile(hexText(patternImage(40)));
    download();
    EXPECT_EQ(memoLines().last(), "未支持的 Oscillator ！");
    EXPECT_EQ(dialogs_.messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, StcDownloadBothShapes, ::testing::Bool(), shapeName);

TEST_F(StcDownload, RejectedBlockStopsTheDownload) {
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.fault = stcsim::Fault::RejectBlock;
    o.faultStep = stcsim::Step::Block;
    o.faultBlock = 1;
    startSimulator(o);
    writeFile(hexText(patternImage(400)));
    download();
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(memoLines().last(), "上载数据失败：芯片未确认地址 0080 的数据块 ！");
    EXPECT_EQ(sim_->blocksWritten(), 1);
    EXPECT_FALSE(sim_->finished());
    expectWindowRestored();
}

TEST_F(StcDownload, NegativeEraseOrOptionAnswerStopsTheDownload) {
    struct C {
        stcsim::Step step;
        const char* text;
    };
    for (const C c :
         {C{stcsim::Step::Erase, "擦除芯片失败 ！"}, C{stcsim::Step::Option, "设置选项失败 ！"}}) {
        SCOPED_TRACE(c.text);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        stcsim::Options o = optionsFor("STC89C52RC", 11059200);
        o.fault = stcsim::Fault::Negative;
        o.faultStep = c.step;
        startSimulator(o);
        writeFile(hexText(patternImage(40)));
        download();
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(memoLines().last(), c.text);
        EXPECT_FALSE(sim_->finished());
        expectWindowRestored();
    }
}

TEST_F(StcDownload, AnAnswerWithA16InsideIsReadToItsLength) {
    // Block 0's data bytes sum to 0x16, so its answer 46 B9 68 00 07 80 16 .. 16 has a 0x16
    // inside; the chip sends it in two pieces, the first ending on that byte. A frame sent
    // before the chip has finished talking is lost.
    stcsim::Options o = optionsFor("STC89C52RC", 11059200);
    o.splitAfter = 7;
    startSimulator(o);
    QByteArray image = patternImage(200);
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += std::uint8_t(image[i]);
    image[127] = char((0x16 - sum) & 0xFF);
    ASSERT_NE(image[127], 0);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_EQ(sim_->flash().left(image.size()), image);
}

TEST_F(StcDownload, ImageOneByteTooLargeStopsBeforeErasing) {
    struct C {
        const char* chip;
        int flash;
    };
    for (const C c : {C{"STC89C51RC", 4096}, C{"STC89C52RC", 8192}, C{"STC89C55RD+", 20480},
                      C{"STC89C516RD+", 64512}}) {
        SCOPED_TRACE(c.chip);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        dialogs_.messages.clear();
        startSimulator(optionsFor(c.chip, 11059200));
        // The device list names the chip on the board: its size is known before the port
        // opens, and the chip is not woken for an image it cannot hold.
        main().MCUType->setCurrentIndex(main().MCUType->findText(QString::fromUtf8(c.chip)));
        main().MCUTypeChange();
        writeFile(hexText(patternImage(c.flash + 1)));
        download();
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(memoLines().last(),
                  QStringLiteral("程序太大 (%1 Byte)，超出 %2 的 Flash 容量 (%3 Byte) ！")
                      .arg(c.flash + 1)
                      .arg(c.chip)
                      .arg(c.flash));
        EXPECT_FALSE(sim_->erased());
        expectWindowRestored();
    }
    // Exactly the flash size still fits.
    sim_->stop();
    main().Memo1->clear();
    startSimulator(optionsFor("STC89C51RC", 11059200));
    const QByteArray image = patternImage(4096);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_EQ(sim_->flash(), image);
}

// The window's STC89 items take whichever STC89 answers, as they always have: a different
// model is named in the log and programmed when the image fits it, and refused before the
// erase when it does not.
TEST_F(StcDownload, AnotherStc89AnsweringIsLoggedAndProgrammedWhenTheImageFits) {
    struct C {
        const char* chosen;
        const char* playing;
        int imageBytes;
        bool programs;
    };
    for (const C c : {C{"STC89C52RC", "STC89C51RC", 2000, true},
                      C{"STC89C516RD+", "STC89C51RC", 6000, false}}) {
        SCOPED_TRACE(c.chosen);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        dialogs_.messages.clear();
        startSimulator(optionsFor(c.playing, 11059200));
        main().MCUType->setCurrentIndex(main().MCUType->findText(QString::fromUtf8(c.chosen)));
        main().MCUTypeChange();
        const QByteArray image = patternImage(c.imageBytes);
        writeFile(hexText(image));
        download();
        EXPECT_TRUE(memoLines().contains(
            QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2").arg(c.chosen, c.playing)))
            << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(succeeded(), c.programs) << main().Memo1->toPlainText().toStdString();
        if (c.programs) {
            EXPECT_EQ(sim_->flash().left(image.size()), image);
        } else {
            EXPECT_FALSE(sim_->erased());
        }
        expectWindowRestored();
    }
}

} // namespace
