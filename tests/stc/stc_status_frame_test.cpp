// The chip's status frame as real chips send it: without the frame start (or with it, as
// some boot loaders do), behind noise from the 0x7F stream, and the recorded frame itself.
#include "stc_e2e_fixture.h"
#include "stc_recorded_frames.h"

using namespace stc_e2e;

namespace {

const QString kUnsupportedCrystal =
    QStringLiteral("当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！");

TEST_P(StcDownloadBothShapes, RecordedStatusFrameConnectsAndEndsInUnsupportedCrystal) {
    // About 10 MHz in 6T at 1200 baud: no crystal of the table, with or without noise ahead.
    for (const char* noise : {"", "7F167F"}) {
        SCOPED_TRACE(noise);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        dialogs_.messages.clear();
        stcsim::Options o = shapedOptionsFor("STC89C52RC", 11059200);
        o.statusFrameBytes = (withFrameStart() ? stc_recorded::kFrameStart : QByteArray()) +
                             stc_recorded::stc89c52rcStatusFrame();
        o.beforeStatus = QByteArray::fromHex(noise);
        startSimulator(o);
        writeFile(hexText(patternImage(40)));
        download();
        EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:4.3C")))
            << main().Memo1->toPlainText().toStdString();
        EXPECT_FALSE(memoLines().contains(QStringLiteral("连接超时 ！")));
        EXPECT_EQ(dialogs_.texts(), QStringList{kUnsupportedCrystal});
        EXPECT_EQ(memoLines().last(), "未支持的 Oscillator ！");
        EXPECT_FALSE(sim_->erased());
        expectWindowRestored();
    }
}

TEST_F(StcDownload, ProgramsByteExactWithEitherShape) {
    struct C {
        const char* chip;
        double hz;
        bool frameStart;
        const char* noise;
        const char* line;
    };
    const C cases[] = {
        {"STC89C52RC", 11059200, false, "7F7F16", "STC89C52RC/时钟频率: 11.0592M"},
        {"STC89C516RD+", 24000000, true, "7F16", "STC89C516RD+/时钟频率: 24.000M"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.chip);
        if (sim_) sim_->stop();
        main().Memo1->clear();
        stcsim::Options o = optionsFor(c.chip, c.hz);
        o.statusFrameStart = c.frameStart;
        o.beforeStatus = QByteArray::fromHex(c.noise);
        o.versionLetter = 'C';
        startSimulator(o);
        const QByteArray image = patternImage(700, 11);
        writeFile(hexText(image));
        download();
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:4.3C")));
        EXPECT_TRUE(memoLines().contains(c.line));
        EXPECT_EQ(sim_->flash().left(image.size()), image);
        EXPECT_EQ(sim_->framesRejected(), 0);
    }
}

TEST_P(StcDownloadBothShapes, SixTChipCountsItsCrystalAtDoubleSpeed) {
    // A chip left in 6T by an earlier download counts twice as many cycles; read as 12T
    // its 11.0592 MHz count would pass for 22.1184 MHz and the baud frames would be wrong.
    stcsim::Options o = shapedOptionsFor("STC89C52RC", 11059200);
    o.statusLength = 0x3B;
    o.clockMode = 0xFC;
    startSimulator(o);
    const QByteArray image = patternImage(300);
    writeFile(hexText(image));
    download();
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().contains(QStringLiteral("STC89C52RC/时钟频率: 11.0592M")));
    EXPECT_EQ(sim_->flash().left(image.size()), image);
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, StcDownloadBothShapes, ::testing::Bool(), shapeName);

} // namespace
