// mcu-flash end to end against the simulated STC12 boot loader on a pseudo-terminal, every
// byte held for its wire time: the crystal read from the status frame's counts, the rate
// tested and switched, the image written and checked block by block against the chip's
// sums, the option bytes the chip reported kept. The recorded status frame of a real
// STC12C5A60S2 is sent byte for byte; each refusal leaves the flash untouched.

#include "program_run.h"
#include "stc_modern_recorded_frames.h"
#include "stc_sim_chip.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using stc_e2e::patternImage;

stcsim::Options stc12Options(const char* part, double crystalHz) {
    stcsim::Options o;
    o.modernPart = part;
    o.crystalHz = crystalHz;
    o.wireTime = true;
    return o;
}

// The clock the program logged, in Hz; 0 when it logged none.
double loggedClockHz(const QString& out) {
    const auto match = QRegularExpression(QStringLiteral("时钟频率：([0-9.]+) MHz")).match(out);
    return match.hasMatch() ? match.captured(1).toDouble() * 1e6 : 0;
}

// The option bytes MS0..MS3 the recorded STC12C5A60S2 reported (status bytes 23..25, 27).
const QByteArray kRecordedOptions = QByteArray::fromHex("FF7FF7FF");

TEST(CliStc12, ProgramsWithTheClockItsCountsTell) {
    struct C {
        const char* part;
        double crystalHz;
        const char* device;
        std::uint32_t codeBytes;
    };
    const C cases[] = {
        {"STC12C5A60S2", 11059200, "STC12C5A60S2", 61440},
        {"STC12C5A60S2", 20000000, "stc", 61440}, // found by its magic, at 1200 baud
        {"STC11F08XE", 24000000, "stc", 8192},    // a model of the table without an item
    };
    int run = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.crystalHz));
        SimChip chip(stc12Options(c.part, c.crystalHz));
        HexFile firmware(patternImage(3000 + run * 301, run + 1));
        const ProgramRun ran =
            runMcuFlash({"--device", c.device, "--port", chip.port(), firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("连机成功! 固件版本:6.2I")))
            << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("%1 (STC12, magic").arg(c.part)))
            << ran.out.toStdString();
        EXPECT_NEAR(loggedClockHz(ran.out), c.crystalHz, c.crystalHz * 0.005)
            << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral(", boot loader 6.2I, clock ")))
            << ran.out.toStdString();
        ASSERT_TRUE(chip.finished());
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        // Past the image, the erased page it started is blank, and the rest untouched.
        const qsizetype pageEnd = (firmware.image.size() + 511) / 512 * 512;
        EXPECT_EQ(chip.sim->flash().mid(firmware.image.size(), pageEnd - firmware.image.size()),
                  QByteArray(pageEnd - firmware.image.size(), char(0xFF)));
        EXPECT_NE(chip.sim->flash().mid(pageEnd, 512), QByteArray(512, char(0xFF)));
        EXPECT_EQ(chip.sim->framesRejected(), 0);
        EXPECT_EQ(chip.sim->optionBytes().left(4), kRecordedOptions);
        // The option frame carries the clock the counts told.
        EXPECT_NEAR(chip.sim->storedClockHz(), c.crystalHz, c.crystalHz * 0.005);
        // The rate test and the switch, each answered at the rate the host moved to.
        const auto bauds = chip.sim->baudsAnswered();
        ASSERT_EQ(bauds.size(), 2u);
        EXPECT_EQ(bauds[0], bauds[1]);
        EXPECT_GT(bauds[0], 2400u);
        ++run;
    }
}

