// mcu-flash end to end against compatible chips of other makers that answer an ST product ID
// (PY32F0xx, GD32F10x/F30x) and against the ST parts with the same IDs, each over an older
// program, at the pace of the wire, with verify: the chip is told apart by what its loader
// reads, named, and erased by its own pages or as a whole. An erase by pages of the wrong
// size leaves old bytes where the file goes, which the simulator refuses to write over.

#include "program_run.h"
#include "random_firmware.h"
#include "stm32_clones.h"
#include "stm32_parts.h"
#include "stm32_sim_board.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

stm32sim::Options playing(std::uint16_t productId, bool clone, std::uint32_t flashKb = 0) {
    stm32sim::Options options;
    options.productId = productId;
    options.playsClone = clone;
    options.flashKb = flashKb;
    options.holdWireTime = true;
    options.initialFill = 0x5A; // an older program: unerased flash takes no writes
    return options;
}

const std::vector<std::uint8_t> kMassErase{0xFF, 0xFF, 0x00}; // Extended Erase of all
const std::vector<std::uint8_t> kGlobalErase{0xFF, 0x00};     // Erase of all

TEST(CliStm32Clones, EachChipIsToldApartNamedAndErasedByItsOwnLayout) {
    const struct {
        std::uint16_t productId;
        bool clone;
        std::uint32_t flashKb; // the chip's flash (0: its row's largest)
        const char* device;
        std::size_t imageBytes;
        const char* partName; // as --json reports it
        bool whole;           // the whole flash erased
    } cases[] = {
        // 0x440: the PY32 answers the read of its option bytes, the ST F030 refuses it.
        {0x440, true, 32, "stm32", 6000, "PY32F0xx, 32 KB", true},
        {0x440, true, 32, "py32f0xx", 6000, "PY32F0xx, 32 KB", true},
        {0x440, false, 0, "stm32", 6000, "STM32F030x8/F05xxx", false},
        // 0x410/0x414/0x430: the GD32 keeps its SRAM size above the flash size.
        {0x410, true, 64, "gd32f103", 6000, "GD32F10x/F1x0, 64 KB", false},
        {0x410, false, 0, "stm32", 6000, "STM32F10x 中容量", false},
        {0x414, true, 256, "gd32f303", 6000, "GD32F30x 大容量, 256 KB", false},
        {0x430, true, 1024, "stm32", 6000, "GD32F30x 超大容量, 1024 KB", false},
        // Past 512 KB the GD32's 4 KB pages are numbered in a way no source gives.
        {0x430, true, 1024, "gd32f303", 540 * 1024, "GD32F30x 超大容量, 1024 KB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.partName) + " --device " + c.device + " " +
                     std::to_string(c.imageBytes));
        SimBoard board(playing(c.productId, c.clone, c.flashKb));
        const Firmware firmware(c.imageBytes, c.productId);
        const ProgramRun ran =
            runMcuFlash({"--device", c.device, "--port", board.port(), "--verify", "--json",
                         "--baud", "460800", firmware.path},
                        180000);
        ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        const auto [identified, finished, logLines] = boardReport(ran.out);
        EXPECT_EQ(identified["partName"].toString(), QString::fromUtf8(c.partName));
        EXPECT_EQ(finished["partName"].toString(), QString::fromUtf8(c.partName));
        EXPECT_EQ(finished["result"].toString(), "programmed");
        EXPECT_EQ(logLines.filter(QStringLiteral("兼容芯片: ")).size(), c.clone ? 1 : 0)
            << logLines.join('\n').toStdString();
        EXPECT_TRUE(logLines.contains(QStringLiteral("校验通过")));

        const stm32sim::Stats stats = board.sim->stats();
        ASSERT_FALSE(stats.eraseFrames.empty());
        const bool massErased =
            stats.eraseFrames.front() == kMassErase || stats.eraseFrames.front() == kGlobalErase;
        EXPECT_EQ(massErased, c.whole);
        const std::vector<std::uint8_t> flash = board.sim->flash();
        ASSERT_TRUE(std::equal(firmware.bytes.begin(), firmware.bytes.end(), flash.begin()));
        // An erase by pages leaves the older program past them; a whole erase leaves none.
        EXPECT_EQ(flash.back(), c.whole ? 0xFF : 0x5A);
    }
}

