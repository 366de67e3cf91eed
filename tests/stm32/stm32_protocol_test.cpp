// The STM32 engine on a serial line against the simulated boot loader.

#include "stm32_rig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "hex_writer.h"

namespace {

using stm32sim::Fault;

class Stm32Protocol : public ::testing::Test {
protected:
    QString writeBin(const std::vector<std::uint8_t>& data, const QString& name = "fw.bin") {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
        return path;
    }
    static void expectFlashHolds(const Stm32Rig& rig, const std::vector<std::uint8_t>& data) {
        const auto flash = rig.sim->flash();
        ASSERT_GE(flash.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    }
    static void expectCleanEnd(const Stm32Rig& rig) {
        EXPECT_TRUE(rig.ended);
        EXPECT_FALSE(rig.transport.isOpen());
        EXPECT_FALSE(rig.engine.running());
        ASSERT_FALSE(rig.positions.empty());
        EXPECT_EQ(rig.positions.back(), 0);
    }
    QTemporaryDir dir;
};

TEST_F(Stm32Protocol, WorkedExampleOf1000Bytes) {
    Stm32Rig rig({});
    const auto data = hexfile::pattern(1000);
    ASSERT_TRUE(rig.run(writeBin(data)));
    EXPECT_TRUE(rig.succeeded);
    expectCleanEnd(rig);
    expectFlashHolds(rig, data);
    const auto stats = rig.sim->stats();
    ASSERT_EQ(stats.eraseFrames.size(), 1u);
    EXPECT_EQ(stats.eraseFrames[0], (std::vector<std::uint8_t>{0x00, 0x00, 0x00}));
    ASSERT_EQ(stats.writes.size(), 4u);
    const std::uint8_t counts[] = {0xFF, 0xFF, 0xFF, 0xE7};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stats.writes[i].address, 0x08000000u + 256 * i);
        EXPECT_EQ(stats.writes[i].countByte, counts[i]);
    }
    EXPECT_EQ(rig.positions, (std::vector<int>{256, 512, 768, 1000, 0}));
    EXPECT_EQ(rig.lines,
              (QStringList{"正在查找设备。。。", "已成功连接", "Bootloader 版本 2.2",
                           "Product ID: 0414", "STM32F10xxExx 家族", "存储容量 Flash:512 KB",
                           "加载文件。。。", "文件尺寸: 1000 Byte / 0 KB", "擦除页 0 .. 0",
                           "开始写入。。。", "上载完成！"}));
    EXPECT_TRUE(rig.statuses.contains("写地址: 0x08000300"));
    EXPECT_EQ(rig.lastStatus(), QStringLiteral("上载完成！"));
}

TEST_F(Stm32Protocol, AnswersSplitAcrossPollsStillDownload) {
    const auto data = hexfile::pattern(3000);
    const QString file = writeBin(data);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        stm32sim::Options options;
        options.splitAnswers = true;
        options.seed = seed;
        options.syncGlitch = seed % 2 == 0; // 00, a pause, then 79
        Stm32Rig rig(options);
        ASSERT_TRUE(rig.run(file)) << seed;
        EXPECT_TRUE(rig.succeeded) << seed << " " << rig.lastStatus().toStdString();
        expectFlashHolds(rig, data);
    }
}

TEST_F(Stm32Protocol, AnswersInRandomPiecesAtTheLineRateStillDownload) {
    const auto data = hexfile::pattern(3000);
    const QString file = writeBin(data);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        stm32sim::Options options;
        options.splitAnswers = true;
        options.holdWireTime = true; // every byte on its own, after its wire time
        options.seed = seed;
        Stm32Rig rig(options);
        ASSERT_TRUE(rig.run(file)) << seed;
        EXPECT_TRUE(rig.succeeded) << seed << " " << rig.lastStatus().toStdString();
        expectFlashHolds(rig, data);
    }
}

