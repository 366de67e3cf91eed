// mcu-flash end to end for LPC2000: the program itself drives the LPC2000 boot loader
// simulator over a pseudo-terminal, and the simulated flash must equal the image.

#include "lpc_harness.h"
#include "lpc_sim.h"
#include "program_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Simulator started at construction. Default options leave the part at the simulator's default,
// and the options are moved in.
struct LpcBoard {
    lpcsim::Simulator sim;
    explicit LpcBoard(lpcsim::Options options = {}) : sim(std::move(options)) {
        EXPECT_TRUE(sim.start());
    }
    QString path() const { return sim.slavePath(); }
    // Compares every byte of the padded image from offset 0, the vector table included; nothing is
    // patched, unlike PartBoard::holds in the parts test.
    bool holds(const std::vector<std::uint8_t>& image) const {
        const auto want = lpctest::padded(image);
        const auto flash = sim.flash();
        return flash.size() >= want.size() && std::equal(want.begin(), want.end(), flash.begin());
    }
};

// Member order matters: dir is initialised before image and path, so writeFile has the directory.
// Different seeds give different images, so a second download is seen to replace the first.
struct HexFile {
    QTemporaryDir dir;
    std::vector<std::uint8_t> image;
    QString path;
    explicit HexFile(std::size_t size, unsigned seed = 3)
        : image(lpctest::makeImage(size, seed)),
          path(lpctest::writeFile(dir, "firmware.hex", lpctest::toHex(image))) {}
};

QString output(const ProgramRun& ran) {
    return ran.out + ran.err;
}