// A chip that cannot be told apart (its loader reads flash and RAM only) is erased as a
// whole where the ST part and the clone number their pages differently, and the log says so.
TEST(CliStm32Clones, AChipThatCannotBeToldApartIsErasedWhole) {
    stm32sim::Options options = playing(0x430, false, 1024);
    options.mapsOnlyFlashAndRam = true;
    SimBoard board(options);
    const Firmware firmware(520 * 1024);
    const ProgramRun ran = runMcuFlash(
        {"--device", "stm32", "--port", board.port(), "--baud", "460800", firmware.path}, 180000);
    ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(
        QStringLiteral("无法分辨芯片是 STM32F10x 超大容量 还是兼容芯片 GD32F30x 超大容量")))
        << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("擦除整个 Flash"))) << ran.out.toStdString();
    ASSERT_FALSE(board.sim->stats().eraseFrames.empty());
    EXPECT_EQ(board.sim->stats().eraseFrames.front(), kGlobalErase);
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
}

// A named chip is checked against the one that answers, before anything is erased.
TEST(CliStm32Clones, ANamedChipMustBeTheOneThatAnswers) {
    const struct {
        std::uint16_t productId;
        bool clone;
        const char* device;
        const char* refusal;
    } cases[] = {
        {0x440, false, "py32f0xx",
         "芯片型号不符：选择的是 py32f0xx，芯片回答的是 STM32F030x8/F05xxx (Product ID 0x440)"},
        {0x414, false, "gd32f303",
         "芯片型号不符：选择的是 gd32f303，芯片回答的是 STM32F10x 大容量 (Product ID 0x414)"},
        {0x440, true, "gd32f103",
         "芯片型号不符：选择的是 gd32f103，芯片回答的是 PY32F0xx (Product ID 0x440)"},
    };
    const Firmware firmware(3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        SimBoard board(playing(c.productId, c.clone));
        const ProgramRun ran =
            runMcuFlash({"--device", c.device, "--port", board.port(), firmware.path});
        EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(QString::fromUtf8(c.refusal))) << ran.out.toStdString();
        EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
        const auto flash = board.sim->flash();
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
    }
}

// A read-protected chip refuses the read that would tell a clone apart: it is still named,
// by the ID it answered.
TEST(CliStm32Clones, AReadProtectedChipIsNamedByItsId) {
    stm32sim::Options options = playing(0x414, false);
    options.readProtected = true;
    SimBoard board(options);
    const Firmware firmware(1000);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32", "--port", board.port(), "--json", firmware.path});
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
    int identified = 0;
    for (const QJsonObject& event : jsonEvents(ran.out)) {
        if (event["event"] != "identified") continue;
        ++identified;
        EXPECT_EQ(event["partId"].toString(), "0x0414");
        EXPECT_EQ(event["partName"].toString(), QStringLiteral("STM32F10x 大容量"));
    }
    EXPECT_EQ(identified, 1) << ran.out.toStdString();
    EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
}

// A start address keeps what lies before it: a chip erased only as a whole refuses it.
TEST(CliStm32Clones, AStartAddressIsRefusedOnAChipErasedWhole) {
    SimBoard board(playing(0x440, true, 32));
    const Firmware firmware(1000);
    const ProgramRun ran = runMcuFlash(
        {"--device", "stm32", "--port", board.port(), "--start", "0x08001000", firmware.path});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("起始地址 0x08001000：PY32F0xx 的页布局无法确定，"
                                                "只能擦除整个 Flash")))
        << ran.out.toStdString();
    EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
}

TEST(CliStm32Clones, TheListingNamesThem) {
    const ProgramRun ran = runMcuFlash({"--list-devices"});
    ASSERT_EQ(ran.exitCode, 0);
    for (const devices::Stm32Clone& clone : devices::stm32Clones()) {
        EXPECT_TRUE(ran.out.contains(QString::fromUtf8(clone.part.name))) << clone.part.name;
        EXPECT_TRUE(ran.out.contains(QStringLiteral("--device ") + clone.deviceName));
    }
    int clones = 0;
    for (const QJsonObject& o : jsonEvents(runMcuFlash({"--list-devices", "--json"}).out)) {
        if (!o.contains("stm32Clone")) continue;
        ++clones;
        if (o["stm32Clone"] == "PY32F0xx") {
            EXPECT_EQ(o["productId"].toString(), "0x440");
            EXPECT_EQ(o["pagedBytes"].toInteger(), 0);
            EXPECT_EQ(o["device"].toString(), "py32f0xx");
        }
    }
    EXPECT_EQ(clones, qsizetype(devices::stm32Clones().size()));
}

} // namespace
