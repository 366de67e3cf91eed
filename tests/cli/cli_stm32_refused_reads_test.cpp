// mcu-flash end to end against loaders that refuse to read outside the areas they map, as
// real STM32 loaders do: the flash-size word is then unreadable, and the download goes on
// with the largest flash of the part's row, at the pace of the wire, and the flash equals
// the file.

#include "program_run.h"
#include "random_firmware.h"
#include "stm32_clones.h"
#include "stm32_parts.h"
#include "stm32_sim_board.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

stm32sim::Options playing(std::uint16_t productId, bool flashAndRamOnly) {
    stm32sim::Options options;
    options.productId = productId;
    options.mapsOnlyFlashAndRam = flashAndRamOnly;
    options.holdWireTime = true;
    options.initialFill = 0x5A; // an older program: unerased flash takes no writes
    return options;
}

QString fallbackLine(const devices::Stm32Part& part) {
    return QStringLiteral("未能读出 Flash 容量，按 %1 的最大容量 %2 KB 处理")
        .arg(QString::fromUtf8(part.name))
        .arg(part.maxFlashKb);
}

TEST(CliStm32RefusedReads, ARefusedSizeReadGoesOnWithTheRowsLargestFlash) {
    const struct {
        std::uint16_t productId;
        bool flashAndRamOnly; // false: the part's own map, which leaves the size word out
    } cases[] = {
        {0x423, false}, // STM32F401xB/C: the size word 0x1FFF7A22 lies past system memory
        {0x413, false}, // STM32F40x
        {0x417, false}, // STM32L05x: 0x1FF8007C lies past the option bytes
        {0x416, false}, // STM32L1 category 1
        {0x460, false}, // STM32G07x
        {0x468, false}, // STM32G431
        {0x462, false}, // STM32L45x
        {0x449, false}, // STM32F74x
        {0x410, true},  // STM32F10x medium density, a loader that reads flash and RAM only
        {0x440, true},  // STM32F030x8/F05x, the same
    };
    const Firmware firmware(2349);
    for (const auto& c : cases) {
        const devices::Stm32Part& part = *devices::stm32PartById(c.productId);
        SCOPED_TRACE(part.name);
        SimBoard board(playing(c.productId, c.flashAndRamOnly));
        const ProgramRun ran = runMcuFlash({"--device", "stm32", "--port", board.port(), "--verify",
                                            "--baud", "115200", firmware.path});
        ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(fallbackLine(part))) << ran.out.toStdString();
        EXPECT_FALSE(ran.out.contains(QStringLiteral("存储容量"))) << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("校验通过"))) << ran.out.toStdString();
        // The size read was refused once; nothing else was, but for the read that tells a
        // compatible chip answering the same ID (a PY32 for 0x440), which an ST loader refuses.
        const bool probed =
            devices::stm32CloneAnswering(c.productId, devices::Stm32CloneTell::ProbeAnswered);
        EXPECT_EQ(board.sim->stats().nacks, probed ? 2 : 1);
        EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
    }
}

// The row's largest flash still bounds the file: a larger one is refused before the erase.
TEST(CliStm32RefusedReads, AFileLargerThanTheRowIsRefusedBeforeTheErase) {
    const devices::Stm32Part& part = *devices::stm32PartById(0x423); // 256 KB at most
    SimBoard board(playing(part.productId, false));
    const Firmware firmware(256 * 1024 + 4);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32", "--port", board.port(), firmware.path});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(fallbackLine(part))) << ran.out.toStdString();
    EXPECT_TRUE(
        ran.out.contains(QStringLiteral("文件太大 (262148 Byte)，超出芯片 Flash 容量 (256 KB)")))
        << ran.out.toStdString();
    EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
}

// A size word the loader answers but that no part of the row can have is not believed.
TEST(CliStm32RefusedReads, ASizeWordOutsideTheRowIsNotBelieved) {
    const devices::Stm32Part& part = *devices::stm32PartById(0x410); // 128 KB at most
    stm32sim::Options options = playing(part.productId, false);
    options.sizeWord = 4096;
    SimBoard board(options);
    const Firmware firmware(3000);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32", "--port", board.port(), "--verify", firmware.path});
    ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("存储容量 Flash:4096 KB")))
        << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(fallbackLine(part))) << ran.out.toStdString();
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
}

// A read-protected chip refuses the first read, of the size word: the failure names that
// step, and gives the reason once.
TEST(CliStm32RefusedReads, AReadProtectedChipNamesTheRefusedStepAndSaysWhyOnce) {
    const QString reason = QStringLiteral("芯片已设置读保护");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "plain");
        stm32sim::Options options = playing(0x410, false);
        options.readProtected = true;
        SimBoard board(options);
        const Firmware firmware(1000);
        QStringList arguments{"--device", "stm32", "--port", board.port(), firmware.path};
        if (json) arguments << "--json";
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
        if (json) {
            const QJsonObject finished = boardReport(ran.out).finished;
            EXPECT_EQ(finished["stage"].toString(), QStringLiteral("读取 Flash 容量"))
                << ran.out.toStdString();
            EXPECT_EQ(finished["message"].toString().count(reason), 1) << ran.out.toStdString();
        } else {
            const QStringList ending =
                ran.out.split('\n').filter(QStringLiteral(": failed (chip failed)"));
            ASSERT_EQ(ending.size(), 1) << ran.out.toStdString();
            EXPECT_TRUE(ending[0].contains(QStringLiteral("during \u201c读取 Flash 容量\u201d")))
                << ending[0].toStdString();
            EXPECT_EQ(ending[0].count(reason), 1) << ending[0].toStdString();
        }
        EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
        EXPECT_TRUE(board.sim->stats().writes.empty());
    }
}

} // namespace
