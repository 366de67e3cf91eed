// The LPC2000 download engine against the simulated boot loader over a pseudo-terminal,
// through the real serial line, with a recording stand-in for the main window: the texts it
// logs, answers split at line ends, files without code or with malformed records, and an
// unusable wait factor.

#include "lpc_harness.h"
#include "lpc_sim.h"
#include "settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

using lpctest::LogicRunner;

namespace {

const QString kDone = QString::fromUtf8("写入完成");

class LpcDownloadTest : public ::testing::Test {
protected:
    void startSim(lpcsim::Options options) {
        sim = std::make_unique<lpcsim::Simulator>(std::move(options));
        ASSERT_TRUE(sim->start());
        platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
    }
    // Flash holds the padded image from address 0.
    void expectFlashHolds(const std::vector<std::uint8_t>& image) {
        const auto want = lpctest::padded(image);
        const auto flash = sim->flash();
        ASSERT_GE(flash.size(), want.size());
        const bool same = std::equal(want.begin(), want.end(), flash.begin());
        EXPECT_TRUE(same) << "flash differs from the image of " << image.size() << " bytes";
    }
    QTemporaryDir dir;
    std::unique_ptr<lpcsim::Simulator> sim;
    LogicRunner run;
};

TEST_F(LpcDownloadTest, AnswerLinesWithPausesBetweenStillFinish) {
    // The three-line answer to "K" arrives in two polls; its last line must not spoil the
    // answer to the next command.
    lpcsim::Options o;
    o.linePauseMs = 30;
    startSim(o);
    const auto image = lpctest::makeImage(200, 5);
    run.fileName = lpctest::writeFile(dir, "k.hex", lpctest::toHex(image));
    run.start();
    ASSERT_TRUE(run.waitDone(30000));
    EXPECT_EQ(run.memo.back(), kDone) << run.memo.join('|').toStdString();
    expectFlashHolds(image);
}

TEST_F(LpcDownloadTest, AnswerLinesFiftyMsApartAreJudgedWhole) {
    // "Synchronized" CR LF, then "OK" CR LF 50 ms later (and so for every answer of more
    // than one line): a first line judged on its own would stall the handshake.
    lpcsim::Options o;
    o.linePauseMs = 50;
    startSim(o);
    const auto image = lpctest::makeImage(200, 6);
    run.fileName = lpctest::writeFile(dir, "pause.hex", lpctest::toHex(image));
    run.start();
    ASSERT_TRUE(run.waitDone(30000));
    EXPECT_EQ(run.memo.back(), kDone) << run.memo.join('|').toStdString();
    expectFlashHolds(image);
}

TEST_F(LpcDownloadTest, AnswersInRandomPiecesAtTheLineRateStillFinish) {
    for (unsigned seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        lpcsim::Options o;
        o.split = true;
        o.wireTime = true; // every byte on its own, after its wire time
        o.seed = seed;
        startSim(o);
        const auto image = lpctest::makeImage(3000, seed);
        run.fileName = lpctest::writeFile(dir, "pieces.hex", lpctest::toHex(image));
        run.start();
        ASSERT_TRUE(run.waitDone(60000));
        EXPECT_EQ(run.memo.back(), kDone) << run.memo.join('|').toStdString();
        expectFlashHolds(image);
        sim->stop();
    }
}

TEST_F(LpcDownloadTest, EmptyAndMalformedFilesEndWithAMessage) {
    struct Case {
        QByteArray file;
        QString message;
    };
    const Case cases[] = {
        {"; no records\r\n:00000001FF\r\n", QString::fromUtf8("文件中没有可下载的代码")},
        {":0400000001020304F2\r\n:04000400GG020304F2\r\n",
         QString::fromUtf8("HEX文件格式错误，第2行：非法字符")},
    };
    for (const Case& c : cases) {
        startSim({});
        run.fileName = lpctest::writeFile(dir, "f.hex", c.file);
        run.memo.clear();
        run.start();
        ASSERT_TRUE(run.waitDone(5000)) << c.message.toStdString(); // well before the time-out
        EXPECT_EQ(run.memo.back(), c.message);
        EXPECT_FALSE(run.line.isOpen());
        EXPECT_EQ(sim->erases(), 0);
        sim.reset();
    }
}

TEST_F(LpcDownloadTest, FileDamagedAfterTheCheckIsRefusedWhenLoaded) {
    // The load after the part ID reads the file again and refuses it the same way; the
    // sectors are prepared and erased only after that load.
    startSim({});
    run.fileName = lpctest::writeFile(dir, "cut.hex", lpctest::toHex(lpctest::makeImage(64, 1)));
    run.start();
    ASSERT_FALSE(run.buttonEnabled); // the file was sound when the download started
    lpctest::writeFile(dir, "cut.hex", ":0400000001020304F2\n:04000400050607");
    ASSERT_TRUE(run.waitDone(5000));
    EXPECT_EQ(run.memo.back(), QString::fromUtf8("HEX文件格式错误，第2行：记录不完整"));
    EXPECT_EQ(run.shownText(), run.memo.back());
    EXPECT_TRUE(run.buttonEnabled);
    EXPECT_EQ(run.result, core::DownloadResult::FileError);
    EXPECT_FALSE(run.line.isOpen());
    EXPECT_EQ(sim->erases(), 0);
    for (const QByteArray& command : sim->commands())
        EXPECT_FALSE(command.startsWith("P") || command.startsWith("E")) << command.constData();
}

TEST_F(LpcDownloadTest, ResendsDoNotExtendTheEntrysTime) {
    // Each send of the first data group takes about 3 s (21 lines, 144 ms after each);
    // the chip refuses every one. The entry's 8 s run from its first send, so the time-out
    // ends the download long before a 20th refusal could.
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Nack;
    o.faultAt = 10;
    o.faultCount = -1;
    startSim(o);
    run.fileName = lpctest::writeFile(dir, "r.hex", lpctest::toHex(lpctest::makeImage(1000, 2)));
    run.waitFactor = "48";
    run.start();
    ASSERT_TRUE(run.waitDone(40000));
    EXPECT_EQ(run.memo.back(), QString::fromUtf8("LPC通信超时!"));
    int checksums = 0;
    for (const QByteArray& c : sim->commands())
        checksums += c.startsWith('#') ? 1 : 0;
    EXPECT_GE(checksums, 2);
    EXPECT_LT(checksums, 10); // nowhere near the 20 that would abort
}

TEST_F(LpcDownloadTest, NonNumericWaitFactorStillFinishes) {
    startSim({});
    const auto image = lpctest::makeImage(1000, 9);
    run.fileName = lpctest::writeFile(dir, "g.hex", lpctest::toHex(image));
    run.waitFactor = "x";
    EXPECT_EQ(lpc2000::lineWaitMs(lpc2000::waitFactorFromText(run.waitFactor)), 15);
    run.start();
    ASSERT_TRUE(run.waitDone(30000));
    EXPECT_EQ(run.memo.back(), kDone);
    expectFlashHolds(image);
}

TEST_F(LpcDownloadTest, ProgressStaysWithinRangeAndLogTexts) {
    startSim({});
    const auto image = lpctest::makeImage(4096 * 2, 4);
    run.fileName = lpctest::writeFile(dir, "h.hex", lpctest::toHex(image));
    run.autoDl = true;
    run.start();
    ASSERT_TRUE(run.waitDone(30000));
    ASSERT_FALSE(run.positions.empty());
    for (int p : run.positions) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }
    EXPECT_EQ(run.minimised, 1);
    const QStringList want = {QString::fromUtf8("正在查找。。。"),
                              QString::fromUtf8("已成功连接"),
                              QString::fromUtf8("同步已建立"),
                              QString::fromUtf8("波特率发送成功"),
                              QString::fromUtf8("解锁成功"),
                              "CodeSize: 8 KB",
                              QString::fromUtf8("下载目标代码"),
                              QString::fromUtf8("读器件ID成功:196387"),
                              QString::fromUtf8("读Boot代码版本成功:2.1"),
                              QString::fromUtf8("正在擦除。。。"),
                              QString::fromUtf8("擦除成功"),
                              QString::fromUtf8("开始写入。。。"),
                              kDone};
    EXPECT_EQ(run.memo, want);
    EXPECT_TRUE(run.shown.contains(QString::fromUtf8("正在将RAM内容复制到Flash")));
}

} // namespace
