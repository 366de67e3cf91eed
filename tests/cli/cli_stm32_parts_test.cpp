// mcu-flash end to end with "--device stm32" against the simulated boot loader playing every
// part of the STM32 part table, at the pace of the wire: the program identifies the chip,
// erases only the pages or sectors the image covers with the erase command the loader
// lists, writes in the part's units, reads back, and the flash equals the image.

#include "program_run.h"
#include "pty.h"
#include "random_firmware.h"
#include "stm32_parts.h"
#include "stm32_sim_board.h"
#include "stm32_sim_core.h"

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

QString idText(std::uint16_t id) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

stm32sim::Options playing(const devices::Stm32Part& part) {
    stm32sim::Options options;
    options.productId = part.productId;
    options.holdWireTime = true;
    options.initialFill = 0x5A; // an older program: unerased flash takes no writes
    return options;
}

// 2349 bytes: more than one page on every paged part, a part of the first sector on the
// others, and a whole number of no part's write unit.
constexpr std::size_t kImageSize = 2349;

TEST(CliStm32Parts, EveryPartIsIdentifiedProgrammedAndVerified) {
    const Firmware firmware(kImageSize);
    for (const devices::Stm32Part& part : devices::stm32Parts()) {
        const QString name = QString::fromUtf8(part.name);
        SCOPED_TRACE(name.toStdString());
        SimBoard board(playing(part));
        const ProgramRun ran =
            runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(), "--verify", "--json",
                         "--baud", "115200", firmware.path});
        ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();

        // The part that answered, as --json reports it.
        const auto [identified, finished, logLines] = boardReport(ran.out);
        EXPECT_EQ(identified["partId"].toString(), idText(part.productId));
        // The part table's name, as --list-devices gives it.
        EXPECT_EQ(identified["partName"].toString(), name);
        EXPECT_EQ(finished["partId"].toString(), idText(part.productId));
        EXPECT_EQ(finished["result"].toString(), "programmed");
        EXPECT_TRUE(logLines.contains(QStringLiteral("校验通过")));
        if (part.productId != 0x414) {
            EXPECT_TRUE(logLines.contains(QStringLiteral("芯片: %1 (0x%2)，Flash %3 KB")
                                              .arg(name)
                                              .arg(part.productId, 3, 16)
                                              .arg(part.maxFlashKb)))
                << logLines.join('\n').toStdString();
        }
        // A row with a line of its own logs it under the product ID, and is not named again
        // with its flash; the other rows log no such line.
        if (part.idLine) {
            EXPECT_TRUE(logLines.contains(QString::fromUtf8(part.idLine)))
                << logLines.join('\n').toStdString();
            EXPECT_TRUE(logLines.filter(QStringLiteral("芯片: ")).isEmpty())
                << logLines.join('\n').toStdString();
        } else {
            EXPECT_TRUE(logLines.filter(QStringLiteral("家族")).isEmpty())
                << logLines.join('\n').toStdString();
        }

        const stm32sim::Stats stats = board.sim->stats();
        // The erase command the loader lists, never the other one.
        const std::uint8_t other = part.eraseCommand == 0x43 ? 0x44 : 0x43;
        EXPECT_NE(std::find(stats.commands.begin(), stats.commands.end(), part.eraseCommand),
                  stats.commands.end());
        EXPECT_EQ(std::find(stats.commands.begin(), stats.commands.end(), other),
                  stats.commands.end());
        // Only the pages or sectors the image covers; all of them where the row's page
        // numbers are not shared that far.
        const bool whole = kImageSize > devices::stm32PagedBytes(part);
        std::vector<std::uint32_t> covered;
        for (std::uint32_t unit = 0;
             whole ? unit < devices::stm32UnitCount(part, part.maxFlashKb * 1024)
                   : devices::stm32UnitOffset(part, unit) < kImageSize;
             ++unit)
            covered.push_back(unit);
        EXPECT_EQ(stats.erasedUnits, covered);
        // Every write aligned and sized to the part's unit; the last one padded.
        const std::size_t unit = part.writeGranularity;
        const std::size_t padded = (kImageSize + unit - 1) / unit * unit;
        for (const stm32sim::WriteRecord& write : stats.writes) {
            EXPECT_EQ(write.address % unit, 0u) << std::hex << write.address;
            EXPECT_EQ((write.countByte + 1u) % unit, 0u) << std::hex << write.address;
        }
        ASSERT_FALSE(stats.writes.empty());
        EXPECT_EQ(stats.writes.back().address - part.flashBase + stats.writes.back().countByte + 1u,
                  padded);

        // The flash: the image, 0xFF padding, the rest of the last page or sector erased
        // (0x00 on L0/L1), and whatever lies past it untouched.
        const std::vector<std::uint8_t> flash = board.sim->flash();
        ASSERT_TRUE(std::equal(firmware.bytes.begin(), firmware.bytes.end(), flash.begin()));
        for (std::size_t i = kImageSize; i < padded; ++i)
            EXPECT_EQ(flash[i], 0xFF) << i;
        const std::uint32_t erasedEnd = devices::stm32UnitOffset(part, covered.back() + 1);
        EXPECT_EQ(flash[padded], part.erasedValue);
        EXPECT_EQ(flash[erasedEnd - 1], part.erasedValue);
        if (erasedEnd < flash.size()) {
            EXPECT_EQ(flash[erasedEnd], 0x5A);
        }
    }
}

