// mcu-flash as scripts and production lines use it, end to end against the STM32 boot loader
// simulator: Intel HEX under any name, images too large for the part, read-out, erase only,
// a start address, firmware from a pipe, a reader that goes away, quiet and JSON output, and
// ports that are no serial ports.

#include "hex_writer.h"
#include "program_run.h"
#include "stm32_sim_board.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// Draws with a seeded mt19937 and keeps the low 8 bits of each 32-bit draw, so the same size and
// seed always give the same bytes and a failing case can be run again exactly. Each test passes
// its own seed, so no two images in this file match by chance.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(std::uint8_t(random()));
    return bytes;
}

// The QByteArray(const char*, qsizetype) constructor copies the bytes. The result therefore stays
// valid after the vector goes, and it can be written to a file or compared with what the tool
// wrote.
QByteArray asBytes(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), qsizetype(data.size())};
}

// Each test gets a fresh QTemporaryDir, which is removed with the fixture, so firmware and
// read-out files never leak from one test into the next.
class CliScripting : public ::testing::Test {
protected:
    // The QFile is closed and flushed when it goes out of scope at the return. Because this call
    // is evaluated as an argument to runMcuFlash, the file is complete before the tool starts. A
    // failed open is only an EXPECT, so the path is still returned and the tool's own run then
    // fails on it.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QTemporaryDir dir;
};

// The same HEX text under three names, one of them ending in .bin, must be loaded by its content
// and not by its extension. The log line must name the file as the user gave it.
TEST_F(CliScripting, IntelHexUnderAnyNameIsWrittenAsItsData) {
    const auto data = randomBytes(3000, 1);
    // The records start at 0x08000000, the flash start of the part, which flashAt counts as offset
    // 0. That is why the check below reads from offset 0.
    const QByteArray hex = hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile();
    for (const char* name : {"fw.ihx", "firmware", "fw.bin"}) {
        SCOPED_TRACE(name);
        // A new board for each name, so flash left over from an earlier name cannot make the
        // comparison pass.
        SimBoard board;
        const ProgramRun ran =
            runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--verify", write(name, hex)});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_EQ(board.flashAt(0, data.size()), data);
        EXPECT_TRUE(ran.out.contains(
            QStringLiteral("文件 %1 的内容是 Intel HEX 格式，按 HEX 文件载入").arg(name)))
            << ran.out.toStdString();
    }
}

// 300 KiB fits the 512K part named by stm32f10xxexx. The run is given 120000 ms because the whole
// image crosses the simulated line.
TEST_F(CliScripting, A300KHexFileProgramsA512KPart) {
    const auto data = randomBytes(300 * 1024, 2);
    SimBoard board;
    const ProgramRun ran = runMcuFlash(
        {"-d", "stm32f10xxexx", "-p", board.port(),
         write("big.hex", hexfile::dataRecords(data, 0x08000000, 32) + hexfile::endOfFile())},
        120000);
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_EQ(board.flashAt(0, data.size()), data);
}

