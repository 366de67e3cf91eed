// The window's STC89 download against the simulated newer boot loader (7.2.5C), every byte
// held for its wire time: each crystal and clock mode programs the image, the recorded
// status frame is taken as sent, and bad answers end the download with their step's text.
#include "stc_e2e_fixture.h"
#include "stc_newer_recorded_frames.h"

using namespace stc_e2e;

namespace {

QByteArray countedFrom68(const QByteArray& frame) {
    return frame.mid(frame.indexOf(char(0x68)));
}

class StcNewerDownload : public StcDownload {
protected:
    // Runs one download against a fresh simulator.
    void downloadWith(const stcsim::Options& options, const QByteArray& image) {
        if (sim_) sim_->stop();
        main().Memo1->clear();
        dialogs_.messages.clear();
        lines_.clear();
        startSimulator(options);
        writeFile(hexText(image));
        download();
    }
    testing_support::LineRecorder lines_;
};

TEST_F(StcNewerDownload, EveryCrystalAndClockModeProgramsTheImage) {
    struct C {
        double hz;
        bool sixT;
        const char* line;
        std::uint32_t transferBaud;
    };
    const C cases[] = {
        {11059200, false, "STC89C52/时钟频率: 11.059M", 115200},
        {12000000, true, "STC89C52/时钟频率: 11.995M", 38400},
        {22118400, false, "STC89C52/时钟频率: 22.118M", 115200},
        {33000000, true, "STC89C52/时钟频率: 32.990M", 115200},
    };
    int run = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(c.line);
        main().BitBtn7->setText(c.sixT ? "6T" : "12T");
        stcsim::Options o = newerLoaderOptions(c.hz);
        o.wireTime = true;
        const QByteArray image = patternImage(700 + run * 50, run);
        downloadWith(o, image);
        ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
        EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:7.2.5C")));
        EXPECT_TRUE(memoLines().contains(c.line)) << main().Memo1->toPlainText().toStdString();
        EXPECT_TRUE(memoLines().contains(c.sixT ? "设置为双倍速完成 ！" : "设置为单倍速完成 ！"));
        EXPECT_TRUE(testing_support::waitUntil([&] { return sim_->finished(); }, 2000));
        // The image, then the last block's padding: erased flash stays as it is.
        const int padded = int((image.size() + 127) / 128 * 128);
        EXPECT_EQ(sim_->flash().left(image.size()), image);
        EXPECT_EQ(sim_->flash().mid(image.size(), padded - image.size()),
                  QByteArray(padded - image.size(), char(0xFF)));
        EXPECT_EQ(sim_->blocksWritten(), padded / 128);
        EXPECT_EQ(sim_->optionBytes(), QByteArray(1, char(c.sixT ? 0xFC : 0xFD)));
        // The rate frame answered at 1200 baud, the ping at the transfer rate.
        EXPECT_EQ(sim_->baudsAnswered(), (std::vector<std::uint32_t>{1200, c.transferBaud}));
        EXPECT_EQ(sim_->framesRejected(), 0);
        // 8N1 for the seek bytes and the status frame; even parity from then on, at the
        // handshake rate and at the transfer rate.
        const std::vector<platform::LineSettings> configured = lines_.configurations();
        ASSERT_FALSE(configured.empty());
        EXPECT_EQ(configured.front().parity, platform::Parity::None);
        EXPECT_EQ(configured.front().baud, 1200u);
        const auto evenAt = [&](std::uint32_t baud) {
            return std::any_of(configured.begin(), configured.end(), [&](const auto& s) {
                return s.parity == platform::Parity::Even && s.baud == baud && s.dataBits == 8;
            });
        };
        EXPECT_TRUE(evenAt(1200));
        EXPECT_TRUE(evenAt(c.transferBaud));
        EXPECT_TRUE(dialogs_.texts().isEmpty());
        expectWindowRestored();
        ++run;
    }
}

TEST_F(StcNewerDownload, RecordedStatusFrameIsTakenAsSent) {
    // The chip counted 383 at the 1200 baud the program seeks at: 12 x 383 x 1200 Hz, a
    // transfer rate of 57600.
    stcsim::Options o = newerLoaderOptions(0);
    o.statusFrameBytes = stc_recorded::stc89c52NewerStatusFrame();
    o.wireTime = true;
    const QByteArray image = patternImage(500, 7);
    downloadWith(o, image);
    ASSERT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().contains(QStringLiteral("连机成功! 固件版本:7.2.5C")));
    EXPECT_TRUE(memoLines().contains(QStringLiteral("STC89C52/时钟频率: 5.515M")));
    EXPECT_EQ(sim_->flash().left(image.size()), image);
    EXPECT_EQ(sim_->baudsAnswered(), (std::vector<std::uint32_t>{1200, 57600}));

    // The same frame, and a chip silent after the rate frame: the frame the window took
    // is the recorded one byte for byte.
    o.fault = stcsim::Fault::Silent;
    o.faultStep = stcsim::Step::Rate;
    downloadWith(o, image);
    EXPECT_EQ(memoLines().last(), "调整波特率超时 ！");
    EXPECT_EQ(forms_->STCFrm->engine().lastResponse(),
              QString::fromLatin1(
                  countedFrom68(stc_recorded::stc89c52NewerStatusFrame()).toHex().toUpper()));
    EXPECT_FALSE(sim_->erased());
    expectWindowRestored();
}

TEST_F(StcNewerDownload, BadAnswersThroughTheWindow) {
    struct C {
        const char* what;
        stcsim::Fault fault;
        stcsim::Step step;
        const char* last; // the last line of the output
        bool programs;    // or ends before the flash is touched
        int statusFrames; // sent by the chip
    };
    const C cases[] = {
        // Spoilt on the line: the window seeks on and the chip sends it again.
        {"status frame with a wrong checksum", stcsim::Fault::BadChecksum, stcsim::Step::Sync,
         "上载数据成功 ！", true, 2},
        {"erase answered with another command byte", stcsim::Fault::Negative, stcsim::Step::Erase,
         "擦除芯片超时 ！", false, 1},
        {"ping answered with another command byte", stcsim::Fault::Negative, stcsim::Step::Ping,
         "写控制信息超时 ！", false, 1},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        stcsim::Options o = newerLoaderOptions(11059200);
        o.wireTime = true;
        o.fault = c.fault;
        o.faultStep = c.step;
        const QByteArray image = patternImage(300, 5);
        downloadWith(o, image);
        EXPECT_EQ(memoLines().last(), c.last) << main().Memo1->toPlainText().toStdString();
        EXPECT_EQ(memoLines().count(QStringLiteral("连机成功! 固件版本:7.2.5C")), 1);
        EXPECT_EQ(sim_->statusFramesSent(), c.statusFrames);
        if (c.programs) {
            EXPECT_TRUE(testing_support::waitUntil([&] { return sim_->finished(); }, 2000));
            EXPECT_EQ(sim_->flash().left(image.size()), image);
        } else {
            EXPECT_FALSE(sim_->erased());
            EXPECT_EQ(sim_->blocksWritten(), 0);
        }
        expectWindowRestored();
    }
}

} // namespace
