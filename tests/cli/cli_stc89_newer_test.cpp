// mcu-flash end to end against the simulated newer STC89 boot loader (7.2.5C) on a
// pseudo-terminal, every byte held for its wire time: the flash must equal the image under
// either device name, at each crystal and clock mode; a named rate the crystal cannot make
// is refused before the chip is touched.

#include "program_run.h"
#include "stc_newer_recorded_frames.h"
#include "stc_sim_chip.h"
#include "stc_test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

using stc_e2e::hexText;
using stc_e2e::newerLoaderOptions;
using stc_e2e::patternImage;

// Every answer held for its wire time.
stcsim::Options paced(stcsim::Options options) {
    // The options are taken by value and the copy is returned, so a base built by
    // newerLoaderOptions can be paced without changing it.
    options.wireTime = true;
    return options;
}

// Each case pairs a device spelling, crystal and clock mode with the clock line the tool must log
// and the rate the chip must answer after the 1200-baud handshake. With 12 MHz in 6T mode the tool
// lands on 38400; the other three cases reach 115200.
TEST(CliStc89Newer, ProgramsEveryCrystalAndClockModeUnderEitherName) {
    struct C {
        const char* device;
        double hz;
        bool sixT;
        const char* line;
        std::uint32_t transferBaud;
    };
    const C cases[] = {
        {"STC89C52RC", 11059200, false, "STC89C52/时钟频率: 11.059M", 115200},
        {"STC89C52", 12000000, true, "STC89C52/时钟频率: 11.995M", 38400},
        {"stc89c52", 22118400, true, "STC89C52/时钟频率: 22.118M", 115200},
        {"STC89C52RC", 33000000, false, "STC89C52/时钟频率: 32.990M", 115200},
    };
    int run = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.line);
        SimChip chip(paced(newerLoaderOptions(c.hz)));
        HexFile firmware(patternImage(900 + run * 37, run + 2));
        QStringList arguments{"--device", c.device, "--port", chip.port(), firmware.path};
        // --6t is only added for the 6T cases, so the 12T cases also check the default.
        if (c.sixT) arguments.prepend("--6t");
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("连机成功! 固件版本:7.2.5C")))
            << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(c.line)) << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(chip.port() + ": programmed in")) << ran.out.toStdString();
        ASSERT_TRUE(chip.finished());
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        // The single option byte is 0xFC in 6T mode and 0xFD in 12T mode.
        EXPECT_EQ(chip.sim->optionBytes(), QByteArray(1, char(c.sixT ? 0xFC : 0xFD)));
        // Exactly two rates were answered, 1200 and then the transfer rate. Any extra attempt or
        // fallback would fail here.
        EXPECT_EQ(chip.sim->baudsAnswered(), (std::vector<std::uint32_t>{1200, c.transferBaud}));
        EXPECT_EQ(chip.sim->framesRejected(), 0);
        ++run;
    }
}

TEST(CliStc89Newer, RecordedStatusFrameAndANamedRate) {
    // The recorded frame's count at 1200 baud tells 5.515 MHz: 57600 named is made within
    // 0.3 %.
    stcsim::Options recorded = newerLoaderOptions(0);
    // With crystal 0 the recorded frame alone determines the clock the tool works out.
    recorded.statusFrameBytes = stc_recorded::stc89c52NewerStatusFrame();
    SimChip chip(paced(recorded));
    HexFile firmware(patternImage(400, 9));
    const ProgramRun ran = runMcuFlash(
        {"--device", "STC89C52", "--port", chip.port(), "--baud", "57600", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("STC89C52/时钟频率: 5.515M")))
        << ran.out.toStdString();
    ASSERT_TRUE(chip.finished());
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    // The named 57600 is used as given, with no other rate tried.
    EXPECT_EQ(chip.sim->baudsAnswered(), (std::vector<std::uint32_t>{1200, 57600}));
}

TEST(CliStc89Newer, ANamedRateTheCrystalCannotMakeIsRefused) {
    // 12 MHz at 115200: the chip would run at 124950 baud, 8.5 % off.
    SimChip chip(paced(newerLoaderOptions(12000000)));
    HexFile firmware(patternImage(300));
    const ProgramRun ran = runMcuFlash(
        {"--device", "STC89C52RC", "--port", chip.port(), "--baud", "115200", firmware.path});
    // Exit 1, because the refusal comes after the chip answered at 1200.
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral(
        "该晶振的传输波特率 115200 误差过大（芯片实际为 124950，误差 8.5%，超过 5%）！")))
        << ran.out.toStdString();
    EXPECT_FALSE(chip.sim->erased());
    // No rate was answered at all, so the tool stopped before sending the rate frame, and the
    // flash was never erased.
    EXPECT_TRUE(chip.sim->baudsAnswered().empty());
}

// The refusal is a command-line error, exit 2. A statusFramesSent of 0 shows the chip was never
// contacted.
TEST(CliStc89Newer, VerifyIsRefusedUnderEitherNameBeforeThePortOpens) {
    // Neither boot loader can read its flash back.
    for (const char* device : {"STC89C52", "STC89C52RC"}) {
        SCOPED_TRACE(device);
        SimChip chip(paced(newerLoaderOptions(11059200)));
        HexFile firmware(patternImage(300));
        const ProgramRun ran =
            runMcuFlash({"--device", device, "--port", chip.port(), "--verify", firmware.path});
        EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.err.contains("cannot read its flash back")) << ran.err.toStdString();
        EXPECT_EQ(chip.sim->statusFramesSent(), 0);
    }
}

TEST(CliStc89Newer, SilenceAfterTheRateFrame) {
    stcsim::Options silent = newerLoaderOptions(11059200);
    silent.fault = stcsim::Fault::Silent;
    // The chip stops answering after the rate frame. The tool must report that step's timeout with
    // exit 1 before any erase.
    silent.faultStep = stcsim::Step::Rate;
    SimChip chip(paced(silent));
    HexFile firmware(patternImage(300));
    const ProgramRun ran =
        runMcuFlash({"--device", "STC89C52", "--port", chip.port(), firmware.path});
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("调整波特率超时 ！"))) << ran.out.toStdString();
    EXPECT_FALSE(chip.sim->erased());
}

} // namespace
