// Usage and file errors are refused before any board: on stderr, with exit 2, with nothing
// on stdout. The port named in every case does not exist, so a run that got as far as
// opening it would end with a port error (exit 3) instead.

#include "program_run.h"
#include "settings_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Every run passes this path with -p. A run that clears all the checks fails when it opens the
// path, with exit 3, which keeps a passing run apart from a refused one.
constexpr const char* kNoPort = "/dev/mcu-flash-test-no-such-port";

// Each Files owns a fresh temporary directory, so the files written for one case vanish when that
// case's Files goes out of scope.
struct Files {
    QTemporaryDir dir;
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because the helper returns a value. If the open fails, the
        // path is still returned and the run goes on without that file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
};

// kRecord is a data record and kEnd the end-of-file record. kHex joins them around a second data
// record, one record per CRLF-ended line, to give the well-formed file that the cases below pair
// with bad options.
const QByteArray kRecord = ":0400000001020304F2";
const QByteArray kEnd = ":00000001FF";
const QByteArray kHex = kRecord + "\r\n:0400040005060708DE\r\n" + kEnd + "\r\n";

// `what` labels the trace. Each case's arguments get "-p" and kNoPort put in front of them.
struct Refusal {
    const char* what;
    QStringList arguments; // "{file}" stands for `file`, "{eeprom}" for `eeprom`
    QByteArray file;       // written as firmware.<fileSuffix>
    // Cases with no firmware use an empty suffix. A file named "firmware." is still written for
    // them but never passed.
    const char* fileSuffix;
    const char* says; // in stderr, UTF-8
    // Left empty unless the case needs it. An eeprom.bin file is written for every case anyway.
    QByteArray eeprom = {};
};

