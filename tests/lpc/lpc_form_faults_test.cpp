// End to end through the main window: a simulated LPC2000 boot loader that asks for a
// group again, keeps refusing, answers in pieces, falls silent or vanishes; missing and
// oversized files, damaged HEX files; the reset pulse; a port that cannot be opened.

#include "lpc_form_rig.h"

#include "lpc_harness.h"
#include "pty.h"
#include "settings_store.h"
#include <QElapsedTimer>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

const QString kDone = QString::fromUtf8("写入完成");
const QString kTimeout = QString::fromUtf8("LPC通信超时!");
const QString kAborted = QString::fromUtf8("下载的过程中出错");

// Answers are numbered by the simulator: 1 "Synchronized", 2 crystal, 3 "U", 4 "A",
// 5 "J", 6 "K", 7 "P", 8 "E", 9 the first "W", 10 the checksum of the first data group.
constexpr int kFirstChecksum = 10;

class LpcFaults : public ::testing::Test {
protected:
    testing_support::PrivateConfigHome home;
    lpctest::FormRig rig;
};

TEST_F(LpcFaults, ResendAnswerSendsTheGroupAgainWhole) {
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Nack;
    o.faultAt = kFirstChecksum;
    rig.startSim(o);
    const auto image = lpctest::makeImage(5000, 7);
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(30000));
    EXPECT_EQ(rig.lastLine(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
    const auto commands = rig.sim->commands();
    ASSERT_GT(commands.size(), 11u);
    EXPECT_TRUE(commands[8].startsWith("W "));
    EXPECT_TRUE(commands[9].startsWith("#")); // checksum line, refused once
    EXPECT_EQ(commands[9], commands[10]);     // the same group came again
    EXPECT_NE(commands[10], commands[11]);
}

TEST_F(LpcFaults, NineteenWrongRepliesAreSurvivedTheTwentiethAborts) {
    for (int wrong : {19, 20}) {
        lpcsim::Options o;
        o.fault = lpcsim::Fault::Nack;
        o.faultAt = kFirstChecksum;
        o.faultCount = wrong;
        rig.startSim(o);
        const auto image = lpctest::makeImage(300, 3);
        rig.setFile(lpctest::toHex(image));
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(30000));
        EXPECT_EQ(rig.lastLine(), wrong == 20 ? kAborted : kDone) << wrong;
        EXPECT_EQ(rig.flashHolds(image), wrong == 19) << wrong;
        EXPECT_FALSE(rig.portOpen());
    }
}

TEST_F(LpcFaults, WrongCommandRepliesAreResentToo) {
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Nack;
    o.faultAt = 9; // the first "W" gets an error code three times
    o.faultCount = 3;
    o.errorCode = 11;
    rig.startSim(o);
    const auto image = lpctest::makeImage(700, 8);
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(30000));
    EXPECT_EQ(rig.lastLine(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
}

TEST_F(LpcFaults, AnswersSplitIntoRandomPiecesStillFinish) {
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        lpcsim::Options o;
        o.split = true;
        o.seed = seed;
        rig.startSim(o);
        const auto image = lpctest::makeImage(4097 + seed * 100, seed);
        rig.setFile(lpctest::toHex(image));
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(30000));
        EXPECT_EQ(rig.lastLine(), kDone) << "seed " << seed;
        EXPECT_TRUE(rig.flashHolds(image)) << "seed " << seed;
    }
}

