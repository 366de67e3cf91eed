// The LPC parts with a layout of their own, end to end: the core's engine drives the
// simulator playing each part over a pseudo-terminal, every byte held for its wire time at
// the part's line rate. The chip is identified, only the sectors the image covers are
// erased, the image goes through the part's RAM in its copy sizes (UU lines, or raw bytes on
// the LPC812), the vector checksum lands in the part's word, and the read-back passes over
// the bytes the boot ROM shadows. A chip that is not the part chosen is left untouched.

#include "device_table.h"
#include "lpc_harness.h"
#include "lpc_sim.h"
#include "settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

const QString kDone = QStringLiteral("写入完成");

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
           std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

class LpcPartsDownload : public ::testing::Test {
protected:
    void startSim(const char* part) {
        lpcsim::Options options;
        options.partId = lpcsim::partIdFor(part);
        options.wireTime = true;
        sim = std::make_unique<lpcsim::Simulator>(std::move(options));
        ASSERT_TRUE(sim->start());
        platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
    }
    std::vector<QByteArray> commandsStartingWith(char letter) const {
        std::vector<QByteArray> found;
        for (const QByteArray& command : sim->commands())
            if (command.startsWith(letter)) found.push_back(command);
        return found;
    }
    testing_support::PrivateConfigHome home;
    QTemporaryDir dir;
    std::unique_ptr<lpcsim::Simulator> sim;
};

struct PartCase {
    const char* device;
    std::size_t imageBytes;
    std::uint32_t baud;         // the part's line rate
    std::uint32_t checksumWord; // where the vector checksum goes
    int lastSector;             // the last sector the image covers
    std::uint32_t coveredBytes; // flash up to the end of that sector
    std::uint32_t shadow;       // bytes the read-back passes over
};

// The sector figures follow each part's sector table (lpc21isp's lpcprog.c): LPC17xx 16 x 4 KB
// then 32 KB, LPC13xx/11xx 8 x 4 KB, LPC812 16 x 1 KB, LPC2148 8 x 4 KB then 32 KB.
const PartCase kParts[] = {
    {"LPC1768", 9000, 115200, 0x1C, 2, 12288, 512},  // last chunk 808 bytes, copied as 1024
    {"LPC1769", 4100, 115200, 0x1C, 1, 8192, 512},   // last chunk 4 bytes, copied as 256
    {"LPC1343", 12000, 115200, 0x1C, 2, 12288, 512}, // last chunk 3808 bytes, as 4096
    {"LPC1114", 32768, 115200, 0x1C, 7, 32768, 512}, // the whole flash
    {"LPC812", 3000, 115200, 0x1C, 2, 3072, 512},    // raw data, 1 KB sectors
    {"LPC2148", 36000, 57600, 0x14, 8, 65536, 64},   // into the first 32 KB sector
};

TEST_F(LpcPartsDownload, EveryRowProgramsItsPartAtTheLineRate) {
    for (const PartCase& c : kParts) {
        SCOPED_TRACE(c.device);
        startSim(c.device);
        const devices::Device* device = devices::findDevice(QString::fromLatin1(c.device));
        ASSERT_NE(device, nullptr);
        // Neither convention's word makes these vectors sum to zero.
        const auto image = lpctest::makeImage(c.imageBytes, unsigned(c.imageBytes), false);
        lpctest::LogicRunner run;
        run.fileName = lpctest::writeFile(dir, "part.hex", lpctest::toHex(image));
        run.device = device;
        run.baud = 115200;
        run.verify = true;
        run.start();
        ASSERT_TRUE(run.waitDone(120000));
        EXPECT_EQ(run.result, core::DownloadResult::Programmed) << run.memo.join('|').toStdString();
        EXPECT_EQ(run.memo.back(), kDone);
        EXPECT_EQ(sim->lineBaud(), c.baud);

        // Identified by name, checksum word named, read-back passing over the boot ROM.
        const QByteArray id = lpcsim::partIdFor(c.device);
        EXPECT_TRUE(run.memo.contains(
            QStringLiteral("读器件ID成功:%1（%2）").arg(QString::fromLatin1(id), c.device)));
        EXPECT_TRUE(run.memo.contains(QStringLiteral("已设置用户代码有效标志：地址0x%1的向量校验字")
                                          .arg(QString::number(c.checksumWord, 16).toUpper())));
        EXPECT_TRUE(run.memo.contains(
            QStringLiteral("校验时跳过前 %1 Byte：ISP 模式下芯片在此处显示的是 Boot ROM")
                .arg(c.shadow)));
        EXPECT_TRUE(run.memo.contains(QStringLiteral("校验通过")));

        // Flash equals the image apart from the checksum word, which makes the vectors sum
        // to zero; the rest of the last chunk is erased flash.
        const auto flash = sim->flash();
        ASSERT_GE(flash.size(), c.coveredBytes);
        auto want = lpctest::padded(image);
        std::uint32_t others = 0;
        for (std::size_t at = 0; at < 32; at += 4)
            if (at != c.checksumWord) others += wordAt(want, at);
        EXPECT_EQ(wordAt(flash, c.checksumWord), 0u - others);
        EXPECT_TRUE(sim->userCodeValid());
        std::copy_n(flash.begin() + c.checksumWord, 4, want.begin() + c.checksumWord);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
        const std::size_t chunkEnd = (want.size() + 1023) / 1024 * 1024;
        EXPECT_TRUE(std::all_of(flash.begin() + std::ptrdiff_t(want.size()),
                                flash.begin() + std::ptrdiff_t(chunkEnd),
                                [](std::uint8_t b) { return b == 0xFF; }));

        // Only the sectors the image covers were prepared and erased; the rest still hold
        // the old program.
        const QByteArray span = "0 " + QByteArray::number(c.lastSector);
        EXPECT_EQ(commandsStartingWith('E'), std::vector<QByteArray>{"E " + span});
        EXPECT_TRUE(std::all_of(flash.begin() + c.coveredBytes, flash.end(),
                                [](std::uint8_t b) { return b == 0xA5; }));
        // The chunk at address 0 goes last.
        const std::vector<QByteArray> copies = commandsStartingWith('C');
        ASSERT_FALSE(copies.empty());
        EXPECT_TRUE(copies.back().startsWith("C 0 ")) << copies.back().constData();
        sim.reset();
    }
}

