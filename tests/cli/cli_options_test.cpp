// The command line: every option read as meant, every nonsense refused with a reason.

#include "board_outcome.h"
#include "exit_codes.h"
#include "options.h"

#include <gtest/gtest.h>

namespace {

// Checks the command-line parser and the exit-code combiner from outside. cli::parseArguments
// turns an argument list into a ParseResult, where ok() and error tell a refusal from a success.
// cli::downloadRequest then maps the accepted cli::Options onto the core::DownloadRequest the
// engine runs. Parameterised suites feed refused lines and expect a named reason in each error,
// while plain tests trace accepted lines through to request fields, usage text and exit codes.
// Most lines are written as one string and cut at blanks by split, so an argument holding a blank
// must be built as a list by hand.
QStringList split(const char* line) {
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One refused command line and the text its error must contain; the reason is matched as a
// substring, so it names only the distinctive part of a longer message.
struct Refusal {
    const char* line;
    const char* reason; // part of the message
};

class RefusedLines : public testing::TestWithParam<Refusal> {};

// Each refusal must both fail ok() and carry its reason; the line and the actual error are
// streamed on failure, so a wrong message shows what was said instead.
TEST_P(RefusedLines, SayWhy) {
    const cli::ParseResult result = cli::parseArguments(split(GetParam().line));
    EXPECT_FALSE(result.ok()) << GetParam().line;
    EXPECT_TRUE(result.error.contains(QString::fromUtf8(GetParam().reason)))
        << result.error.toStdString();
}

// The lines pin the order in which checks fire. An unknown option or a valued --verify is reported
// even with no device, and a missing value after --port outranks the missing firmware file.
// --trace refuses to swallow a following option as its file. Family limits such as read-back or
// --6t are refused at parse time. --entry and --exit steps are reported by 1-based position, so in
// "dtr,dtx" the bad step is 2.
INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedLines,
    testing::Values(
        Refusal{"", "no device given"}, Refusal{"--port /dev/ttyUSB0 f.hex", "no device given"},
        Refusal{"--device NOSUCHCHIP --port /dev/ttyUSB0 f.hex", "unknown device \"NOSUCHCHIP\""},
        Refusal{"--device STC89C52RC f.hex", "no port given"},
        Refusal{"--device STC89C52RC --port /dev/ttyUSB0", "no firmware file"},
        Refusal{"--device STC89C52RC --port /dev/ttyUSB0 a.hex b.hex", "one firmware file"},
        Refusal{"--device STC89C52RC --port", "--port wants a value"},
        Refusal{"--device STC89C52RC --port= f.hex", "--port wants a port"},
        Refusal{"--frobnicate", "unknown option --frobnicate"},
        Refusal{"--verify=yes", "--verify takes no value"},
        Refusal{"--device STC89C52RC --baud fast --port p f.hex", "--baud wants a whole number"},
        Refusal{"--device STC89C52RC --baud 0 --port p f.hex", "from 1200 to 3000000"},
        Refusal{"--device STC89C52RC --reset sometimes --port p f.hex", "\"pulse\" or \"none\""},
        Refusal{"--device STC89C52RC --reset-ms -5 --port p f.hex", "--reset-ms wants"},
        Refusal{"--device STC89C52RC --reset none --reset-ms 50 --port p f.hex",
                "--reset-ms needs --reset pulse"},
        Refusal{"--device STC89C52RC --6t --12t --port p f.hex", "exclude each other"},
        Refusal{"--device LPC2138 --6t --port p f.hex", "STC89 devices only"},
        Refusal{"--device STC89C52RC --wait-factor 3 --port p f.hex", "LPC2000 devices only"},
        Refusal{"--device LPC2138 --wait-factor 0 --port p f.hex", "--wait-factor wants"},
        // Given twice: refused, not the last one taken.
        Refusal{"--device STC89C52RC --device LPC2138 --port p f.hex", "--device given twice"},
        Refusal{"-d STC89C52RC -b 9600 --baud 19200 -p p f.hex", "--baud given twice"},
        // --reset-ms means nothing without the pulse it times.
        Refusal{"--device STC89C52RC --reset-ms 50 --port p f.hex",
                "--reset-ms needs --reset pulse"},
        // What a family cannot do is refused before any port opens.
        Refusal{"--device STC89C52RC --verify --port p f.hex", "cannot read its flash back"},
        Refusal{"-d STC89C52RC -v -p p f.hex", "cannot read its flash back"},
        Refusal{"--device STC89C52RC --read out.bin --port p", "--read: the STC89"},
        Refusal{"--device STC89C52RC --erase-only --port p", "--erase-only: the STC89"},
        Refusal{"--device LPC2138 --start 0x1000 --port p f.hex", "STM32 devices only"},
        Refusal{"--device stm32f10xxexx --read a.bin --erase-only --port p", "exclude each other"},
        Refusal{"--device stm32f10xxexx --read a.bin --port p f.bin",
                "--read takes no firmware file"},
        Refusal{"--device stm32f10xxexx --read a.bin --port p --port q", "give one --port"},
        Refusal{"--device stm32f10xxexx --length 100 --port p f.bin", "--length needs --read"},
        Refusal{"--device stm32f10xxexx --read a.bin --length 0 --port p", "--length wants"},
        Refusal{"--device stm32f10xxexx --start banana --port p f.bin", "--start wants"},
        Refusal{"--device stm32f10xxexx --format srec --port p f.bin", "\"hex\" or \"bin\""},
        Refusal{"--device stm32f10xxexx --erase-only --verify --port p",
                "--verify goes with writing"},
        // DTR/RTS sequences: a bad step is named with its position, before any port opens.
        Refusal{"--device stm32f10xxexx --entry dtr,dtx --port p f.bin",
                "--entry: step 2 \"dtx\" is not dtr, rts"},
        Refusal{"--device stm32f10xxexx --exit rts,-20 --port p f.bin",
                "--exit: step 2 \"-20\": a wait cannot be negative"},
        Refusal{"--device stm32f10xxexx --entry rts,20000 --port p f.bin", "at most 10000 ms"},
        Refusal{"--device stm32f10xxexx --entry rts,10,-rts --reset pulse --port p f.bin",
                "--entry and --reset exclude each other"},
        Refusal{"--device stm32f10xxexx --reset none --entry rts --port p f.bin",
                "--entry and --reset exclude each other"},
        Refusal{"--device STC89C52RC --go --port p f.hex", "no Go command"},
        Refusal{"--device stm32f10xxexx --trace --port p f.bin",
                "--trace wants a file, not \"--port\""},
        // The STC chips of today: the frequency only for the models that trim.
        Refusal{"--device stm32 --clock 11.0592 --port p f.bin", "--clock applies to the STC15"},
        Refusal{"--device STC12C5A60S2 --clock 11.0592 --port p f.hex",
                "--clock applies to the STC15"},
        Refusal{"--device STC89C52RC --clock 11.0592 --port p f.hex",
                "--clock applies to the STC15"},
        Refusal{"--device stc --clock fast --port p f.hex", "--clock wants a frequency in MHz"},
        Refusal{"--device stc --clock -3 --port p f.hex", "--clock wants a frequency in MHz"},
        Refusal{"--device stc --clock 12 --clock 24 --port p f.hex", "--clock given twice"},
        Refusal{"--device LPC2138 --eeprom e.bin --port p f.hex", "--eeprom applies to STC12"},
        Refusal{"--device STC15W4K56S4 --6t --port p f.hex", "STC89 devices only"},
        Refusal{"--device STC8A8K64S4A12 --verify --port p f.hex",
                "the STC8 boot loader cannot read its flash back"}));

// An accepted line for a clock-trimming model: the device name in lower case is still found,
// stcModel must be set, and the frequency given in MHz arrives in Hz, so 11.0592 × 1,000,000 =
// 11,059,200.
TEST(CliOptions, TheStcOptionsOfTodayReachTheRequest) {
    const cli::ParseResult result = cli::parseArguments(
        split("--device stc15w4k56s4 --clock 11.0592 --eeprom e.bin --port p fw.hex"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_NE(result.options.device->stcModel, nullptr);
    const core::DownloadRequest request = cli::downloadRequest(result.options);
    // clockHz is optional and is set only when --clock was given, as the generic device below
    // shows.
    ASSERT_TRUE(request.clockHz.has_value());
    EXPECT_DOUBLE_EQ(*request.clockHz, 11059200.0);
    EXPECT_EQ(request.eepromPath, QStringLiteral("e.bin"));
    // Time to switch the board off and on.
    EXPECT_EQ(request.connectLimitSeconds, 20);

    // A bare family word selects a generic device that devices::isAnyStc accepts, and without
    // --clock the request carries no frequency.
    const cli::ParseResult any = cli::parseArguments(split("--device STC --port p fw.hex"));
    ASSERT_TRUE(any.ok()) << any.error.toStdString();
    EXPECT_TRUE(devices::isAnyStc(any.options.device));
    EXPECT_FALSE(cli::downloadRequest(any.options).clockHz.has_value());
    // The STC89 items keep their three seconds.
    const cli::ParseResult stc89 =
        cli::parseArguments(split("--device STC89C52RC --port p fw.hex"));
    ASSERT_TRUE(stc89.ok());
    EXPECT_EQ(cli::downloadRequest(stc89.options).connectLimitSeconds, 3);
}

// Short forms -d, -p, -b, -v and -q stand for their long options, a lone "-" is taken as the
// firmware path, and --format hex sets firmwareFormat for it.
TEST(CliOptions, ShortFormsAndNewOptionsReachTheRequest) {
    const cli::ParseResult result =
        cli::parseArguments(split("-d stm32f10xxexx -p /dev/ttyUSB0 -b 57600 -v -q --trace t.log "
                                  "--format hex --start 0x08004000 -"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const cli::Options& o = result.options;
    EXPECT_EQ(o.device->family, devices::Family::Stm32);
    EXPECT_EQ(o.ports, QStringList({"/dev/ttyUSB0"}));
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.tracePath, QStringLiteral("t.log"));
    const core::DownloadRequest request = cli::downloadRequest(o);
    EXPECT_EQ(request.tracePath, QStringLiteral("t.log"));
    EXPECT_EQ(request.baud, 57600u);
    EXPECT_TRUE(request.verify);
    EXPECT_EQ(request.firmwarePath, QStringLiteral("-"));
    EXPECT_EQ(request.firmwareFormat, hexrecords::FileFormat::Hex);
    // --start is read as hex with its 0x prefix and kept as an optional 32-bit address, so
    // 0x08004000 arrives unchanged.
    EXPECT_EQ(request.startAddress, std::optional<std::uint32_t>(0x08004000));
    EXPECT_EQ(request.operation, core::DownloadOperation::Program);

    // --read switches the operation to Read and takes its own output path instead of a firmware
    // file; --length accepts hex, so 0x400 becomes 1024 bytes.
    const cli::ParseResult read =
        cli::parseArguments(split("--device stm32f10xxexx --port p --read out.bin --length 0x400"));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const core::DownloadRequest readRequest = cli::downloadRequest(read.options);
    EXPECT_EQ(readRequest.operation, core::DownloadOperation::Read);
    EXPECT_EQ(readRequest.readPath, QStringLiteral("out.bin"));
    EXPECT_EQ(readRequest.readLength, std::optional<std::uint32_t>(0x400));

    // --erase-only needs neither a firmware file nor --read, and sets the EraseOnly operation on a
    // family that allows it.
    const cli::ParseResult erase = cli::parseArguments(split("-d LPC2138 -p p --erase-only"));
    ASSERT_TRUE(erase.ok()) << erase.error.toStdString();
    EXPECT_EQ(cli::downloadRequest(erase.options).operation, core::DownloadOperation::EraseOnly);
}

// One line using most Flash options at once. The lower-case device name is reported in its
// canonical upper-case spelling, and --port=VALUE is read like --port VALUE. Duplicate ports are
// dropped while first-seen order is kept, so three --port options give two ports.
TEST(CliOptions, EveryOptionReachesTheRequest) {
    const cli::ParseResult result = cli::parseArguments(
        split("--device stc89c52rc --port /dev/ttyUSB0 --port=COM3 --port /dev/ttyUSB0 "
              "--baud 9600 --reset pulse --reset-ms 250 --6t --json fw.hex"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const cli::Options& o = result.options;
    EXPECT_EQ(o.action, cli::Action::Flash);
    ASSERT_NE(o.device, nullptr);
    EXPECT_STREQ(o.device->name, "STC89C52RC");
    // A port named twice is one board.
    EXPECT_EQ(o.ports, QStringList({"/dev/ttyUSB0", "COM3"}));
    EXPECT_TRUE(o.json);
    const core::DownloadRequest request = cli::downloadRequest(o);
    EXPECT_EQ(request.device, o.device);
    EXPECT_EQ(request.firmwarePath, QStringLiteral("fw.hex"));
    EXPECT_EQ(request.baud, 9600u);
    // --reset pulse with --reset-ms 250 reaches the request as a pulse flag with its width in
    // milliseconds, and --6t appears as doubleSpeed.
    EXPECT_TRUE(request.reset.pulse);
    EXPECT_EQ(request.reset.pulseMs, 250);
    EXPECT_TRUE(request.doubleSpeed);
    // verify stays false when --verify is absent.
    EXPECT_FALSE(request.verify);
}

// Options not given must leave the request's own defaults. baud is compared against a
// default-constructed DownloadRequest rather than a fixed number, so the check follows whatever
// default the request sets. --wait-factor, allowed for this device, passes straight through as 7.
TEST(CliOptions, DefaultsLeaveTheEngineItsOwn) {
    const cli::ParseResult result =
        cli::parseArguments(split("--device LPC2138 --port p --wait-factor 7 fw.bin"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const core::DownloadRequest request = cli::downloadRequest(result.options);
    const core::DownloadRequest plain;
    EXPECT_EQ(request.baud, plain.baud);
    EXPECT_FALSE(request.reset.pulse); // reset by hand unless asked
    EXPECT_EQ(request.waitFactor, 7);
    EXPECT_FALSE(request.verify);
}

// A device item is found by the first word of its listed name, without regard to case, as the
// lower-case stm32f10xxexx shows.
TEST(CliOptions, AFamilyItemAnswersToItsFirstWord) {
    const cli::ParseResult result =
        cli::parseArguments(split("--device stm32f10xxexx --port p fw.hex"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.options.device->family, devices::Family::Stm32);
    // The whole name, with its blank, works too.
    const cli::ParseResult whole = cli::parseArguments(
        {"--device", QStringLiteral("STM32F10xxExx 家族"), "--port", "p", "fw.hex"});
    // The full name holds a blank and non-ASCII text, so its arguments are built as a list instead
    // of through split; both spellings must resolve to the same device pointer.
    EXPECT_EQ(whole.options.device, result.options.device);
}

// Each of these actions is accepted with no device, port or file, and --json alongside
// --list-ports leaves the action as ListPorts.
TEST(CliOptions, ListingsAndHelpNeedNothingElse) {
    EXPECT_EQ(cli::parseArguments(split("--list-devices")).options.action,
              cli::Action::ListDevices);
    EXPECT_EQ(cli::parseArguments(split("--list-ports --json")).options.action,
              cli::Action::ListPorts);
    EXPECT_EQ(cli::parseArguments(split("--help")).options.action, cli::Action::Help);
    EXPECT_EQ(cli::parseArguments(split("--version")).options.action, cli::Action::Version);
    // "--" ends the options: a file may begin with a dash.
    const cli::ParseResult dashed =
        cli::parseArguments(split("--device STC89C52RC --port p -- --odd.hex"));
    // After "--" every argument is positional, so "--odd.hex" becomes the firmware path instead of
    // an unknown option.
    ASSERT_TRUE(dashed.ok()) << dashed.error.toStdString();
    EXPECT_EQ(dashed.options.firmwarePath, QStringLiteral("--odd.hex"));
}

// Every usage line must fit 80 characters and the text must run past 40 lines; each option name is
// then searched for as a substring of the whole text.
TEST(CliOptions, HelpFitsEightyColumnsAndNamesEveryOption) {
    const QStringList lines = cli::usageText().split('\n');
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 80) << line.toStdString();
    EXPECT_GT(lines.size(), 40);
    for (const char* option :
         {"--device",       "--port",       "--baud",   "--reset",      "--reset-ms",
          "--entry",        "--exit",       "--go",     "--swap-lines", "--invert-lines",
          "--wait-factor",  "--6t",         "--12t",    "--clock",      "--eeprom",
          "--format",       "--start",      "--verify", "--read",       "--length",
          "--erase-only",   "--quiet",      "--trace",  "--unprotect",  "--json",
          "--list-devices", "--list-ports", "--help",   "--version"})
        EXPECT_TRUE(cli::usageText().contains(QLatin1String(option))) << option;
}

using core::DownloadResult;

// One row of the exit-code table: the per-board results, a signal number (0 for none) and the exit
// code expected from combining them.
struct Precedence {
    std::vector<DownloadResult> results;
    int signal;
    int exitCode;
};

class ExitPrecedence : public testing::TestWithParam<Precedence> {};

// Each board outcome is built with only its result set, so the combined code depends on the
// results and the signal alone.
TEST_P(ExitPrecedence, TheWorstBoardCounts) {
    std::vector<cli::BoardOutcome> boards;
    for (DownloadResult result : GetParam().results) {
        cli::BoardOutcome board;
        board.result = result;
        boards.push_back(board);
    }
    EXPECT_EQ(cli::combinedExitCode(boards, GetParam().signal), GetParam().exitCode);
}

// Precedence is not by numeric size: FileError (2) beats PortError (3), which beats ChipFailed
// (1), and boards that all report Programmed give 0. A nonzero signal overrides the results with
// 128 plus the signal, so 2 gives 130 and 15 gives 143.
INSTANTIATE_TEST_SUITE_P(
    Cli, ExitPrecedence,
    testing::Values(Precedence{{DownloadResult::Programmed}, 0, 0},
                    Precedence{{DownloadResult::Programmed, DownloadResult::Programmed}, 0, 0},
                    Precedence{{DownloadResult::Programmed, DownloadResult::ChipFailed}, 0, 1},
                    Precedence{{DownloadResult::ChipFailed, DownloadResult::PortError}, 0, 3},
                    Precedence{{DownloadResult::PortError, DownloadResult::FileError}, 0, 2},
                    Precedence{{DownloadResult::FileError, DownloadResult::ChipFailed}, 0, 2},
                    Precedence{{DownloadResult::Programmed, DownloadResult::Cancelled}, 2, 130},
                    Precedence{{DownloadResult::Programmed}, 15, 143}));

} // namespace
