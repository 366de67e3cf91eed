// The simulator as a program: it prints the device to open, answers the handshake and
// takes its fault options from the command line.

#include "serial_line.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Exchange {
    QByteArray send;
    QByteArray expect;
};

// Writes `send`, then reads until at least `want` bytes have come or 100 rounds have passed, each
// waiting up to 20 ms. A short answer is returned as it is, so the caller's comparison shows what
// was missing. One read can pass `want` when a chunk holds more than was asked for.
QByteArray talk(platform::SerialLine& line, const QByteArray& send, qsizetype want) {
    line.write(send.constData(), send.size());
    QByteArray got;
    for (int i = 0; i < 100 && got.size() < want; ++i) {
        if (!line.waitReadable(20)) continue;
        char buffer[256];
        const auto n = line.read(buffer, sizeof buffer);
        if (n > 0) got.append(buffer, n);
    }
    return got;
}

// Starts the simulator, takes the first line it prints as the device path, opens that line with
// default settings and plays the script in order. Each step reads only as many bytes as its
// expected answer, so a longer real answer leaves its tail to be read by the next step. The
// process is terminated at the end, and it must exit within five seconds.
void runProgram(const QStringList& arguments, const std::vector<Exchange>& script) {
    QProcess sim;
    sim.start(QStringLiteral(LPC_SIM_PROGRAM), arguments);
    ASSERT_TRUE(sim.waitForStarted(5000));
    // The path is known only once the program has printed it, so nothing can be opened before its
    // output is ready.
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(sim.readLine().trimmed());
    platform::SerialLine line;
    ASSERT_TRUE(line.open(path)) << path.toStdString();
    line.configure(platform::LineSettings{});
    for (const Exchange& e : script)
        EXPECT_EQ(talk(line, e.send, e.expect.size()), e.expect) << e.send.constData();
    line.close();
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(5000));
}

// Every handshake line is echoed before its OK or 0 until "A 0" turns echo off. After that, J
// returns only the code and the part id, and E and P return bare codes.
TEST(LpcSimProgram, HandshakeAndPartId) {
    runProgram({"--part", "196353"}, {{"?", "Synchronized\r\n"},
                                      {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
                                      {"11059.2\r\n", "11059.2\r\nOK\r\n"},
                                      {"U 23130\r\n", "U 23130\r\n0\r\n"},
                                      {"A 0\r\n", "A 0\r\n0\r\n"},
                                      {"J\r\n", "0\r\n196353\r\n"},
                                      {"E 0 7\r\n", "9\r\n"},   // not prepared
                                      {"P 8 8\r\n", "7\r\n"}}); // LPC2131 has sectors 0..7
}

// These options make the clock-frequency step answer 12 in place of OK. Its echo still comes
// first, and the earlier steps run as usual.
TEST(LpcSimProgram, NackOption) {
    runProgram({"--nack", "2", "--error-code", "12"},
               {{"?", "Synchronized\r\n"},
                {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
                {"11059.2\r\n", "11059.2\r\n12\r\n"}});
}

// Part names are taken in any case. An unknown name makes the program end by itself with exit code
// 2 and a usage hint on standard error, so here it needs no terminate.
TEST(LpcSimProgram, PartByName) {
    runProgram({"--part", "lpc1768"}, {{"?", "Synchronized\r\n"},
                                       {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
                                       {"11059.2\r\n", "11059.2\r\nOK\r\n"},
                                       {"U 23130\r\n", "U 23130\r\n0\r\n"},
                                       {"A 0\r\n", "A 0\r\n0\r\n"},
                                       {"J\r\n", "0\r\n637615927\r\n"},
                                       {"W 268435712 256\r\n", "14\r\n"}, // the loader's RAM
                                       {"P 29 29\r\n", "0\r\n"}});
    // A name the simulator does not play is refused.
    QProcess sim;
    sim.start(QStringLiteral(LPC_SIM_PROGRAM), {"--part", "LPC9999"});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_TRUE(sim.readAllStandardError().contains("--part NAME|ID"));
}

} // namespace

namespace {

// Help goes to standard output with exit code 0. An unknown option goes to standard error with
// exit code 2, and the message begins with the usage line.
TEST(LpcSimProgram, HelpIsPrintedWithExitZeroAndBadOptionsRefused) {
    QProcess help;
    help.start(QStringLiteral(LPC_SIM_PROGRAM), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    // Every option the simulator takes is explained.
    for (const char* option :
         {"--part", "--nack", "--error-code", "--garbage", "--silence", "--hangup", "--split",
          "--seed", "--wire-time", "--datasheet-timings", "--flash", "--corrupt-byte", "--help"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;
    // Every help line must fit an 80-column terminal.
    for (const QString& line : text.split('\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();

    QProcess wrong;
    wrong.start(QStringLiteral(LPC_SIM_PROGRAM), {"--no-such-option", "1"});
    ASSERT_TRUE(wrong.waitForFinished(5000));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().startsWith("usage: lpc_sim"));
}

} // namespace