// Each image is one step past its part: 512*1024+1 = 524289, 32*1024+4 = 32772, and 4097 against
// 4096. The refusal is exit 2 with the text on stderr.
TEST_F(CliScripting, ImagesTooLargeForTheDeviceAreRefusedBeforeThePortOpens) {
    // Every family: the device named tells the size, and the chip hears nothing.
    struct Case {
        const char* device;
        QByteArray content;
        const char* name;
        const char* says;
    } cases[] = {
        {"stm32f10xxexx", asBytes(randomBytes(512 * 1024 + 1, 3)), "big.bin",
         "文件太大，不能用于512K Flash（映像 524289 Byte）"},
        {"LPC2131",
         hexfile::dataRecords(randomBytes(32 * 1024 + 4, 4), 0, 32) + hexfile::endOfFile(),
         "big.hex", "文件太大 (32772 Byte)，超出器件的Flash容量(32 KB)"},
        {"STC89C51RC", hexfile::dataRecords(randomBytes(4097, 5), 0, 32) + hexfile::endOfFile(),
         "big.hex", "程序太大 (4097 Byte)，超出 STC89C51RC 的 Flash 容量 (4096 Byte) ！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        SimBoard board; // whichever family is named, nothing may reach the line
        const ProgramRun ran =
            runMcuFlash({"--json", "-d", c.device, "-p", board.port(), write(c.name, c.content)});
        EXPECT_EQ(ran.exitCode, 2);
        EXPECT_TRUE(ran.err.contains(QString::fromUtf8(c.says))) << ran.err.toStdString();
        // Even with --json nothing goes to stdout, because the refusal comes before any event is
        // printed.
        EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
        // bytesIn of 0 is the proof that the port was never written to, not merely that the run
        // failed.
        EXPECT_EQ(board.sim->stats().bytesIn, 0u);
    }
}

TEST_F(CliScripting, ReadOutReturnsWhatWasWritten) {
    SimBoard board;
    const auto data = randomBytes(5000, 6);
    // Programs 5000 bytes first, so the read-out below has known content to return.
    ASSERT_EQ(
        runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), write("fw.bin", asBytes(data))})
            .exitCode,
        0);
    const QString out = dir.filePath("read.bin");
    // --length equal to the image size makes the file read back comparable byte for byte with the
    // image.
    const ProgramRun ran = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--read", out,
                                        "--length", QString::number(data.size())});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE(ran.out.contains(board.port() + ": read in")) << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains("programmed")) << ran.out.toStdString();
    EXPECT_TRUE(ran.err.isEmpty()) << ran.err.toStdString(); // no warning of Qt's
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), asBytes(data));

    // From a start address, and into a folder that does not exist: refused before the port.
    const QString tail = dir.filePath("tail.bin");
    // 0x08001000 is offset 0x1000 (4096) from the flash start. 4096 + 100 = 4196 lies inside the
    // 5000 programmed bytes, so the expected bytes are data.mid(0x1000, 100).
    const ProgramRun fromStart = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--read",
                                              tail, "--start", "0x08001000", "--length", "100"});
    EXPECT_EQ(fromStart.exitCode, 0) << fromStart.out.toStdString();
    QFile tailFile(tail);
    ASSERT_TRUE(tailFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(tailFile.readAll(), asBytes(data).mid(0x1000, 100));
    const ProgramRun nowhere = runMcuFlash(
        {"-d", "stm32f10xxexx", "-p", board.port(), "--read", dir.filePath("no/such/dir/r.bin")});
    // A missing folder is exit 2, like the other file errors, but here the text is expected on
    // stdout rather than stderr.
    EXPECT_EQ(nowhere.exitCode, 2) << nowhere.out.toStdString();
    EXPECT_TRUE(nowhere.out.contains(QStringLiteral("目录不存在"))) << nowhere.out.toStdString();
}

TEST_F(CliScripting, EraseOnlyLeavesTheFlashErased) {
    stm32sim::Options options;
    // With the flash filled with 0x00 beforehand, only a real erase can leave every byte 0xFF.
    options.initialFill = 0x00; // an old program
    SimBoard board(options);
    const ProgramRun ran = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--erase-only"});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE(ran.out.contains(board.port() + ": erased in")) << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains("programmed")) << ran.out.toStdString();
    const auto flash = board.sim->flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), std::ptrdiff_t(flash.size()));
    // No write commands at all, so the 0xFF comes from the erase alone.
    EXPECT_TRUE(board.sim->stats().writes.empty());
}