// Each entry must be refused with exit 2 and nothing on stdout. There are two size cases. 1100 *
// 1024 = 1126400 bytes gets the general 1048576-byte limit, while 1048577, one byte over, gets the
// message naming the 1024K flash. The EEPROM cases compare 4000 with the named model's 3072 bytes,
// and 60000 with 57344, the largest of the family. The clock cases put 50 against a top of 35.000.
// TheSameFilesPassWhereTheyFit feeds in exactly 1048576 bytes, 3072 bytes and 35.
const Refusal kRefusals[] = {
    {"--serial without --record",
     {"-d", "stm32", "--serial", "0x08001000", "{file}"},
     kHex,
     "hex",
     "--serial needs --record"},
    {"--serial for an STC89",
     {"-d", "STC89C52RC", "--record", "prod.sqlite", "--serial", "0x100", "{file}"},
     kHex,
     "hex",
     "--serial: the STC89 download cannot place a serial number yet"},
    {"a serial format that is none",
     {"-d", "stm32", "--record", "prod.sqlite", "--serial", "0x08001000", "--serial-format", "u16",
      "{file}"},
     kHex,
     "hex",
     "--serial-format: "},
    {"a record address of another database",
     {"-d", "stm32", "--record", "mysql://line:hunter2@db/prod", "{file}"},
     kHex,
     "hex",
     "neither a file nor a postgresql:// address"},
    {"two records on one line",
     {"-d", "stm32", "{file}"},
     kRecord + ":0400040005060708DE\n" + kEnd + "\n",
     "hex",
     "HEX文件格式错误，第1行：校验和后有多余字符"},
    {"two records on one line, for the STC89",
     {"-d", "STC89C52RC", "{file}"},
     kRecord + " x\n" + kEnd + "\n",
     "hex",
     "HEX文件格式错误，第1行：校验和后有多余字符"},
    {"--format bin with an Intel HEX file",
     {"-d", "stm32", "--format", "bin", "{file}"},
     kHex,
     "bin",
     "--format bin, but "},
    {"--format bin with a damaged Intel HEX file",
     {"-d", "LPC2138", "--format", "bin", "{file}"},
     kRecord + "\n:04000400050607\n",
     "txt",
     "is Intel HEX"},
    {"--read with --unprotect",
     {"-d", "stm32", "--read", "out.bin", "--unprotect"},
     {},
     "",
     "--unprotect and --read exclude each other"},
    {"a HEX file with only an end record, STM32",
     {"-d", "stm32", "{file}"},
     kEnd + "\n",
     "hex",
     "文件中没有可下载的数据"},
    {"a HEX file with only an end record, LPC",
     {"-d", "LPC2138", "{file}"},
     kEnd + "\n",
     "hex",
     "文件中没有可下载的代码"},
    {"a HEX file with only an end record, STC",
     {"-d", "STC15W4K56S4", "{file}"},
     kEnd + "\n",
     "hex",
     "目标文件无可下载的数据，文件不可用 ！"},
    {"a binary of 1.1 MB for any STM32",
     {"-d", "stm32", "{file}"},
     QByteArray(1100 * 1024, '\x5A'),
     "bin",
     "文件太大，不能超过 1048576 Byte"},
    {"a binary of 1048577 bytes for any STM32",
     {"-d", "stm32", "{file}"},
     QByteArray(1048577, '\x5A'),
     "bin",
     "文件太大，不能用于1024K Flash（映像 1048577 Byte）"},
    {"--start on no part's page boundary",
     {"-d", "stm32", "--start", "0x08004010", "{file}"},
     QByteArray(64, '\x5A'),
     "bin",
     "--start 0x08004010 is on no page or sector boundary of any STM32 part"},
    {"--clock beyond an STC15's oscillator",
     {"-d", "STC15W4K56S4", "--clock", "50", "{file}"},
     kHex,
     "hex",
     "IRC 频率 50.000 MHz 超出 STC15W4K56S4 的调频范围（5 ~ 35.000 MHz）！"},
    {"--clock beyond every STC's oscillator",
     {"-d", "stc", "--clock", "50", "{file}"},
     kHex,
     "hex",
     "IRC 频率 50.000 MHz 超出所有 STC 型号的调频范围（5 ~ 35.000 MHz）！"},
    {"an EEPROM image larger than the model's EEPROM",
     {"-d", "STC15W4K56S4", "--eeprom", "{eeprom}", "{file}"},
     kHex,
     "hex",
     "EEPROM 映像太大 (4000 Byte)，超出 STC15W4K56S4 的 EEPROM 容量 (3072 Byte) ！",
     QByteArray(4000, '\x11')},
    {"an EEPROM image larger than every model's EEPROM",
     {"-d", "stc", "--eeprom", "{eeprom}", "{file}"},
     kHex,
     "hex",
     "EEPROM 映像太大 (60000 Byte)，超出所有 STC 型号的 EEPROM 容量（最大 57344 Byte）！",
     QByteArray(60000, '\x11')},
    // A refusal names the part or series the user chose.
    {"--go on an STC15",
     {"-d", "STC15W4K56S4", "--go", "{file}"},
     kHex,
     "hex",
     "--go: the STC15 boot loader has no Go command"},
    {"--go on an STC89",
     {"-d", "STC89C52RC", "--go", "{file}"},
     kHex,
     "hex",
     "--go: the STC89 boot loader has no Go command"},
    {"--go on any STC chip",
     {"-d", "stc", "--go", "{file}"},
     kHex,
     "hex",
     "--go: the STC boot loaders have no Go command"},
    {"--erase-only on an STC8",
     {"-d", "STC8A8K64S4A12", "--erase-only"},
     {},
     "",
     "--erase-only: the STC8 boot loader offers no way to do that"},
    {"a binary file for an LPC1768",
     {"-d", "LPC1768", "{file}"},
     QByteArray(1000, 'Z'),
     "bin",
     "LPC1768 takes Intel HEX files only"},
    {"a binary file for an LPC2138",
     {"-d", "LPC2138", "{file}"},
     QByteArray(1000, 'Z'),
     "bin",
     "LPC2138 takes Intel HEX files only"},
    {"a binary file for an STC89",
     {"-d", "STC89C52RC", "{file}"},
     QByteArray(1000, 'Z'),
     "bin",
     "STC89C52RC: the STC download takes Intel HEX files only"},
    {"a binary file for an STC15",
     {"-d", "STC15W4K56S4", "{file}"},
     QByteArray(1000, 'Z'),
     "bin",
     "STC15W4K56S4: the STC download takes Intel HEX files only"},
};

TEST(CliRefusals, AreMadeBeforeAnyBoardOnStderrWithExitTwo) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        // A new Files for each case, so one case's files never reach the next.
        Files files;
        const QString firmware = files.write(
            QStringLiteral("firmware.%1").arg(QLatin1String(refusal.fileSuffix)), refusal.file);
        // Written even when the case's eeprom is empty; it matters only for cases that use
        // "{eeprom}".
        const QString eeprom = files.write(QStringLiteral("eeprom.bin"), refusal.eeprom);
        QStringList arguments{"-p", kNoPort};
        for (const QString& argument : refusal.arguments)
            arguments << (argument == "{file}"     ? firmware
                          : argument == "{eeprom}" ? eeprom
                                                   : argument);
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString() << ran.err.toStdString();
        // An empty stdout shows that the refusal came before any board output.
        EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
        EXPECT_TRUE(ran.err.contains(QString::fromUtf8(refusal.says))) << ran.err.toStdString();
    }
}

