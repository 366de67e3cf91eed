// mcu-flash end to end: the program itself drives the STM32 boot loader simulator over
// pseudo-terminals, and the simulated flash must equal the image.

#include "program_run.h"
#include "serial_line.h"
#include "stm32_sim_board.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

struct Firmware {
    QTemporaryDir dir;
    QString path = dir.path() + "/firmware.bin";
    std::vector<std::uint8_t> bytes;
    explicit Firmware(size_t size, unsigned seed = 7) {
        std::mt19937 random(seed);
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(std::uint8_t(random()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
};

TEST(CliStm32, ProgramsTheChipWithTheImage) {
    SimBoard board;
    Firmware firmware(5000); // not a whole number of blocks
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
    EXPECT_TRUE(ran.out.contains(board.pty.slavePath() + ": programmed in"));
}

// BOOT0 held by a jumper and reset not wired: the loader is still synchronised when the
// second run starts, takes its 0x7F bytes as a command and answers NACK.
TEST(CliStm32, SecondRunIntoALoaderThatStayedSynchronised) {
    stm32sim::Options options;
    options.staysSynchronised = true;
    options.holdWireTime = true;
    SimBoard board(options);
    for (unsigned run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Firmware firmware(3000 + run * 500, run);
        const ProgramRun ran = runMcuFlash(
            {"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
        EXPECT_EQ(ran.out.contains(QStringLiteral("芯片已处于同步状态")), run == 2)
            << ran.out.toStdString();
    }
}

TEST(CliStm32, TwoBoardsAtOnceOneRefusingTheWrite) {
    SimBoard good;
    stm32sim::Options refusing;
    refusing.fault = stm32sim::Fault::Nack;
    refusing.faultCommandCode = 0x31; // Write Memory
    SimBoard bad(refusing);
    Firmware firmware(3000);
    const ProgramRun ran = runMcuFlash({"--device", "STM32F10xxExx", "--port", good.pty.slavePath(),
                                        "--port", bad.pty.slavePath(), firmware.path});
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(good.flashStart(firmware.bytes.size()), firmware.bytes);
    EXPECT_NE(bad.flashStart(firmware.bytes.size()), firmware.bytes);
    // The summary table ends the run, one row per board.
    const QStringList lines = ran.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("PORT")) << ran.out.toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(good.pty.slavePath()));
    EXPECT_TRUE(lines[lines.size() - 2].contains("programmed"));
    EXPECT_TRUE(lines[lines.size() - 1].startsWith(bad.pty.slavePath()));
    EXPECT_TRUE(lines[lines.size() - 1].contains("chip failed"));
}

TEST(CliStm32, JsonEventsForCi) {
    SimBoard board;
    Firmware firmware(1024);
    const ProgramRun ran = runMcuFlash(
        {"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), "--json", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    const QList<QJsonObject> events = jsonEvents(ran.out);
    ASSERT_GE(events.size(), 5);
    EXPECT_EQ(events.first()["event"].toString(), "start");
    EXPECT_EQ(events.first()["device"].toString(), board.pty.slavePath());
    QStringList kinds;
    for (const QJsonObject& event : events)
        kinds << event["event"].toString();
    EXPECT_TRUE(kinds.contains("status"));
    EXPECT_TRUE(kinds.contains("log"));
    EXPECT_TRUE(kinds.contains("progress"));
    const QJsonObject finished = events[events.size() - 2];
    EXPECT_EQ(finished["event"].toString(), "finished");
    EXPECT_EQ(finished["result"].toString(), "programmed");
    EXPECT_EQ(finished["message"].toString(), QStringLiteral("上载完成！"));
    EXPECT_GE(finished["elapsedMs"].toInteger(), 0);
    const QJsonObject summary = events.last();
    EXPECT_EQ(summary["event"].toString(), "summary");
    EXPECT_EQ(summary["exitCode"].toInt(), 0);
    EXPECT_EQ(summary["boards"].toArray().size(), 1);
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
}

// A chip silent in the middle of writing: the failure names the write and the address of the
// block it did not take, however many blocks went before.
TEST(CliStm32, AChipSilentWhileWritingNamesTheWriteAndItsAddress) {
    // Commands: Get, Get ID, Read Memory of the size word, Erase, then one Write Memory a
    // block; the chip falls silent instead of acknowledging the command.
    for (const int silentAtCommand : {5, 8}) {
        SCOPED_TRACE(silentAtCommand);
        stm32sim::Options options;
        options.fault = stm32sim::Fault::Silence;
        options.faultAtCommand = silentAtCommand;
        SimBoard board(options);
        Firmware firmware(3000);
        const ProgramRun ran = runMcuFlash({"--device", "stm32f10xxexx", "--port",
                                            board.pty.slavePath(), "--json", firmware.path});
        EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString();
        const stm32sim::Stats stats = board.sim->stats();
        // The blocks written before it went silent, and the one it was asked for next.
        ASSERT_EQ(stats.writes.size(), std::size_t(silentAtCommand - 5)) << ran.out.toStdString();
        const std::uint32_t silentAt = 0x08000000 + std::uint32_t(stats.writes.size()) * 256;
        const QJsonObject finished = boardReport(ran.out).finished;
        EXPECT_EQ(finished["result"].toString(), "chip failed");
        EXPECT_EQ(finished["stage"].toString(),
                  QStringLiteral("写入 0x") +
                      QStringLiteral("%1").arg(silentAt, 8, 16, QLatin1Char('0')).toUpper())
            << ran.out.toStdString();
        EXPECT_EQ(finished["message"].toString(),
                  QStringLiteral("连机失败 ！（写入时芯片没有正确应答）"));
    }
}

TEST(CliStm32, VerifyFindsAByteTheFlashDidNotKeep) {
    stm32sim::Options corrupting;
    corrupting.corruptFlashOffset = 700;
    SimBoard board(corrupting);
    Firmware firmware(2048);
    const ProgramRun ran = runMcuFlash(
        {"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), "--verify", firmware.path});
    // Exit 4, naming the address with the byte expected and the byte found.
    EXPECT_EQ(ran.exitCode, 4) << ran.out.toStdString();
    const auto hexByte = [](int b) {
        return QString::number(b, 16).rightJustified(2, u'0').toUpper();
    };
    const std::uint8_t expected = std::uint8_t(firmware.bytes[700]);
    EXPECT_TRUE(ran.out.contains(QStringLiteral("校验失败：地址 0x080002BC 应为 0x%1，读出 0x%2")
                                     .arg(hexByte(expected), hexByte(expected ^ 0x01))))
        << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains("failed (verify failed)")) << ran.out.toStdString();

    // Without --verify the same chip is taken at its word.
    SimBoard again(corrupting);
    EXPECT_EQ(
        runMcuFlash({"--device", "stm32f10xxexx", "--port", again.pty.slavePath(), firmware.path})
            .exitCode,
        0);
}

TEST(CliStm32, FileAndPortErrorsHaveTheirOwnExitStatus) {
    SimBoard board;
    const ProgramRun missing = runMcuFlash(
        {"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), "/no/such/firmware.bin"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains("does not exist")) << missing.err.toStdString();

    Firmware firmware(256);
    const ProgramRun noPort =
        runMcuFlash({"--device", "stm32f10xxexx", "--port", "/dev/no-such-tty", firmware.path});
    EXPECT_EQ(noPort.exitCode, 3) << noPort.out.toStdString();
    EXPECT_TRUE(noPort.out.contains("port error")) << noPort.out.toStdString();

    // A port error outranks a board that was programmed.
    const ProgramRun mixed =
        runMcuFlash({"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), "--port",
                     "/dev/no-such-tty", firmware.path});
    EXPECT_EQ(mixed.exitCode, 3) << mixed.out.toStdString();
}

TEST(CliStm32, CtrlCCancelsAndReleasesTheLine) {
    stm32sim::Options slow;
    slow.holdWireTime = true; // 64 KB at 9600 baud: over a minute
    SimBoard board(slow);
    Firmware firmware(64 * 1024);
    QProcess process;
    process.start(QStringLiteral(MCU_FLASH_PROGRAM),
                  {"--device", "stm32f10xxexx", "--port", board.pty.slavePath(), "--baud", "9600",
                   "--json", firmware.path});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    // Wait until the write is under way.
    const QRegularExpression underWay(QStringLiteral("\"percent\":[1-9]"));
    for (int i = 0; i < 200 && !QString::fromUtf8(out).contains(underWay); ++i) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(QString::fromUtf8(out).contains(underWay)) << out.toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    const QList<QJsonObject> events = jsonEvents(QString::fromUtf8(out));
    ASSERT_GE(events.size(), 2);
    const QJsonObject finished = events[events.size() - 2];
    EXPECT_EQ(finished["result"].toString(), "cancelled");
    EXPECT_GT(finished["percent"].toInt(), 0);
    EXPECT_LT(finished["percent"].toInt(), 100);
    EXPECT_EQ(events.last()["exitCode"].toInt(), 130);
    // The line is free for the next program.
    platform::SerialLine line;
    EXPECT_TRUE(line.open(board.pty.slavePath()));
}

} // namespace