TEST_F(CliScripting, AStartAddressLeavesTheFlashBeforeItAlone) {
    stm32sim::Options options;
    options.initialFill = 0x00; // a boot loader of the user's own, say
    // The flash starts at 0x00, so any page erased below the start address would show up as 0xFF.
    SimBoard board(options);
    const auto data = randomBytes(3000, 7);
    const ProgramRun ran = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--start",
                                        "0x08004000", "-v", write("app.bin", asBytes(data))});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    // --start 0x08004000 puts the binary at offset 0x4000.
    EXPECT_EQ(board.flashAt(0x4000, data.size()), data);
    const auto before = board.flashAt(0, 0x4000);
    // All 0x4000 bytes before the start must still be 0x00, so nothing below the start was erased
    // or written.
    EXPECT_EQ(std::count(before.begin(), before.end(), 0x00), 0x4000);

    // A HEX file places itself: --start with it is refused.
    const ProgramRun hex = runMcuFlash(
        {"-d", "stm32f10xxexx", "-p", board.port(), "--start", "0x08004000",
         write("app.hex", hexfile::dataRecords(data, 0x08004000, 16) + hexfile::endOfFile())});
    // Refused with exit 2, since the HEX records already carry their own addresses.
    EXPECT_EQ(hex.exitCode, 2);
    EXPECT_TRUE(hex.err.contains("--start applies to binary files")) << hex.err.toStdString();
}

TEST_F(CliScripting, FirmwareFromStandardInput) {
    const auto data = randomBytes(2000, 8);
    struct Case {
        // The binary case names its format, and the HEX case names none, so "-" is detected by
        // content just as files are.
        QStringList format;
        QByteArray fed;
    } cases[] = {
        {{"--format", "bin"}, asBytes(data)},
        {{}, hexfile::dataRecords(data, 0x08000000, 16) + hexfile::endOfFile()},
    };
    for (const Case& c : cases) {
        SimBoard board;
        QProcess process;
        process.start(QStringLiteral(MCU_FLASH_PROGRAM),
                      QStringList{"-d", "stm32f10xxexx", "-p", board.port()} + c.format +
                          QStringList{"-"});
        ASSERT_TRUE(process.waitForStarted());
        process.write(c.fed);
        // Closing the write channel gives the tool end of file; without it the tool would keep
        // waiting for more firmware.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
        EXPECT_EQ(board.flashAt(0, data.size()), data);
    }
}