TEST(CliRefusals, TheSameFilesPassWhereTheyFit) {
    // The checks refuse only what they must: each of these goes on to open the port, which
    // does not exist (exit 3).
    Files files;
    // Each input sits right at a limit refused above. The binary is exactly 1048576 bytes, the
    // EEPROM image is exactly 3072 bytes, and the clocks are 35 and 33.
    const QString hex = files.write("firmware.hex", kHex);
    // A space and a tab after the checksum are allowed, unlike the " x" in the refusals, so
    // trailing whitespace does not count as extra characters.
    const QString blanks = files.write("blanks.hex", kRecord + " \t\r\n" + kEnd + "\r\n");
    const QString binary = files.write("firmware.bin", QByteArray(1048576, '\x5A'));
    const QString small = files.write("small.bin", QByteArray(256, '\x5A'));
    const QString eeprom = files.write("eeprom.bin", QByteArray(3072, '\x11'));
    const QList<QStringList> runs{
        {"-d", "stm32", hex},
        {"-d", "stm32", blanks},
        {"-d", "stm32", binary},
        {"-d", "stm32", "--format", "hex", hex},
        // 0x08004100 begins a page of the parts with 128- and 256-byte pages: judged once
        // the part has answered.
        {"-d", "stm32", "--start", "0x08004100", small},
        {"-d", "STC15W4K56S4", "--clock", "35", hex},
        {"-d", "STC15W4K56S4", "--eeprom", eeprom, hex},
        {"-d", "stc", "--clock", "33", hex},
    };
    for (const QStringList& run : runs) {
        SCOPED_TRACE(run.join(' ').toStdString());
        const ProgramRun ran = runMcuFlash(QStringList{"-p", kNoPort} + run);
        EXPECT_EQ(ran.exitCode, 3) << ran.out.toStdString() << ran.err.toStdString();
    }
}

TEST(CliRefusals, APortNameMappedToNothingSaysWhereTheMapIs) {
    Files files;
    const QString hex = files.write("firmware.hex", kHex);
    // COM8 is the last port name and COM9 lies past the names. Both are port errors, exit 3 rather
    // than 2, because the name is resolved only when the port is opened.
    for (const char* port : {"COM9", "COM8"}) {
        SCOPED_TRACE(port);
        const ProgramRun ran = runMcuFlash({"-d", "stm32", "-p", port, hex});
        EXPECT_EQ(ran.exitCode, 3) << ran.out.toStdString() << ran.err.toStdString();
        // The message may be on either stream, so both are searched together.
        const QString all = ran.out + ran.err;
        EXPECT_TRUE(all.contains(QStringLiteral("%1 maps to no device").arg(port)))
            << all.toStdString();
        EXPECT_TRUE(all.contains("[Ports] in " + platform::SettingsStore::filePath()))
            << all.toStdString();
        // No board line was begun, so no run started on any device.
        EXPECT_FALSE(all.contains(QStringLiteral("STM32 on "))) << all.toStdString();
    }
}

TEST(CliRefusals, TheSameDeviceUnderTwoNamesIsSaidSo) {
    // A pseudo-terminal stands for the adapter; a link to it is a second name, as
    // /dev/serial/by-id gives one.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    Files files;
    const QString link = files.dir.filePath("usb-adapter-port0");
    // A symbolic link in the temporary directory acts as a second path to the same slave.
    ASSERT_TRUE(QFile::link(device, link));
    const QString hex = files.write("firmware.hex", kHex);
    // Both paths are given with -p. The run is refused with exit 2 before anything is opened.
    const ProgramRun ran = runMcuFlash({"-d", "stm32", "-p", device, "-p", link, hex});
    ::close(master);
    EXPECT_EQ(ran.exitCode, 2) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
    // %1 appears twice: the path is given as the first name and again inside the parentheses.
    EXPECT_TRUE(ran.err.contains(
        QStringLiteral("%1 and %2 are the same device (%1): give it once").arg(device, link)))
        << ran.err.toStdString();
}

} // namespace