// A refusal (NACK) ends the download at once, naming the step; silence and garbage end it
// with the time-out; a line that goes away ends it at once.
TEST_F(Stm32Protocol, ChipFaultsEndTheDownload) {
    struct Case {
        const char* what;
        Fault fault;
        int atAnswer;
        int commandCode;
        const char* ending = "连机失败 ！";
    } cases[] = {
        {"NACK to Get", Fault::Nack, -1, 0x00, "芯片拒绝了 Get 命令 (0x00)"},
        {"NACK to Get ID", Fault::Nack, -1, 0x02, "芯片拒绝了 Get ID 命令 (0x02)"},
        // A loader that refuses Read Memory itself is read-protected.
        {"NACK to Read Memory", Fault::Nack, -1, 0x11},
        {"NACK to Erase", Fault::Nack, -1, 0x43, "擦除失败：芯片拒绝了擦除命令 (0x43)"},
        // A refused write ends at once and names the block's address.
        {"NACK to Write Memory", Fault::Nack, -1, 0x31, "写入失败：芯片拒绝写入地址 0x08000000"},
        {"NACK to the page list", Fault::Nack, 7, -1, "擦除失败：芯片拒绝擦除第 0 页"},
        {"NACK to the write address", Fault::Nack, 9, -1, "写入失败：芯片拒绝写入地址 0x08000000"},
        {"NACK to the data", Fault::Nack, 10, -1, "写入失败：芯片拒绝写入地址 0x08000000"},
        {"silent chip", Fault::Silence, 0, -1},
        {"silent after Get ID", Fault::Silence, 3, -1},
        {"garbage for the sync", Fault::Garbage, 0, -1},
        {"garbage for Get", Fault::Garbage, 1, -1},
        {"line hung up at the data", Fault::HangUp, 10, -1},
    };
    const QString file = writeBin(hexfile::pattern(1000));
    for (const auto& c : cases) {
        stm32sim::Options options;
        options.fault = c.fault;
        options.faultAtAnswer = c.atAnswer;
        options.faultCommandCode = c.commandCode;
        Stm32Rig rig(options);
        ASSERT_TRUE(rig.run(file, 20000)) << c.what;
        EXPECT_FALSE(rig.succeeded) << c.what;
        if (c.fault == Fault::HangUp) {
            // A serial transport notices the device going away: no need to wait for the
            // time-out. (The window's polled port does not, and times out.)
            EXPECT_EQ(rig.result, core::DownloadResult::PortError) << c.what;
            EXPECT_TRUE(rig.lastStatus().startsWith(QStringLiteral("串口已断开："))) << c.what;
        } else {
            EXPECT_EQ(rig.result, core::DownloadResult::ChipFailed) << c.what;
            EXPECT_EQ(rig.lastStatus(), QString::fromUtf8(c.ending)) << c.what;
        }
        EXPECT_EQ(rig.lines.back(), rig.lastStatus()) << c.what;
        expectCleanEnd(rig);
        if (c.fault == Fault::Garbage && c.atAnswer == 0) {
            EXPECT_TRUE(rig.statuses.contains("无法和设备通讯，请重新复位"));
        }
    }
}

// A refused read of the flash-size word (its address or its length) is no fault: the download
// goes on with the largest flash of the part's row.
TEST_F(Stm32Protocol, ARefusedSizeReadIsWorkedAround) {
    const auto data = hexfile::pattern(1000);
    const QString file = writeBin(data);
    for (const int atAnswer : {4, 5}) {
        stm32sim::Options options;
        options.fault = Fault::Nack;
        options.faultAtAnswer = atAnswer;
        Stm32Rig rig(options, 60000); // no time-out can be what moves it on
        ASSERT_TRUE(rig.run(file, 20000)) << atAnswer;
        EXPECT_TRUE(rig.succeeded) << rig.lastStatus().toStdString();
        EXPECT_TRUE(rig.lines.contains(
            QStringLiteral("未能读出 Flash 容量，按 STM32F10x 大容量 的最大容量 512 KB 处理")))
            << rig.lines.join('\n').toStdString();
        expectFlashHolds(rig, data);
    }
}