// The dual-bank parts and the parts added later, over an older program, with verify: page by
// page inside what every chip of the row shares, the whole flash past it.
TEST(CliStm32Parts, DualBankPartsEraseOnlyWhatTheirLayoutMakesCertain) {
    const struct {
        std::uint16_t productId;
        std::size_t imageBytes;
        bool whole; // the whole flash erased
    } cases[] = {
        {0x415, 2349, false},      // STM32L47x/L48x, inside bank 1
        {0x415, 129 * 1024, true}, // ... past the 128 KB every chip has in bank 1
        {0x461, 2349, false},      // STM32L496/L4A6
        {0x469, 2349, true},       // STM32G47x/G48x: 2 or 4 KB pages, by DBANK
        {0x467, 2349, false},      // STM32G0B1/G0C1
        {0x436, 2349, false},      // STM32L1 category 4, 256-byte pages in one run
    };
    for (const auto& c : cases) {
        const devices::Stm32Part* part = devices::stm32PartById(c.productId);
        ASSERT_NE(part, nullptr) << std::hex << c.productId;
        SCOPED_TRACE(std::string(part->name) + " " + std::to_string(c.imageBytes));
        const Firmware firmware(c.imageBytes, unsigned(c.productId));
        SimBoard board(playing(*part));
        const ProgramRun ran = runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(),
                                            "--verify", "--baud", "230400", firmware.path},
                                           120000);
        ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("校验通过"))) << ran.out.toStdString();
        const stm32sim::Stats stats = board.sim->stats();
        ASSERT_FALSE(stats.eraseFrames.empty());
        const std::vector<std::uint8_t> massErase{0xFF, 0xFF, 0x00};
        EXPECT_EQ(stats.eraseFrames.front() == massErase, c.whole);
        EXPECT_EQ(ran.out.contains(QStringLiteral("页布局无法确定，擦除整个 Flash")), c.whole)
            << ran.out.toStdString();
        const std::vector<std::uint8_t> flash = board.sim->flash();
        ASSERT_TRUE(std::equal(firmware.bytes.begin(), firmware.bytes.end(), flash.begin()));
        // What lies past the erased pages keeps the older program; a whole erase leaves none.
        EXPECT_EQ(flash.back(), c.whole ? part->erasedValue : 0x5A);
    }
}

// A start address keeps what lies before it, which a whole-flash erase cannot: refused
// before anything is erased.
TEST(CliStm32Parts, AStartAddressIsRefusedWhereOnlyTheWholeFlashCanBeErased) {
    SimBoard board(playing(*devices::stm32PartById(0x469)));
    const Firmware firmware(3000);
    const ProgramRun ran = runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(),
                                        "--start", "0x08004000", firmware.path});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("只能擦除整个 Flash"))) << ran.out.toStdString();
    EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
}

TEST(CliStm32Parts, AFileLargerThanTheIdentifiedPartIsRefusedBeforeTheErase) {
    stm32sim::Options options = playing(*devices::stm32PartById(0x444)); // 32 KB
    SimBoard board(options);
    const Firmware firmware(32 * 1024 + 4);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(), firmware.path});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString();
    EXPECT_TRUE(
        ran.out.contains(QStringLiteral("文件太大 (32772 Byte)，超出芯片 Flash 容量 (32 KB)")))
        << ran.out.toStdString();
    EXPECT_TRUE(board.sim->stats().eraseFrames.empty());
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
}

