// The window's STC download against the simulated STC15 and STC8, every byte held for its
// wire time: choosing a model that trims puts the frequency box in the verify box's place,
// the RC oscillator (5 % fast or slow) is trimmed to the box's frequency, the flash equals
// the image, and the box's value is kept in the settings file.
#include "settings_store.h"
#include "stc_e2e_fixture.h"

#include <QSettings>

#include <cmath>

using namespace stc_e2e;

namespace {

class StcModernWindow : public StcDownload {
protected:
    void choose(const QString& model) {
        const int index = main().MCUType->findText(model);
        ASSERT_GE(index, 11) << "the new models come after the earlier items";
        main().MCUType->setCurrentIndex(index);
        main().MCUTypeChange();
    }
    void downloadWith(const stcsim::Options& options, const QByteArray& image) {
        if (sim_) sim_->stop();
        main().Memo1->clear();
        startSimulator(options);
        writeFile(hexText(image));
        download();
    }
    static stcsim::Options partOptions(const char* part, double rcScale) {
        stcsim::Options o;
        o.modernPart = part;
        o.rcScale = rcScale;
        o.wireTime = true;
        return o;
    }
};

TEST_F(StcModernWindow, EachFamilyIsTrimmedToTheBoxsFrequencyAndProgrammed) {
    struct C {
        const char* part;
        const char* version;
        const char* mhz;
        double rcScale;
    };
    const C cases[] = {
        {"STC15W4K56S4", "7.3.4T", "11.0592", 0.95},
        {"STC8A8K64S4A12", "7.3.9U", "24", 1.05},
    };
    int run = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(c.part);
        choose(c.part);
        EXPECT_TRUE(main().EditIRC->isVisibleTo(&main()));
        EXPECT_FALSE(main().CheckVerify->isVisibleTo(&main()));
        EXPECT_FALSE(main().BitBtn7->isEnabled());
        main().EditIRC->setText(c.mhz);
        const QByteArray image = patternImage(1800 + 200 * run, run);
        downloadWith(partOptions(c.part, c.rcScale), image);
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_TRUE(memoLines().contains(QStringLiteral("请给芯片断电后重新上电")));
        EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:") + c.version));
        EXPECT_TRUE(testing_support::waitUntil([&] { return sim_->finished(); }, 2000));
        EXPECT_EQ(sim_->flash().left(image.size()), image);
        const double asked = QString(c.mhz).toDouble() * 1e6;
        EXPECT_LE(std::fabs(sim_->userClockHz() - asked) / asked, 0.005) << sim_->userClockHz();
        EXPECT_TRUE(dialogs_.texts().isEmpty());
        expectWindowRestored();
        ++run;
    }
    // Back to an STC89 item: the verify box and the clock mode return.
    choose(QStringLiteral("STC8F2K08S2"));
    main().MCUType->setCurrentIndex(8);
    main().MCUTypeChange();
    EXPECT_FALSE(main().EditIRC->isVisibleTo(&main()));
    EXPECT_TRUE(main().CheckVerify->isVisibleTo(&main()));
    EXPECT_TRUE(main().BitBtn7->isEnabled());
}

TEST_F(StcModernWindow, TheStc12RunsOnItsCrystalWithTheVerifyBoxInPlace) {
    choose(QStringLiteral("STC12C5A60S2"));
    // A crystal is not trimmed: no frequency box.
    EXPECT_FALSE(main().EditIRC->isVisibleTo(&main()));
    EXPECT_TRUE(main().CheckVerify->isVisibleTo(&main()));
    stcsim::Options o;
    o.modernPart = QStringLiteral("STC12C5A60S2");
    o.crystalHz = 22118400;
    o.wireTime = true;
    const QByteArray image = patternImage(2300, 7);
    downloadWith(o, image);
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:6.2I")));
    EXPECT_TRUE(memoLines().contains(QStringLiteral("时钟频率：22.118 MHz")) ||
                memoLines().contains(QStringLiteral("时钟频率：22.117 MHz")))
        << main().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(testing_support::waitUntil([&] { return sim_->finished(); }, 2000));
    EXPECT_EQ(sim_->flash().left(image.size()), image);
    EXPECT_TRUE(dialogs_.texts().isEmpty());
    expectWindowRestored();
}

TEST_F(StcModernWindow, AStatusFrameWithAWrongChecksumEndsInTheConnectTimeOutUntouched) {
    choose(QStringLiteral("STC15W4K56S4"));
    main().Edit3->setText("2");
    stcsim::Options o = partOptions("STC15W4K56S4", 1.0);
    o.fault = stcsim::Fault::BadChecksum;
    o.faultStep = stcsim::Step::Sync;
    downloadWith(o, patternImage(500));
    // The time-out, then what came back: a frame of the boot loader, but not a sound one.
    const QStringList lines = memoLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("连接超时 ！请给芯片断电后重新上电"))
        << main().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(lines.last().startsWith(
        QStringLiteral("诊断：引导程序应答了，但不是期望的应答：收到 46 B9 68")))
        << lines.last().toStdString();
    EXPECT_EQ(sim_->statusFramesSent(), 1);
    EXPECT_FALSE(sim_->erased());
    EXPECT_EQ(sim_->blocksWritten(), 0);
    expectWindowRestored();
}

TEST_F(StcModernWindow, TheFrequencyIsKeptInTheSettingsFile) {
    choose(QStringLiteral("STC15L104W"));
    main().EditIRC->setText("22.1184");
    main().close();
    forms_.reset();
    {
        QSettings file(platform::SettingsStore::filePath(), QSettings::IniFormat);
        EXPECT_EQ(file.value("IRCFrequency").toString(), "22.1184");
        EXPECT_EQ(file.value("MCUType").toInt(), 15);
    }
    // The next start shows it again, beside the model.
    forms_ = std::make_unique<ApplicationForms>();
    EXPECT_EQ(main().MCUType->currentText(), QStringLiteral("STC15L104W"));
    EXPECT_EQ(main().EditIRC->text(), QStringLiteral("22.1184"));
    EXPECT_TRUE(main().EditIRC->isVisibleTo(&main()));
}

} // namespace