TEST_F(Stm32Protocol, OtherPartsUseTheirPageSize) {
    const auto data = hexfile::pattern(5000);
    const QString file = writeBin(data);
    struct Case {
        std::uint16_t id;
        const char* line;
        std::vector<std::uint8_t> eraseFrame;
        std::uint32_t flashKb;
    } cases[] = {
        {0x0414, "STM32F10xxExx 家族", {0x02, 0, 1, 2, 0x01}, 512},
        // A medium-density F10x is a part of the table now, named with its flash.
        {0x0410, "芯片: STM32F10x 中容量 (0x410)，Flash 128 KB", {0x04, 0, 1, 2, 3, 4, 0x00}, 128},
        // An ID outside the table whose loader takes Erase is served as an F10x with 1 KB
        // pages, as it always was.
        {0x0999, "未知的设备", {0x04, 0, 1, 2, 3, 4, 0x00}, 128},
    };
    for (const auto& c : cases) {
        stm32sim::Options options;
        options.productId = c.id;
        options.flashKb = c.flashKb;
        options.initialFill = 0x00; // a chip holding an older program
        Stm32Rig rig(options);
        ASSERT_TRUE(rig.run(file));
        EXPECT_TRUE(rig.succeeded) << c.id;
        EXPECT_TRUE(rig.lines.contains(QString::fromUtf8(c.line)));
        EXPECT_TRUE(rig.lines.contains(QStringLiteral("存储容量 Flash:%1 KB").arg(c.flashKb)));
        ASSERT_EQ(rig.sim->stats().eraseFrames.size(), 1u);
        EXPECT_EQ(rig.sim->stats().eraseFrames[0], c.eraseFrame);
        expectFlashHolds(rig, data);
    }
}

TEST_F(Stm32Protocol, OddSizedImageEndsWithAWholeWord) {
    stm32sim::Options options;
    Stm32Rig rig(options);
    const auto data = hexfile::pattern(233);
    ASSERT_TRUE(rig.run(writeBin(data)));
    EXPECT_TRUE(rig.succeeded) << rig.lastStatus().toStdString();
    expectFlashHolds(rig, data);
    const auto stats = rig.sim->stats();
    ASSERT_EQ(stats.writes.size(), 1u);
    EXPECT_EQ(stats.writes[0].countByte, 0xEB);
    const auto flash = rig.sim->flash();
    EXPECT_EQ(flash[233], 0xFF);
    EXPECT_EQ(flash[235], 0xFF);
    EXPECT_EQ(rig.positions, (std::vector<int>{233, 0}));
}

TEST_F(Stm32Protocol, ImageLargerThanTheFlashStopsBeforeErasing) {
    stm32sim::Options options;
    options.flashKb = 16;
    options.productId = 0x0412;
    options.initialFill = 0x5A;
    Stm32Rig rig(options);
    ASSERT_TRUE(rig.run(writeBin(hexfile::pattern(16 * 1024 + 1)), 5000));
    EXPECT_FALSE(rig.succeeded);
    EXPECT_EQ(rig.lastStatus(),
              QStringLiteral("文件太大 (16385 Byte)，超出芯片 Flash 容量 (16 KB)"));
    EXPECT_EQ(rig.lines.back(), rig.lastStatus());
    expectCleanEnd(rig);
    EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
    const auto flash = rig.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x5A), std::ptrdiff_t(flash.size()));

    // One byte less fits.
    Stm32Rig fits(options);
    const auto data = hexfile::pattern(16 * 1024);
    ASSERT_TRUE(fits.run(writeBin(data, "fits.bin")));
    EXPECT_TRUE(fits.succeeded);
    expectFlashHolds(fits, data);
}

TEST_F(Stm32Protocol, DamagedHexIsRefusedBeforeTheChipIsTouched) {
    const QString path = dir.filePath("cut.hex");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":0400000001020304F2\n:04000400050607");
    f.close();
    const QString refusal = QStringLiteral("HEX文件格式错误，第2行：记录不完整");
    {
        Stm32Rig rig({});
        ASSERT_TRUE(rig.run(path, 2000));
        EXPECT_EQ(rig.lastStatus(), refusal);
        EXPECT_EQ(rig.lines, QStringList{refusal});
        EXPECT_FALSE(rig.transport.isOpen());
        EXPECT_FALSE(rig.ended) << "the engine was started";
        EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
    }
    {
        // Damaged between that check and the load: the download ends at once, before any
        // page is erased.
        Stm32Rig rig({});
        rig.checkBeforeOpening = false;
        ASSERT_TRUE(rig.run(path, 5000));
        EXPECT_EQ(rig.lastStatus(), refusal);
        EXPECT_EQ(rig.lines.back(), refusal);
        expectCleanEnd(rig);
        EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
        EXPECT_TRUE(rig.sim->stats().writes.empty());
    }
}