// Empty standard input is named as the user gave it, not by the temporary file that holds it.
TEST_F(CliScripting, EmptyStandardInputIsNamedSo) {
    QProcess process;
    // The port does not exist. Only a refusal that comes before the port is opened can give exit 2
    // and the exact message checked below.
    process.start(QStringLiteral(MCU_FLASH_PROGRAM),
                  QStringList{"-d", "stm32f10xxexx", "-p", "/dev/ttyS99", "-"});
    ASSERT_TRUE(process.waitForStarted());
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Compared exactly, so any extra stderr output, including the temporary file's name, fails the
    // test.
    EXPECT_EQ(err, QStringLiteral("mcu-flash: the firmware from the standard input is empty\n"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

TEST_F(CliScripting, AReaderThatGoesAwayDoesNotStopTheDownload) {
    // `mcu-flash ... | head -n 1`: once the reader has gone, printing stops; the download
    // goes on to the end and the exit status tells how it went. The program starts with
    // SIGPIPE at its default action, as from a shell (this test's own process ignores it).
    stm32sim::Options options;
    options.holdWireTime = true;
    SimBoard board(options);
    const auto data = randomBytes(20000, 9);
    QProcess process;
    // $0 becomes the program path and "$@" the arguments that follow it. env resets SIGPIPE to its
    // default action. PIPESTATUS[0] makes the script exit with mcu-flash's own status and not with
    // head's.
    process.start(QStringLiteral("bash"),
                  {"-c",
                   "env --default-signal=PIPE \"$0\" \"$@\" | head -n 1 >/dev/null; "
                   "exit ${PIPESTATUS[0]}",
                   QStringLiteral(MCU_FLASH_PROGRAM), "-d", "stm32f10xxexx", "-p", board.port(),
                   "--trace", dir.filePath("line.trace"), write("fw.bin", asBytes(data))});
    ASSERT_TRUE(process.waitForFinished(60000));
    // 141 is 128 plus SIGPIPE's number 13, the status a shell reports for a process killed by that
    // signal.
    EXPECT_EQ(process.exitCode(), 0) << "141 means it was killed by SIGPIPE";
    EXPECT_EQ(board.flashAt(0, data.size()), data);
}

TEST_F(CliScripting, WhatEachOutputStyleShows) {
    const auto data = randomBytes(4096, 10);
    const QString firmware = write("fw.bin", asBytes(data));
    {
        // A log: no line per block; with --trace, one per block in the trace file.
        SimBoard board;
        const ProgramRun plain = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), firmware});
        EXPECT_EQ(plain.exitCode, 0);
        // "写地址" is the per-block note, which must appear only in the trace file.
        EXPECT_FALSE(plain.out.contains(QStringLiteral("写地址"))) << plain.out.toStdString();
        EXPECT_TRUE(plain.out.contains(QStringLiteral("chip: 0x0414 (STM32F10x 大容量), boot "
                                                      "loader 2.2")))
            << plain.out.toStdString();
        // Every stdout line carries the port prefix, so the output of several boards can be told
        // apart.
        for (const QString& line : plain.out.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(board.port() + ": ")) << line.toStdString();
        SimBoard traced;
        const QString traceFile = dir.filePath("blocks.trace");
        const ProgramRun trace = runMcuFlash(
            {"-d", "stm32f10xxexx", "-p", traced.port(), "--trace", traceFile, firmware});
        EXPECT_EQ(trace.exitCode, 0);
        QFile file(traceFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString traceText = QString::fromUtf8(file.readAll());
        // With 4096 bytes, 16 notes means one note per 256-byte block.
        EXPECT_EQ(traceText.count(QStringLiteral("NOTE  写地址: 0x080")), 16)
            << traceText.toStdString();
    }
    {
        SimBoard board;
        const ProgramRun quiet =
            runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "-q", firmware});
        EXPECT_EQ(quiet.exitCode, 0);
        const QStringList lines = quiet.out.split('\n', Qt::SkipEmptyParts);
        // -q leaves exactly one line, the result.
        ASSERT_EQ(lines.size(), 1) << quiet.out.toStdString();
        EXPECT_TRUE(lines[0].startsWith(board.port() + ": programmed in"));
    }
    {
        SimBoard board;
        const ProgramRun json =
            runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), "--json", firmware});
        EXPECT_EQ(json.exitCode, 0);
        // toHex gives lowercase hex, the form imageSha256 is compared in.
        const QString sha = QString::fromLatin1(
            QCryptographicHash::hash(asBytes(data), QCryptographicHash::Sha256).toHex());
        bool identified = false, started = false;
        for (const QJsonObject& event : jsonEvents(json.out)) {
            // Every event, whatever its kind, must carry a time.
            EXPECT_TRUE(event.contains("time")) << event["event"].toString().toStdString();
            if (event["event"] == "start") {
                started = true;
                EXPECT_EQ(event["imageBytes"].toInt(), 4096);
                EXPECT_EQ(event["imageSha256"].toString(), sha);
            }
            if (event["event"] == "identified") {
                identified = true;
                EXPECT_EQ(event["partId"].toString(), "0x0414");
                EXPECT_EQ(event["bootLoaderVersion"].toString(), "2.2");
            }
            if (event["event"] == "summary") {
                EXPECT_GE(event["boards"].toArray()[0].toObject()["elapsedMs"].toInt(), 0);
            }
        }
        EXPECT_TRUE(started);
        EXPECT_TRUE(identified);
    }
}

TEST_F(CliScripting, PortsThatAreNoSerialPortsAreAPortError) {
    const QString firmware = write("fw.bin", asBytes(randomBytes(100, 11)));
    // /dev/null is a character device and plain.txt an ordinary file. Both exist, so the error is
    // about the kind of file and not about it being missing.
    for (const QString& port : {QStringLiteral("/dev/null"), write("plain.txt", "not a port")}) {
        const ProgramRun ran = runMcuFlash({"-d", "stm32f10xxexx", "-p", port, firmware});
        // Exit 3 is the port error, set apart from 1 for the chip and 2 for the file.
        EXPECT_EQ(ran.exitCode, 3) << port.toStdString() << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains("is not a serial port")) << ran.out.toStdString();
        // What is no serial port needs no list of the programs that hold it.
        EXPECT_FALSE(ran.out.contains(QStringLiteral("正被其他程序使用"))) << ran.out.toStdString();
    }
}

} // namespace
