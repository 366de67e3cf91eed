// DTR/RTS sequences, the Go command, the trace and the diagnosis end to end: the engines and
// mcu-flash against the simulated chips over pseudo-terminals.

#include "event_wait.h"
#include "lpc_harness.h"
#include "lpc_sim.h"
#include "program_run.h"
#include "serial_transport.h"
#include "stm32_engine.h"
#include "stm32_sim_board.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Stands in for the UI side of a download and keeps only what finished() reports; status, log and
// progress calls are dropped. The result starts as ChipFailed, so a run that never calls
// finished() can never be read as a success.
class Reporter : public core::DownloadReporter {
public:
    void status(const QString&) override {}
    void logLine(const QString&) override {}
    void progress(int) override {}
    void finished(core::DownloadResult r, const QString& text) override {
        ended = true;
        result = r;
        message = text;
    }
    bool ended = false;
    core::DownloadResult result = core::DownloadResult::ChipFailed;
    QString message;
};

// Byte i is i * 13 + 5 cut to eight bits, e.g. i = 20 gives 265, stored as 9. Because 13 is odd,
// any 256 consecutive bytes are all different, so a block written at the wrong offset does not
// compare equal by chance.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i * 13 + 5);
    return data;
}

// An unreadable or missing file yields an empty string, so the contains() checks on the trace fail
// instead of the test stopping here.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A real line: the engine's DTR/RTS requests reach the port layer for the pseudo-terminal,
// in the order of the (swapped) entry and exit sequences, and the download goes through.
TEST(CliLines, SequencesReachThePortLayerOfARealLine) {
    // Created first, so it is already in place when the engine opens the board's pseudo-terminal.
    testing_support::LineRecorder recorder;
    SimBoard board;
    const auto image = pattern(1000);
    core::SerialTransport line;
    stm32::Stm32Engine engine;
    Reporter reporter;
    core::DownloadRequest request;
    request.portPath = board.port();
    request.image = image;
    request.reset = {true, 100};
    // In the sequence text a bare line name raises that line, a leading '-' lowers it and a number
    // is a pause. Only the parsed steps are taken; any parse error reported alongside them is not
    // looked at.
    request.lines.entry =
        core::parseLineSequence(QStringLiteral("-dtr,rts,30,dtr,30,-dtr")).sequence;
    // The swap applies to the engine's own exit sequence as well as to this entry, which is why
    // the expected list ends with RTS and DTR, not DTR and RTS.
    request.lines.swapLines = true;
    engine.start(request, line, reporter);
    // ASSERT, so the checks below never run against a download that has not ended within the wait
    // limit.
    ASSERT_TRUE(testing_support::waitUntil([&] { return reporter.ended; }, 20000));
    EXPECT_EQ(reporter.result, core::DownloadResult::Programmed) << reporter.message.toStdString();
    EXPECT_EQ(board.flashStart(image.size()), image);
    using platform::ModemLine;
    // Only events on this board's port are kept. Pauses leave no event, so the six pairs are the
    // four line changes of the entry and the two of the exit, in the order they reached the port
    // layer.
    std::vector<std::pair<ModemLine, bool>> seen;
    for (const auto& e : recorder.modemEvents())
        if (e.path == board.port()) seen.emplace_back(e.line, e.raised);
    // Entry -rts,dtr,30,rts,30,-rts; the STM32 exit dtr,5,-rts swapped: rts,5,-dtr.
    const std::vector<std::pair<ModemLine, bool>> expected = {
        {ModemLine::Rts, false}, {ModemLine::Dtr, true}, {ModemLine::Rts, true},
        {ModemLine::Rts, false}, {ModemLine::Rts, true}, {ModemLine::Dtr, false}};
    // The vectors compare element by element, so an event out of order fails as surely as a
    // missing one.
    EXPECT_EQ(seen, expected);
}