TEST(CliStm32Parts, AReadProtectedChipIsWipedOnlyWithUnprotect) {
    const Firmware firmware(3000);
    for (const bool unprotect : {false, true}) {
        SCOPED_TRACE(unprotect);
        stm32sim::Options options = playing(*devices::stm32PartById(0x460)); // G0
        options.readProtected = true;
        SimBoard board(options);
        QStringList arguments{"--device", "stm32", "--port", board.pty.slavePath(), "--verify"};
        if (unprotect) arguments << "--unprotect";
        const ProgramRun ran = runMcuFlash(arguments << firmware.path);
        EXPECT_TRUE(ran.out.contains(QStringLiteral("芯片已设置读保护"))) << ran.out.toStdString();
        EXPECT_EQ(board.sim->stats().unprotects, unprotect ? 1 : 0);
        const auto flash = board.sim->flash();
        if (unprotect) {
            EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString();
            EXPECT_TRUE(std::equal(firmware.bytes.begin(), firmware.bytes.end(), flash.begin()));
        } else {
            EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
            EXPECT_TRUE(ran.out.contains("--unprotect")) << ran.out.toStdString();
            EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
        }
    }
}

TEST(CliStm32Parts, AReadOfAProtectedChipSaysItCannotBeReadOut) {
    stm32sim::Options options = playing(*devices::stm32PartById(0x410)); // F10x medium density
    options.readProtected = true;
    SimBoard board(options);
    QTemporaryDir dir;
    const QString out = dir.filePath("out.bin");
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(), "--read", out});
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
    // Not the writing advice: lifting the protection would erase what is to be read.
    EXPECT_TRUE(ran.out.contains(QStringLiteral("受保护的 Flash 无法读出")))
        << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QStringLiteral("解除读保护（--unprotect）会擦除整个芯片")))
        << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains(QStringLiteral("命令行加 --unprotect"))) << ran.out.toStdString();
    EXPECT_EQ(board.sim->stats().unprotects, 0);
    EXPECT_FALSE(QFile::exists(out));
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
}

TEST(CliStm32Parts, ReadWithUnprotectIsRefusedBeforeThePortOpens) {
    stm32sim::Options options = playing(*devices::stm32PartById(0x410));
    options.readProtected = true;
    SimBoard board(options);
    QTemporaryDir dir;
    const ProgramRun ran = runMcuFlash({"--device", "stm32", "--port", board.pty.slavePath(),
                                        "--read", dir.filePath("out.bin"), "--unprotect"});
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
    EXPECT_TRUE(ran.err.contains("--unprotect and --read exclude each other: lifting the read "
                                 "protection erases the whole chip"))
        << ran.err.toStdString();
    EXPECT_EQ(board.sim->stats().unprotects, 0);
    EXPECT_TRUE(board.sim->stats().commands.empty());
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));
}

TEST(CliStm32Parts, UnprotectIsRefusedForOtherFamilies) {
    const ProgramRun ran = runMcuFlash(
        {"--device", "STC89C52RC", "--port", "/dev/null", "--unprotect", "firmware.hex"});
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_TRUE(ran.err.contains("--unprotect applies to STM32 devices only"))
        << ran.err.toStdString();
}

TEST(CliStm32Parts, ListDevicesShowsEveryPart) {
    const ProgramRun ran = runMcuFlash({"--list-devices"});
    ASSERT_EQ(ran.exitCode, 0);
    EXPECT_TRUE(ran.out.contains(QRegularExpression(
        QStringLiteral("\\n  0x413  STM32F40xxx/41xxx +1024 KB  4 x 16 KB \\+ 64 KB \\+ "
                       "7 x 128 KB sectors\\n"))))
        << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains(QRegularExpression(
        QStringLiteral("\\n  0x417  STM32L05xxx/06xxx +64 KB  512 x 128 B pages\\n"))));
    for (const devices::Stm32Part& part : devices::stm32Parts())
        EXPECT_TRUE(ran.out.contains(QString::fromUtf8(part.name))) << part.name;

    int parts = 0;
    for (const QJsonObject& o : jsonEvents(runMcuFlash({"--list-devices", "--json"}).out)) {
        if (!o.contains("stm32Part")) continue;
        ++parts;
        if (o["productId"] == "0x460") {
            EXPECT_EQ(o["flashBytes"].toInteger(), 128 * 1024);
            EXPECT_EQ(o["writeUnitBytes"].toInt(), 8);
            EXPECT_EQ(o["eraseCommand"].toString(), "0x44");
        }
    }
    EXPECT_EQ(parts, qsizetype(devices::stm32Parts().size()));
}

} // namespace