TEST(CliLpc, ProgramsTheChipWithTheImage) {
    LpcBoard board;
    HexFile firmware(9000);
    const ProgramRun ran = runMcuFlash({"--device", "lpc2136", "--port", board.path(),
                                        "--wait-factor", "1", "--reset", "pulse", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    EXPECT_TRUE(board.holds(firmware.image));
    EXPECT_TRUE(board.sim.userCodeValid());
    // A success line begins with the port path followed by ": programmed in".
    EXPECT_TRUE(ran.out.contains(board.path() + ": programmed in")) << ran.out.toStdString();
}

TEST(CliLpc, ASecondSessionFindsTheBootLoaderStartedAgain) {
    // The line closed and opened again is a new session: the chip was reset into its boot
    // loader, which answers "?" again and still holds the first image.
    LpcBoard board;
    HexFile first(5000, 4);
    // ASSERT, so the read-out and second download run only after the first one succeeded.
    ASSERT_EQ(runMcuFlash(
                  {"--device", "lpc2136", "--port", board.path(), "--wait-factor", "1", first.path})
                  .exitCode,
              0);
    ASSERT_TRUE(board.holds(first.image));
    const QTemporaryDir dir;
    const QString readOut = dir.filePath("read.bin");
    const ProgramRun read = runMcuFlash(
        {"--device", "lpc2136", "--port", board.path(), "--read", readOut, "--length", "5000"});
    EXPECT_EQ(read.exitCode, 0) << output(read).toStdString();
    QFile file(readOut);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The read file is exactly 5000 bytes and equals the first image, so the second session read
    // what the first one wrote.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              std::vector<std::uint8_t>(first.image.begin(), first.image.begin() + 5000));
    HexFile second(7000, 5);
    const ProgramRun again = runMcuFlash(
        {"--device", "lpc2136", "--port", board.path(), "--wait-factor", "1", second.path});
    EXPECT_EQ(again.exitCode, 0) << output(again).toStdString();
    // The 7000-byte second image covers the whole 5000-byte first one, so holds() checks that no
    // old byte survived.
    EXPECT_TRUE(board.holds(second.image));
}

TEST(CliLpc, BaudRateIsTheUsersUpToTheBootLoadersLimit) {
    struct Case {
        const char* asked;
        std::uint32_t onTheLine;
    };
    // 19200 is within the loader's limit and used as asked; 115200 is above it and becomes 57600.
    for (const Case& c : {Case{"19200", 19200}, Case{"115200", 57600}}) {
        LpcBoard board;
        HexFile firmware(300);
        const ProgramRun ran = runMcuFlash({"--device", "LPC2136", "--port", board.path(), "--baud",
                                            c.asked, "--wait-factor", "1", firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
        EXPECT_EQ(board.sim.lineBaud(), c.onTheLine) << c.asked;
        EXPECT_TRUE(board.holds(firmware.image));
        // A rate lowered is said, not done silently.
        EXPECT_EQ(ran.err.contains(QStringLiteral("using 57600, not 115200")),
                  c.onTheLine != std::uint32_t(QString(c.asked).toUInt()))
            << ran.err.toStdString();
    }
}

TEST(CliLpc, ABinaryFileIsRefusedBeforeThePortOpens) {
    LpcBoard board;
    QTemporaryDir dir;
    const QString path = dir.filePath("fw.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Raw bytes, not Intel HEX text, so the file format check must refuse it.
    file.write(QByteArray(1000, '\x5A'));
    file.close();
    const ProgramRun ran = runMcuFlash({"--device", "LPC2136", "--port", board.path(), path});
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_TRUE(ran.err.contains("LPC2136 takes Intel HEX files only")) << ran.err.toStdString();
    // The refusal came before the port was used: the simulator saw no command.
    EXPECT_TRUE(board.sim.commands().empty());
}

TEST(CliLpc, ReadOutAndEraseOnly) {
    // The chip holds an older program (the boot loader starts afresh for each run).
    lpcsim::Options holding;
    // 6001 bytes, one more than 1500 whole words. Byte i is i * 13 + i / 97 cut to eight bits,
    // e.g. i = 200 gives 2602, stored as 42.
    holding.initialProgram = QByteArray(6001, '\0');
    for (int i = 0; i < holding.initialProgram.size(); ++i)
        holding.initialProgram[i] = char(i * 13 + i / 97);
    {
        // Each block builds its own board from the same options, so the erase test starts from the
        // old program, not from the read test's board.
        LpcBoard board(holding);
        QTemporaryDir dir;
        const QString out = dir.filePath("read.bin");
        // 6001 bytes: "R" reads whole words; the file gets what was asked for.
        const ProgramRun read = runMcuFlash(
            {"--device", "LPC2136", "--port", board.path(), "--read", out, "--length", "6001"});
        EXPECT_EQ(read.exitCode, 0) << output(read).toStdString();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file must be exactly the 6001 bytes asked for, no whole-word padding.
        EXPECT_EQ(file.readAll(), holding.initialProgram);
    }
    {
        LpcBoard board(holding);
        const ProgramRun erased =
            runMcuFlash({"--device", "LPC2136", "--port", board.path(), "--erase-only"});
        EXPECT_EQ(erased.exitCode, 0) << output(erased).toStdString();
        const auto flash = board.sim.flash();
        // Every byte of the simulated flash, not only the 6001 bytes of the old program, must read
        // 0xFF after --erase-only.
        EXPECT_TRUE(
            std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(CliLpc, VerifyFindsAByteTheFlashDidNotKeep) {
    lpcsim::Options corrupting;
    // Offset 700 is 0x2BC, the address the verify message must name.
    corrupting.corruptFlashOffset = 700;
    HexFile firmware(5000);
    {
        LpcBoard board(corrupting);
        const ProgramRun ran = runMcuFlash({"--device", "LPC2136", "--port", board.path(),
                                            "--wait-factor", "1", "--verify", firmware.path});
        // A verify failure has an exit code of its own, and names both bytes.
        EXPECT_EQ(ran.exitCode, 4) << output(ran).toStdString();
        // Two upper-case hex digits, e.g. 10 becomes "0A", as in the message.
        const auto hexByte = [](int b) {
            return QString::number(b, 16).rightJustified(2, u'0').toUpper();
        };
        // The byte the simulator actually kept at 700, read after the run. It must differ from the
        // image's byte, or the test could not see a verify failure.
        const std::uint8_t kept = board.sim.flash()[700];
        EXPECT_NE(kept, firmware.image[700]);
        EXPECT_TRUE(
            ran.out.contains(QStringLiteral("校验失败：地址 0x000002BC 应为 0x%1，读出 0x%2")
                                 .arg(hexByte(firmware.image[700]), hexByte(kept))))
            << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains("failed (verify failed)")) << ran.out.toStdString();
    }
    {
        // Without --verify the same chip is taken at its word.
        LpcBoard board(corrupting);
        // Without --verify the run ends with exit code 0 even though byte 700 is wrong.
        EXPECT_EQ(runMcuFlash({"--device", "LPC2136", "--port", board.path(), "--wait-factor", "1",
                               firmware.path})
                      .exitCode,
                  0);
    }
    {
        // A sound chip passes the read-back.
        LpcBoard board;
        const ProgramRun ran = runMcuFlash({"--device", "LPC2136", "--port", board.path(),
                                            "--wait-factor", "1", "--verify", firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
        EXPECT_TRUE(board.holds(firmware.image));
    }
}

TEST(CliLpc, ExitCodes) {
    HexFile firmware(300);
    {
        LpcBoard board;
        // A firmware path that does not exist gives exit code 2, and the simulator receives no
        // command.
        EXPECT_EQ(runMcuFlash({"--device", "LPC2136", "--port", board.path(),
                               firmware.dir.filePath("none.hex")})
                      .exitCode,
                  2);
        EXPECT_TRUE(board.sim.commands().empty());
    }
    // A port path inside the temporary directory that does not exist gives exit code 3, the
    // port-error code.
    EXPECT_EQ(runMcuFlash({"--device", "LPC2136", "--port", firmware.dir.filePath("no-such-tty"),
                           firmware.path})
                  .exitCode,
              3);
    {
        lpcsim::Options silent;
        silent.fault = lpcsim::Fault::Silence;
        // Silence from answer 0, so the chip fails to answer during synchronisation. That gives
        // exit code 1 and the sync message.
        silent.faultAt = 0;
        silent.faultCount = -1;
        LpcBoard board(silent);
        const ProgramRun ran =
            runMcuFlash({"--device", "LPC2136", "--port", board.path(), firmware.path});
        EXPECT_EQ(ran.exitCode, 1) << output(ran).toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("同步时芯片没有正确应答")))
            << ran.out.toStdString();
    }
}

TEST(CliLpc, JsonEvents) {
    LpcBoard board;
    HexFile firmware(1000);
    // --json writes one JSON object per line on stdout; every line must parse without error.
    const ProgramRun ran = runMcuFlash({"--device", "LPC2136", "--port", board.path(), "--json",
                                        "--wait-factor", "1", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    QStringList kinds;
    QJsonObject finished;
    for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        kinds << event["event"].toString();
        // Keeps the last "finished" event, whose result and message are checked below.
        if (kinds.back() == "finished") finished = event;
    }
    ASSERT_FALSE(kinds.isEmpty());
    // The stream opens with "start" and closes with "summary", with status, log and progress
    // events somewhere between.
    EXPECT_EQ(kinds.first(), "start");
    EXPECT_EQ(kinds.last(), "summary");
    EXPECT_TRUE(kinds.contains("status"));
    EXPECT_TRUE(kinds.contains("log"));
    EXPECT_TRUE(kinds.contains("progress"));
    EXPECT_EQ(finished["result"].toString(), "programmed");
    EXPECT_EQ(finished["message"].toString(), QStringLiteral("写入完成"));
    EXPECT_TRUE(board.holds(firmware.image));
}

} // namespace