TEST_F(Stm32Protocol, MissingFileEndsWithThePortOpen) {
    Stm32Rig rig({});
    ASSERT_TRUE(rig.run(dir.filePath("absent.bin"), 5000));
    EXPECT_EQ(rig.lastStatus(), QStringLiteral("文件不存在"));
    EXPECT_TRUE(rig.transport.isOpen());
    EXPECT_FALSE(rig.engine.running());
    EXPECT_FALSE(rig.ended) << "the window has ended it itself";
}

// Plays the chip by hand on the controller end of the line, so a test decides exactly when
// each byte of an answer arrives.
class HandPlayedChip : public core::DownloadReporter {
public:
    HandPlayedChip() {
        core::DownloadRequest request;
        request.portPath = pty.slavePath();
        request.image = {1, 2, 3, 4};
        engine.start(request, transport, *this);
    }
    ~HandPlayedChip() override { engine.cancel(); }
    void status(const QString&) override {}
    void logLine(const QString& line) override { lines << line; }
    void progress(int) override {}
    void finished(core::DownloadResult, const QString&) override {}

    platform::PtyPair pty;
    core::SerialTransport transport;
    stm32::Stm32Engine engine;
    QStringList lines;
};

TEST(Stm32AnswerInPieces, AnAnswerInTwoPieces50MsApartIsJudgedOnceWhole) {
    HandPlayedChip chip;
    ASSERT_EQ(chip.pty.receive(1, 2000), QByteArray("\x7F"));
    ASSERT_TRUE(chip.pty.send("\x79"));
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return chip.engine.step() == stm32::Step::Get; }, 2000));
    ASSERT_EQ(chip.pty.receive(2, 2000), QByteArray("\x00\xFF", 2));

    // The answer to Get: ACK, 11 (12 bytes follow), version 2.2, 11 command codes, ACK. Its
    // first piece already holds the five bytes the state waits for at least.
    const QByteArray answer = QByteArray::fromHex("790B22000102112131436373829279");
    ASSERT_EQ(answer.size(), 15);
    ASSERT_TRUE(chip.pty.send(answer.left(5)));
    testing_support::pumpFor(50);
    EXPECT_EQ(chip.engine.step(), stm32::Step::Get) << "judged before the whole answer was in";
    EXPECT_TRUE(chip.pty.receive(-1, 0).isEmpty());

    ASSERT_TRUE(chip.pty.send(answer.mid(5)));
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return chip.engine.step() == stm32::Step::GetId; }, 2000));
    EXPECT_EQ(chip.lines.count(QStringLiteral("Bootloader 版本 2.2")), 1);
    // Get ID went out once, and nothing else.
    EXPECT_EQ(chip.pty.receive(-1, 200), QByteArray("\x02\xFD"));
}

} // namespace

TEST_F(Stm32Protocol, VerifyReadsTheSimulatedFlashBack) {
    const auto data = hexfile::pattern(1000);
    const QString file = writeBin(data);
    {
        Stm32Rig rig({});
        rig.verify = true;
        ASSERT_TRUE(rig.run(file));
        EXPECT_TRUE(rig.succeeded) << rig.endMessage.toStdString();
        EXPECT_TRUE(rig.lines.contains(QStringLiteral("校验通过")));
        expectFlashHolds(rig, data);
    }
    {
        // One flash cell keeps a wrong value although its write was acknowledged.
        stm32sim::Options options;
        options.corruptFlashOffset = 700;
        Stm32Rig rig(options);
        rig.verify = true;
        ASSERT_TRUE(rig.run(file));
        EXPECT_FALSE(rig.succeeded);
        EXPECT_EQ(rig.result, core::DownloadResult::VerifyFailed);
        const auto hexByte = [](int b) {
            return QString::number(b, 16).rightJustified(2, u'0').toUpper();
        };
        const QString text = QStringLiteral("校验失败：地址 0x080002BC 应为 0x%1，读出 0x%2")
                                 .arg(hexByte(data[700]), hexByte(data[700] ^ 0x01));
        EXPECT_EQ(rig.endMessage, text);
        EXPECT_EQ(rig.lastStatus(), text);
        EXPECT_EQ(rig.lines.back(), text);
        expectCleanEnd(rig);
        EXPECT_NE(rig.sim->flash()[700], data[700]);
    }
}