TEST(CliStc12, TheRecordedStatusFrameIsIdentifiedAndProgrammed) {
    stcsim::Options o = stc12Options("STC12C5A60S2", 0);
    o.statusFrameBytes = stc_recorded::statusFrame(stc_recorded::kStc12C5A60S2);
    SimChip chip(o);
    HexFile firmware(patternImage(1800, 6));
    const ProgramRun ran =
        runMcuFlash({"--device", "STC12C5A60S2", "--port", chip.port(), "--json", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(chip.sim->lastStatusFrame(), o.statusFrameBytes);
    ASSERT_TRUE(chip.finished());
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    EXPECT_EQ(chip.sim->optionBytes().left(4), kRecordedOptions);
    // The counts were taken at 9600 baud and tell 20 MHz there; heard at the 2400 of this
    // handshake they tell a quarter of it.
    bool reported = false;
    for (const QJsonObject& event : jsonEvents(ran.out)) {
        if (event["event"].toString() != "finished") continue;
        reported = true;
        EXPECT_EQ(event["partName"].toString(), "STC12C5A60S2");
        EXPECT_EQ(event["bootLoaderVersion"].toString(), "6.2I");
        EXPECT_NEAR(event["clockReachedHz"].toDouble(), 20e6 / 4, 20e6 / 4 * 0.01);
    }
    EXPECT_TRUE(reported) << ran.out.toStdString();
}

TEST(CliStc12, AnEepromImageGoesBehindTheCode) {
    SimChip chip(stc12Options("STC12C5A60S2", 11059200));
    HexFile firmware(patternImage(900, 5));
    const QByteArray eeprom = patternImage(1500, 13);
    const ProgramRun ran =
        runMcuFlash({"--device", "STC12C5A60S2", "--port", chip.port(), "--eeprom",
                     firmware.writeBeside("eeprom.bin", eeprom), firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    ASSERT_TRUE(chip.finished());
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    EXPECT_EQ(chip.sim->flash().mid(61440, eeprom.size()), eeprom);
}

TEST(CliStc12, FaultsInMidSessionEndWithTheStepsText) {
    struct C {
        stcsim::Fault fault;
        stcsim::Step step;
        int block;
        QString text;
    };
    const C cases[] = {
        {stcsim::Fault::Silent, stcsim::Step::Baud1, 0, QStringLiteral("调整波特率一超时 ！")},
        {stcsim::Fault::Silent, stcsim::Step::Baud2, 0, QStringLiteral("调整波特率二超时 ！")},
        {stcsim::Fault::RejectBlock, stcsim::Step::Block, 2,
         QStringLiteral("上载数据失败：芯片未确认地址 0100 的数据块 ！")},
        {stcsim::Fault::Silent, stcsim::Step::Option, 0, QStringLiteral("设置选项超时 ！")},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        stcsim::Options o = stc12Options("STC12C5A60S2", 11059200);
        o.fault = c.fault;
        o.faultStep = c.step;
        o.faultBlock = c.block;
        SimChip chip(o);
        HexFile firmware(patternImage(1000));
        const ProgramRun ran =
            runMcuFlash({"--device", "STC12C5A60S2", "--port", chip.port(), firmware.path});
        EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(c.text)) << ran.out.toStdString();
        EXPECT_FALSE(ran.out.contains(QStringLiteral("上载数据成功"))) << ran.out.toStdString();
    }
}

TEST(CliStc12, RefusalsLeaveTheFlashUntouched) {
    struct C {
        const char* what;
        double crystalHz;
        QStringList options; // besides --port and the file
        int imageBytes;
        int exitCode;
        QString text;
    };
    const C cases[] = {
        {"another model than the one chosen",
         11059200,
         {"--device", "STC15W4K56S4", "--clock", "11.0592"},
         800,
         1,
         QStringLiteral("芯片型号不符：选择的是 STC15W4K56S4，芯片回答的是 STC12C5A60S2")},
        {"image larger than the answering chip's flash",
         11059200,
         {"--device", "stc"},
         61441,
         2,
         QStringLiteral("程序太大 (61441 Byte)，超出 STC12C5A60S2 的 Flash 容量 (61440 Byte) ！")},
        {"a named rate the crystal cannot make within 3 %",
         12000000,
         {"--device", "STC12C5A60S2", "--baud", "115200"},
         800,
         1,
         QStringLiteral("传输波特率 115200 误差过大")},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        SimChip chip(stc12Options("STC12C5A60S2", c.crystalHz));
        HexFile firmware(patternImage(c.imageBytes, 2));
        QStringList arguments = c.options;
        arguments << "--port" << chip.port() << firmware.path;
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE((ran.out + ran.err).contains(c.text))
            << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_GT(chip.sim->statusFramesSent(), 0);
        chip.expectUntouched();
    }
}

} // namespace
