// mcu-flash end to end against the simulated STC89 boot loader on a pseudo-terminal: the
// simulated flash must equal the image, with the status frame as recorded chips send it
// and with the frame start in front.

#include "program_run.h"
#include "stc_sim_chip.h"
#include "stc_test_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

using stc_e2e::hexText;
using stc_e2e::optionsFor;
using stc_e2e::patternImage;

class CliStc89Shapes : public ::testing::TestWithParam<bool> {};

TEST_P(CliStc89Shapes, ProgramsTheChipWithTheImage) {
    stcsim::Options options = optionsFor("STC89C52RC", 11059200);
    options.statusFrameStart = GetParam();
    SimChip chip(options);
    HexFile firmware(patternImage(1000));
    const ProgramRun ran =
        runMcuFlash({"--device", "STC89C52RC", "--port", chip.port(), firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    // The end frame is not answered: the chip may take it a moment after the program ended.
    for (int i = 0; i < 50 && !chip.sim->finished(); ++i)
        QThread::msleep(20);
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    EXPECT_TRUE(ran.out.contains(chip.port() + ": programmed in")) << ran.out.toStdString();
    EXPECT_EQ(chip.sim->optionBytes().toHex().toUpper(), QByteArray("FDFFFDFF")); // 12T
}

std::string shapeName(const ::testing::TestParamInfo<bool>& shape) {
    return shape.param ? "WithFrameStart" : "WithoutFrameStart";
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, CliStc89Shapes, ::testing::Bool(), shapeName);

// The simulator holds every byte for its time on the wire: a status frame of 28 to 59
// bytes takes a quarter to half a second at 1200 baud, many times the seek interval.
TEST(CliStc89, ConnectsAtTheLinePace) {
    struct Shape {
        int statusLength;
        bool frameStart;
    };
    for (const Shape shape : {Shape{0x1C, false}, Shape{0x39, false}, Shape{0x3B, true}}) {
        SCOPED_TRACE(shape.statusLength);
        stcsim::Options options = optionsFor("STC89C52RC", 11059200);
        options.wireTime = true;
        options.statusLength = shape.statusLength;
        options.statusFrameStart = shape.frameStart;
        SimChip chip(options);
        HexFile firmware(patternImage(700));
        const ProgramRun ran =
            runMcuFlash({"--device", "STC89C52RC", "--port", chip.port(), firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        for (int i = 0; i < 50 && !chip.sim->finished(); ++i)
            QThread::msleep(20);
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    }
}

TEST(CliStc89, SixTAndTheCrystalsOwnRate) {
    SimChip chip(optionsFor("STC89C516RD+", 12000000));
    HexFile firmware(patternImage(300));
    const ProgramRun ran =
        runMcuFlash({"--device", "STC89C516RD+", "--port", chip.port(), "--6t", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(chip.sim->optionBytes().toHex().toUpper(), QByteArray("FCFFFAFF"));
    ASSERT_FALSE(chip.sim->baudsAnswered().empty());
    EXPECT_EQ(chip.sim->baudsAnswered()[0], 38400u);
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);

    // A line held below the crystal's rate is not asked to go faster.
    SimChip again(optionsFor("STC89C52RC", 11059200));
    const ProgramRun slow = runMcuFlash(
        {"--device", "STC89C52RC", "--port", again.port(), "--baud", "57600", firmware.path});
    EXPECT_EQ(slow.exitCode, 1) << slow.out.toStdString();
    EXPECT_TRUE(slow.out.contains(QStringLiteral("该晶振的传输波特率为 115200，高于允许的 57600")))
        << slow.out.toStdString();
    EXPECT_FALSE(again.sim->erased());
}

TEST(CliStc89, VerifyIsRefusedBeforeThePortOpensSayingWhy) {
    // The boot loader cannot read back: a --verify that compared nothing must not pass.
    SimChip chip(optionsFor("STC89C52RC", 11059200));
    HexFile firmware(patternImage(500));
    const ProgramRun ran = runMcuFlash(
        {"--device", "STC89C52RC", "--port", chip.port(), "--verify", "--json", firmware.path});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("cannot read its flash back")) << ran.err.toStdString();
    EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
    EXPECT_FALSE(chip.sim->erased());
}

TEST(CliStc89, JsonEventsForCi) {
    SimChip chip(optionsFor("STC89C52RC", 22118400));
    HexFile firmware(patternImage(256));
    const ProgramRun ran =
        runMcuFlash({"--device", "stc89c52rc", "--port", chip.port(), "--json", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    const QList<QJsonObject> events = jsonEvents(ran.out);
    ASSERT_GE(events.size(), 5);
    EXPECT_EQ(events.first()["event"].toString(), "start");
    QStringList kinds, lines;
    std::vector<int> percents;
    for (const QJsonObject& event : events) {
        kinds << event["event"].toString();
        if (event["event"].toString() == "log") lines << event["text"].toString();
        if (event["event"].toString() == "progress") percents.push_back(event["percent"].toInt());
    }
    EXPECT_TRUE(kinds.contains("status"));
    EXPECT_TRUE(lines.contains(QStringLiteral("STC89C52RC/时钟频率: 22.1184M")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(std::find(percents.begin(), percents.end(), 100) != percents.end());
    const QJsonObject finished = events[events.size() - 2];
    EXPECT_EQ(finished["event"].toString(), "finished");
    EXPECT_EQ(finished["result"].toString(), "programmed");
    EXPECT_EQ(finished["message"].toString(), QStringLiteral("上载数据成功 ！"));
    EXPECT_EQ(events.last()["event"].toString(), "summary");
    EXPECT_EQ(events.last()["exitCode"].toInt(), 0);
}

TEST(CliStc89, ExitCodesForChipFileAndPort) {
    // A chip that stops answering in the middle of the upload: exit 1, the step's text.
    stcsim::Options silent = optionsFor("STC89C52RC", 11059200);
    silent.fault = stcsim::Fault::Silent;
    silent.faultStep = stcsim::Step::Block;
    silent.faultBlock = 1;
    SimChip chip(silent);
    HexFile firmware(patternImage(400));
    const ProgramRun quiet =
        runMcuFlash({"--device", "STC89C52RC", "--port", chip.port(), firmware.path});
    EXPECT_EQ(quiet.exitCode, 1) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("上载数据超时 ！"))) << quiet.out.toStdString();

    // An unknown chip model: exit 1, with the chips that are supported.
    stcsim::Options unknown = optionsFor("STC89C52RC", 11059200);
    unknown.modelBytes = QByteArray::fromHex("F00382");
    SimChip other(unknown);
    const ProgramRun refused =
        runMcuFlash({"--device", "STC89C52RC", "--port", other.port(), firmware.path});
    EXPECT_EQ(refused.exitCode, 1) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("未支持的 MCU ！")))
        << refused.out.toStdString();

    // A damaged file: exit 2 before the port is touched.
    HexFile broken(patternImage(100));
    QFile file(broken.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(":0200000001020A\n:00000001FF\n");
    file.close();
    SimChip untouched(optionsFor("STC89C52RC", 11059200));
    const ProgramRun damaged =
        runMcuFlash({"--device", "STC89C52RC", "--port", untouched.port(), broken.path});
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_TRUE(damaged.err.contains(QStringLiteral("HEX文件格式错误，第1行：校验和错误")))
        << damaged.err.toStdString();
    EXPECT_TRUE(damaged.out.isEmpty()) << damaged.out.toStdString();
    EXPECT_FALSE(untouched.sim->erased());

    // No such port: exit 3.
    const ProgramRun noPort =
        runMcuFlash({"--device", "STC89C52RC", "--port", "/dev/no-such-tty", firmware.path});
    EXPECT_EQ(noPort.exitCode, 3) << noPort.out.toStdString();
}

} // namespace

namespace {

// A model named on the command line is a promise: another STC89 answering is refused before
// anything is erased, the newer loader's own name for the chip still counting as its item.
TEST(CliStc89, AnotherModelAnsweringIsRefusedBeforeErasing) {
    struct C {
        const char* chosen;
        const char* playing;
        bool newerLoader;
        int exitCode;
    };
    for (const C c :
         {C{"STC89C51RC", "STC89C52RC", false, 1}, C{"STC89C516RD+", "STC89C52RC", false, 1},
          C{"STC89C52RC", "STC89C52RC", false, 0}, C{"STC89C52RC", "STC89C52", true, 0},
          C{"STC89C51RC", "STC89C52", true, 1}}) {
        SCOPED_TRACE(std::string(c.chosen) + " / " + c.playing);
        stcsim::Options options = optionsFor(c.playing, 11059200);
        options.newerLoader = c.newerLoader;
        SimChip chip(options);
        HexFile firmware(patternImage(300));
        const ProgramRun ran =
            runMcuFlash({"--device", c.chosen, "--port", chip.port(), firmware.path});
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.out.toStdString() << ran.err.toStdString();
        if (c.exitCode == 0) {
            for (int i = 0; i < 50 && !chip.sim->finished(); ++i)
                QThread::msleep(20);
            EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        } else {
            EXPECT_TRUE(ran.out.contains(
                QStringLiteral("芯片型号不符：选择的是 %1").arg(QString::fromLatin1(c.chosen))))
                << ran.out.toStdString();
            EXPECT_FALSE(chip.sim->erased());
            EXPECT_EQ(chip.sim->blocksWritten(), 0);
        }
    }
}

} // namespace