// The firmware is written as a raw binary file so the command line takes the STM32 path with --go
// and a trace file.
TEST(CliLines, Stm32GoWithATraceOfTheWholeRun) {
    QTemporaryDir dir;
    SimBoard board;
    const auto image = pattern(3000);
    const QString firmware = dir.filePath("fw.bin");
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    file.close();
    const QString trace = dir.filePath("run.trace");
    const ProgramRun ran = runMcuFlash(
        {"-d", "stm32f10xxexx", "-p", board.port(), "--go", "--trace", trace, firmware});
    EXPECT_EQ(ran.exitCode, 0) << (ran.out + ran.err).toStdString();
    EXPECT_EQ(board.flashStart(image.size()), image);
    const QString text = readAll(trace);
    // 0x21 is the STM32 boot loader's Go command and 0xDE its complement (0x21 XOR 0xFF), so the
    // trace must show Go sent as a command frame.
    EXPECT_TRUE(text.contains(QStringLiteral("TX    21 DE"))) << text.left(2000).toStdString();
    // The Go address 0x08000000 as four big-endian bytes followed by their XOR checksum: 08 ^ 00 ^
    // 00 ^ 00 = 08.
    EXPECT_TRUE(text.contains(QStringLiteral("TX    08 00 00 00 08")));
    EXPECT_TRUE(text.contains(QStringLiteral("NOTE  程序已从 0x08000000 启动")));
    // No reset asked for: both lines lowered as the port opened, no exit step after Go.
    EXPECT_EQ(text.count(QStringLiteral("DTR   ")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("DTR   0")));
    EXPECT_TRUE(text.contains(QStringLiteral("RTS   0")));
}

// Each case pairs a device name with the Go command the CLI must send last. "A" and "T" are the
// LPC loader's ARM and Thumb modes, and a Cortex-M part such as the LPC1768 runs only in Thumb
// state.
TEST(CliLines, LpcGoAfterTheDownloadInTheCoresState) {
    struct Case {
        const char* device;
        const char* simPart; // nullptr: the simulator's classic LPC2136
        QByteArray go;
    };
    for (const Case& c : {Case{"lpc2136", nullptr, "G 0 A"}, Case{"LPC1768", "LPC1768", "G 0 T"}}) {
        SCOPED_TRACE(c.device);
        lpcsim::Options options;
        // With no simPart the options keep their default part.
        if (c.simPart) options.partId = lpcsim::partIdFor(c.simPart);
        lpcsim::Simulator sim{options};
        ASSERT_TRUE(sim.start());
        QTemporaryDir dir;
        const auto image = lpctest::makeImage(3000, 4);
        const QString firmware = lpctest::writeFile(dir, "fw.hex", lpctest::toHex(image));
        const ProgramRun ran = runMcuFlash({"--device", c.device, "--port", sim.slavePath(),
                                            "--wait-factor", "1", "--go", firmware});
        EXPECT_EQ(ran.exitCode, 0) << (ran.out + ran.err).toStdString();
        // Past the vector table, whose checksum word the download sets for the part.
        const auto want = lpctest::padded(image);
        const auto flash = sim.flash();
        ASSERT_GE(flash.size(), want.size());
        // The first 0x20 bytes are skipped because they hold the vector table, whose checksum word
        // the download rewrites. From 0x20 onward the flash must equal the padded image byte for
        // byte.
        EXPECT_TRUE(std::equal(want.begin() + 0x20, want.end(), flash.begin() + 0x20));
        const std::vector<QByteArray> commands = sim.commands();
        ASSERT_FALSE(commands.empty());
        // trimmed() drops the line ending the loader protocol sends, so only the command text is
        // compared.
        EXPECT_EQ(commands.back().trimmed(), c.go);
        EXPECT_TRUE(ran.out.contains(QStringLiteral("程序已从 0x00000000 启动")))
            << ran.out.toStdString();
    }
}

TEST(CliLines, ASilentChipEndsWithTheDiagnosis) {
    stm32sim::Options options;
    // Silence starting at answer 0 means the chip never answers at all, not even the first sync.
    options.fault = stm32sim::Fault::Silence;
    options.faultAtAnswer = 0;
    SimBoard board(options);
    QTemporaryDir dir;
    const QString firmware = dir.filePath("fw.bin");
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content does not matter: with a silent chip no byte of it is ever sent.
    file.write(QByteArray(512, '\x33'));
    file.close();
    const ProgramRun ran = runMcuFlash({"-d", "stm32f10xxexx", "-p", board.port(), firmware});
    // Exit code 1 is the chip-failure code. The diagnosis text must also name BOOT0.
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_TRUE(ran.out.contains(QStringLiteral("诊断：芯片没有任何应答")) &&
                ran.out.contains(QStringLiteral("BOOT0")))
        << ran.out.toStdString();
}

} // namespace