TEST_F(LpcFaults, WrongAnswersToTheQuestionMarkAreRetried) {
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Garbage;
    o.faultAt = 0;
    o.faultCount = 5; // five garbled answers to "?" before the chip syncs
    rig.startSim(o);
    const auto image = lpctest::makeImage(500, 2);
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(20000));
    EXPECT_EQ(rig.lastLine(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
}

TEST_F(LpcFaults, SilenceTimesOut) {
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Silence;
    o.faultAt = 0;
    o.faultCount = -1;
    rig.startSim(o);
    rig.setFile(lpctest::toHex(lpctest::makeImage(100, 1)));
    rig.pressDownload();
    EXPECT_FALSE(rig.forms->MainForm->BitBtn1->isEnabled());
    ASSERT_TRUE(rig.waitDone(15000));
    // The time-out, then what came back (nothing) and what to check.
    const QStringList memo = rig.memo();
    ASSERT_GE(memo.size(), 2);
    EXPECT_EQ(memo[memo.size() - 2], kTimeout);
    EXPECT_TRUE(memo.last().startsWith(QStringLiteral("诊断：芯片没有任何应答")))
        << memo.last().toStdString();
    EXPECT_TRUE(memo.last().contains(QStringLiteral("P0.14")));
    EXPECT_EQ(rig.status(), kTimeout);
    EXPECT_FALSE(rig.portOpen());
}

TEST_F(LpcFaults, SilenceInTheWritePhaseTimesOut) {
    lpcsim::Options o;
    o.fault = lpcsim::Fault::Silence;
    o.faultAt = 12;
    o.faultCount = -1;
    rig.startSim(o);
    rig.setFile(lpctest::toHex(lpctest::makeImage(6000, 1)));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(15000));
    EXPECT_EQ(rig.lastLine(), kTimeout);
    EXPECT_FALSE(rig.portOpen());
}

// A pulled adapter at any step: the download ends at once, the vanished device is let go
// (held open, it keeps its name and the replugged adapter comes back under another), no box
// holds the window, the next press programs a new board, and the window closes promptly.
TEST_F(LpcFaults, DeviceGoneMidDownloadIsLetGoAndTheNextDownloadWorks) {
    // Answers: 1 sync, 8 the erase, 14 a data group's checksum.
    for (const int answer : {1, 8, 14}) {
        SCOPED_TRACE(answer);
        lpcsim::Options o;
        o.fault = lpcsim::Fault::HangUp;
        o.faultAt = answer;
        rig.startSim(o);
        const QString pulled = rig.sim->slavePath();
        rig.setFile(lpctest::toHex(lpctest::makeImage(9000, 1)));
        QElapsedTimer clock;
        clock.start();
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(20000));
        EXPECT_TRUE(rig.sim->hungUp());
        // The pulled adapter ends the download at once, not at the reply time-out.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(rig.lastLine().startsWith(QStringLiteral("串口已断开：")))
            << rig.lastLine().toStdString();
        EXPECT_FALSE(rig.portOpen());
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return !testing_support::processHoldsDevice(pulled); }, 5000));
        EXPECT_EQ(rig.dialogs.texts(), QStringList());

        rig.startSim({}); // a new device
        const auto image = lpctest::makeImage(2000, 2);
        rig.setFile(lpctest::toHex(image));
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(20000));
        EXPECT_EQ(rig.lastLine(), kDone);
        EXPECT_TRUE(rig.flashHolds(image));
    }
    QElapsedTimer clock;
    clock.start();
    rig.forms->MainForm->close();
    rig.forms.reset();
    // Generous for loaded and sanitizer builds; the benchmark tells the figure.
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST_F(LpcFaults, MissingFileIsReportedWithThePortLeftOpen) {
    rig.startSim({});
    rig.forms->MainForm->Edit2->setText(rig.dir.filePath("none.hex"));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(10000));
    EXPECT_EQ(rig.lastLine(), QString::fromUtf8("文件不存在"));
    EXPECT_EQ(rig.status(), QString::fromUtf8("文件不存在"));
    EXPECT_TRUE(rig.portOpen());
    EXPECT_EQ(rig.sim->erases(), 0);
}

TEST_F(LpcFaults, TooLargeForTheDownloadIsRefusedBeforeThePortOpens) {
    rig.startSim({});
    rig.setFile(lpctest::toHex(lpctest::makeImage(512001, 1)));
    rig.pressDownload(5); // LPC2138, the largest part
    ASSERT_TRUE(rig.waitDone(20000));
    EXPECT_TRUE(rig.memo().contains(
        QString::fromUtf8("文件太大，不能用于500K Flash的LPC ARM（数据地址 0x0007D000 超出）")))
        << rig.memo().join('\n').toStdString();
    EXPECT_TRUE(rig.sim->commands().empty());
    EXPECT_FALSE(rig.portOpen());
}