TEST_F(LpcPartsDownload, ReadBackFindsABadByteOutsideTheBootRomsShadow) {
    struct Case {
        const char* device;
        int badByte;
        bool found; // false: the byte lies where the chip shows its boot ROM
    };
    const Case cases[] = {
        {"LPC812", 1500, true}, // raw read-back
        {"LPC1768", 600, true}, {"LPC1768", 100, false},
        {"LPC2148", 63, false}, {"LPC2148", 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.badByte));
        lpcsim::Options options;
        options.partId = lpcsim::partIdFor(c.device);
        options.corruptFlashOffset = c.badByte;
        sim = std::make_unique<lpcsim::Simulator>(std::move(options));
        ASSERT_TRUE(sim->start());
        platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
        const auto image = lpctest::makeImage(3000, 4);
        lpctest::LogicRunner run;
        run.fileName = lpctest::writeFile(dir, "bad.hex", lpctest::toHex(image));
        run.device = devices::findDevice(QString::fromLatin1(c.device));
        run.verify = true;
        run.start();
        ASSERT_TRUE(run.waitDone(30000));
        if (!c.found) {
            EXPECT_EQ(run.result, core::DownloadResult::Programmed);
            EXPECT_EQ(run.memo.back(), kDone);
            sim.reset();
            continue;
        }
        EXPECT_EQ(run.result, core::DownloadResult::VerifyFailed);
        EXPECT_TRUE(run.memo.back().startsWith(
            QStringLiteral("校验失败：地址 0x%1 ")
                .arg(QString::number(c.badByte, 16).toUpper().rightJustified(8, u'0'))))
            << run.memo.back().toStdString();
        sim.reset();
    }
}

TEST_F(LpcPartsDownload, AChipOtherThanThePartChosenIsLeftUntouched) {
    struct Case {
        const char* chosen;
        const char* chip; // a part name, or the decimal ID the chip answers
        const char* said;
    };
    const Case cases[] = {
        {"LPC1768", "LPC1343", "LPC1343"}, {"LPC1769", "LPC1768", "LPC1768"},
        {"LPC2214", "LPC1768", "LPC1768"}, // a first-six item does not take a Cortex-M part
        {"LPC2148", "196389", "LPC2138"},  {"LPC1114", "33685266", "未知型号（器件ID 33685266）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        lpcsim::Options options;
        options.partId = lpcsim::partIdFor(c.chip);
        sim = std::make_unique<lpcsim::Simulator>(std::move(options));
        ASSERT_TRUE(sim->start());
        platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
        const auto before = sim->flash();
        lpctest::LogicRunner run;
        run.fileName =
            lpctest::writeFile(dir, "other.hex", lpctest::toHex(lpctest::makeImage(5000, 3)));
        run.device = devices::findDevice(QString::fromLatin1(c.chosen));
        run.start();
        ASSERT_TRUE(run.waitDone(10000));
        const QString stop =
            QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2").arg(c.chosen, c.said);
        EXPECT_EQ(run.memo.back(), stop);
        EXPECT_EQ(run.shownText(), stop);
        EXPECT_EQ(run.result, core::DownloadResult::ChipFailed);
        EXPECT_FALSE(run.line.isOpen());
        EXPECT_EQ(sim->erases(), 0);
        for (const QByteArray& command : sim->commands())
            EXPECT_TRUE(command.startsWith('U') || command.startsWith('A') ||
                        command.startsWith('J') || command == "Synchronized" ||
                        command == "11059.2")
                << command.constData();
        EXPECT_EQ(sim->flash(), before);
        sim.reset();
    }
}

TEST_F(LpcPartsDownload, AFirstSixItemStillTakesAnyClassicChip) {
    // LPC2131 chosen, an LPC2136 answers: the chip's ID picks the sectors, as it always has.
    lpcsim::Options options;
    options.partId = "196387";
    sim = std::make_unique<lpcsim::Simulator>(std::move(options));
    ASSERT_TRUE(sim->start());
    platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
    const auto image = lpctest::makeImage(3000, 8);
    lpctest::LogicRunner run;
    run.fileName = lpctest::writeFile(dir, "classic.hex", lpctest::toHex(image));
    run.device = devices::findDevice(QStringLiteral("LPC2131"));
    run.start();
    ASSERT_TRUE(run.waitDone(30000));
    EXPECT_EQ(run.memo.back(), kDone);
    EXPECT_TRUE(run.memo.contains(QStringLiteral("读器件ID成功:196387")));
    const auto flash = sim->flash();
    const auto want = lpctest::padded(image);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
}

} // namespace