TEST_F(LpcFaults, DamagedHexIsRefusedBeforeThePortOpens) {
    rig.startSim({});
    const auto image = lpctest::makeImage(3000, 2);
    const auto before = rig.sim->flash();
    // One changed data digit in the fourth line (a flipped bit): its checksum is wrong.
    QList<QByteArray> lines = lpctest::toHex(image).split('\n');
    lines[3][12] = lines[3][12] == '0' ? '1' : '0';
    rig.setFile(lines.join('\n'));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(2000));
    const QString refusal = QString::fromUtf8("HEX文件格式错误，第4行：校验和错误");
    EXPECT_EQ(rig.memo(), QStringList{refusal});
    EXPECT_EQ(rig.status(), refusal);
    EXPECT_FALSE(rig.portOpen());
    EXPECT_EQ(rig.sim->erases(), 0);
    EXPECT_EQ(rig.sim->flash(), before);
    // The window is ready for the next try.
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(60000));
    EXPECT_EQ(rig.lastLine(), kDone);
    EXPECT_TRUE(rig.flashHolds(image));
}

TEST_F(LpcFaults, AutomaticResetPulsesRtsThenDtr) {
    testing_support::LineRecorder lines;
    rig.startSim({});
    rig.forms->MainForm->CheckBox2->setChecked(true);
    rig.setFile(lpctest::toHex(lpctest::makeImage(64, 1)));
    rig.pressDownload();
    ASSERT_TRUE(rig.waitDone(20000));
    EXPECT_EQ(rig.lastLine(), kDone);
    std::vector<std::pair<platform::ModemLine, bool>> raised;
    for (const auto& e : lines.modemEvents())
        raised.emplace_back(e.line, e.raised);
    // After the port's own configuration: RTS up, DTR up, DTR down.
    const std::vector<std::pair<platform::ModemLine, bool>> pulse = {
        {platform::ModemLine::Rts, true},
        {platform::ModemLine::Dtr, true},
        {platform::ModemLine::Dtr, false}};
    EXPECT_NE(std::search(raised.begin(), raised.end(), pulse.begin(), pulse.end()), raised.end());
}

TEST_F(LpcFaults, AssistantTrafficAfterADownloadIsNotAnswered) {
    for (int wrong : {0, 20}) { // after a finished and after an aborted download
        lpcsim::Options o;
        o.fault = wrong ? lpcsim::Fault::Nack : lpcsim::Fault::None;
        o.faultAt = kFirstChecksum;
        o.faultCount = wrong;
        rig.startSim(o);
        rig.setFile(lpctest::toHex(lpctest::makeImage(64, 1)));
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(20000));
        // The same port, now used by the serial assistant, receives a line of text.
        platform::PtyPair cable;
        platform::SettingsStore::setPortMapping("COM1", cable.slavePath());
        ASSERT_TRUE(rig.forms->MainForm->ComPort_Open());
        testing_support::pumpFor(50);
        cable.send("hello from the board\r\n");
        testing_support::pumpFor(400);
        EXPECT_EQ(cable.receive(-1, 200), QByteArray()) << wrong;
        rig.forms->MainForm->ComPort_Close();
    }
}

TEST_F(LpcFaults, PortThatCannotBeOpenedStartsNothing) {
    platform::SettingsStore::setPortMapping("COM1", rig.dir.filePath("no-such-device"));
    rig.setFile(lpctest::toHex(lpctest::makeImage(64, 1)));
    rig.pressDownload();
    ASSERT_EQ(rig.dialogs.messages.size(), 1u);
    EXPECT_TRUE(rig.forms->MainForm->BitBtn1->isEnabled());
    testing_support::pumpFor(500);
    EXPECT_EQ(rig.memo(), QStringList{QString()});
}

} // namespace
