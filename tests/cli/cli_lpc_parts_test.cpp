// mcu-flash end to end with the LPC parts beyond the LPC2000: a part named by its name runs
// at the rate its loader takes, "--device lpc" takes whichever LPC part answers, and a chip
// other than the one named is refused before anything is erased.

#include "lpc_harness.h"
#include "lpc_sim.h"
#include "program_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Simulator configured as one named part and started at construction. A failed start is only an
// EXPECT, so the test still runs and fails on its own checks.
struct PartBoard {
    lpcsim::Simulator sim;
    explicit PartBoard(const char* part) : sim(options(part)) { EXPECT_TRUE(sim.start()); }
    // Static so a test can take the part's options and change them before building its own
    // simulator, as the wire-pace test does.
    static lpcsim::Options options(const char* part) {
        lpcsim::Options o;
        o.partId = lpcsim::partIdFor(part);
        return o;
    }
    QString path() const { return sim.slavePath(); }
    // The flash holds the image, the vector checksum word apart.
    bool holds(std::vector<std::uint8_t> image, std::size_t checksumWord) const {
        image = lpctest::padded(image);
        const auto flash = sim.flash();
        // Checked first, so copy_n and equal never read past the end of the simulated flash.
        if (flash.size() < image.size()) return false;
        std::copy_n(flash.begin() + std::ptrdiff_t(checksumWord), 4,
                    image.begin() + std::ptrdiff_t(checksumWord));
        return std::equal(image.begin(), image.end(), flash.begin()) && sim.userCodeValid();
    }
};

// Member order matters: dir is built before image and path, so writeFile already has the directory
// when path is initialised. The file lives as long as this object.
struct HexFile {
    QTemporaryDir dir;
    std::vector<std::uint8_t> image;
    QString path;
    explicit HexFile(std::size_t size)
        : image(lpctest::makeImage(size, 11, false)),
          path(lpctest::writeFile(dir, "firmware.hex", lpctest::toHex(image))) {}
};

// The CLI writes to both streams, so the checks search both together.
QString output(const ProgramRun& ran) {
    return ran.out + ran.err;
}

// Each case gives the rate asked for with --baud, the rate the simulator must see on the line, and
// where the part keeps its vector checksum word: 0x1C on the Cortex-M parts, 0x14 on the LPC2148.
TEST(CliLpcParts, ANamedPartProgramsAtItsLoadersRate) {
    struct Case {
        const char* device;
        const char* baud;
        std::uint32_t onTheLine;
        std::size_t checksumWord;
    };
    for (const Case& c :
         {Case{"LPC1768", "115200", 115200, 0x1C}, Case{"lpc812", "230400", 115200, 0x1C},
          Case{"LPC2148", "115200", 57600, 0x14}}) {
        SCOPED_TRACE(c.device);
        PartBoard board(c.device);
        HexFile firmware(6000);
        const ProgramRun ran =
            runMcuFlash({"--device", c.device, "--port", board.path(), "--baud", c.baud,
                         "--wait-factor", "1", "--verify", firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
        // lineBaud() is the rate the simulated loader actually ran at: 230400 asked on the LPC812
        // becomes 115200, and 115200 asked on the LPC2148 becomes 57600.
        EXPECT_EQ(board.sim.lineBaud(), c.onTheLine);
        EXPECT_TRUE(board.holds(firmware.image, c.checksumWord));
        // The warning must appear exactly when the rate was lowered: 230400 > 115200 and 115200 >
        // 57600 want it, 115200 > 115200 does not.
        EXPECT_EQ(output(ran).contains("go no faster than"),
                  QByteArray(c.baud).toUInt() > c.onTheLine);
    }
}

// Without --wait-factor a Cortex-M part gets the lines as fast as the wire takes them; the
// simulator holds each of its bytes for the time the wire would.
TEST(CliLpcParts, ACortexPartTakesAWholeFlashAtWirePaceWithTheDefaultWait) {
    // wireTime makes the simulator pace its bytes like a real wire. With no --wait-factor given,
    // the CLI's default wait must still cover a full 64 KiB image and its read-back.
    lpcsim::Options options = PartBoard::options("LPC1768");
    options.wireTime = true;
    lpcsim::Simulator sim(options);
    ASSERT_TRUE(sim.start());
    HexFile firmware(64 * 1024);
    const ProgramRun ran =
        runMcuFlash({"--device", "LPC1768", "--port", sim.slavePath(), "--verify", firmware.path});
    ASSERT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    auto image = lpctest::padded(firmware.image);
    const auto flash = sim.flash();
    ASSERT_GE(flash.size(), image.size());
    // 0x1C is the LPC1768's vector checksum word, taken from the flash as in PartBoard::holds.
    std::copy_n(flash.begin() + 0x1C, 4, image.begin() + 0x1C); // the vector checksum
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(sim.userCodeValid());
    // A log file: each status once, at most one progress line per tenth of the way.
    const QStringList lines = ran.out.split('\n', Qt::SkipEmptyParts);
    // Each status must appear once, not be repeated with each block written.
    EXPECT_EQ(ran.out.count(QStringLiteral("正在写RAM数据")), 1) << ran.out.toStdString();
    int progressLines = 0;
    for (const QString& line : lines)
        progressLines += line.contains('%') ? 1 : 0;
    // One pass reporting every tenth from 0% to 100% gives at most 11 lines. There are two passes,
    // writing and the --verify read-back, hence 2 * 11.
    EXPECT_LE(progressLines, 2 * 11) << ran.out.toStdString(); // writing, then reading back
}

// --json: the part once, as --list-devices names it, and no rate told before it is known.
TEST(CliLpcParts, JsonTellsThePartOnceAndNoRateOfNothing) {
    PartBoard board("LPC1768");
    HexFile firmware(6000);
    const ProgramRun ran = runMcuFlash(
        {"--device", "LPC1768", "--port", board.path(), "--verify", "--json", firmware.path});
    ASSERT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    int identified = 0, rates = 0;
    // A line that is not JSON gives an empty object, so its "event" matches nothing and it is
    // skipped.
    for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event["event"] == "identified") {
            ++identified;
            EXPECT_EQ(event["partName"].toString(), "LPC1768");
        }
        // Progress events may leave bytesPerSecond out, but any that carry it must carry a
        // positive rate. At least one must carry it.
        if (event["event"] != "progress") continue;
        if (event.contains("bytesPerSecond")) {
            ++rates;
            EXPECT_GT(event["bytesPerSecond"].toInteger(), 0) << line.toStdString();
        }
    }
    EXPECT_EQ(identified, 1) << ran.out.toStdString();
    EXPECT_GT(rates, 0) << ran.out.toStdString();
    // The part name reported in the event must also be a name --list-devices prints.
    EXPECT_TRUE(runMcuFlash({"--list-devices"}).out.contains(QStringLiteral("LPC1768")));
}

TEST(CliLpcParts, DeviceLpcTakesWhicheverPartAnswers) {
    struct Case {
        const char* chip;
        std::size_t checksumWord;
    };
    // The simulator runs a different part each time while the command line always names just
    // "lpc". The third case names its part by a number and keeps its checksum word at 0x14, not
    // 0x1C.
    for (const Case& c : {Case{"LPC1343", 0x1C}, Case{"LPC1114", 0x1C}, Case{"196387", 0x14}}) {
        SCOPED_TRACE(c.chip);
        PartBoard board(c.chip);
        HexFile firmware(5000);
        const ProgramRun ran = runMcuFlash(
            {"--device", "lpc", "--port", board.path(), "--wait-factor", "1", firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
        EXPECT_TRUE(board.holds(firmware.image, c.checksumWord));
        // With no --baud given, the CLI runs each of these parts at 57600.
        EXPECT_EQ(board.sim.lineBaud(), 57600u); // the rate every LPC loader takes
    }
}

TEST(CliLpcParts, AnotherChipThanTheOneNamedIsRefusedBeforeErasing) {
    PartBoard board("LPC1343");
    HexFile firmware(5000);
    // Copied before the run, so the flash can be compared with its state before the refusal.
    const auto before = board.sim.flash();
    const ProgramRun ran = runMcuFlash(
        {"--device", "LPC1768", "--port", board.path(), "--wait-factor", "1", firmware.path});
    EXPECT_EQ(ran.exitCode, 1) << output(ran).toStdString();
    EXPECT_TRUE(output(ran).contains(
        QStringLiteral("芯片型号不符：选择的是 LPC1768，芯片回答的是 LPC1343")))
        << output(ran).toStdString();
    // No erase reached the simulator, and the flash is unchanged byte for byte.
    EXPECT_EQ(board.sim.erases(), 0);
    EXPECT_EQ(board.sim.flash(), before);
}

TEST(CliLpcParts, AReadOutSaysTheFirstBytesAreTheBootRom) {
    PartBoard board("LPC1343");
    QTemporaryDir dir;
    const QString out = dir.filePath("read.bin");
    const ProgramRun ran = runMcuFlash(
        {"--device", "LPC1343", "--port", board.path(), "--read", out, "--length", "2048"});
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    EXPECT_TRUE(
        ran.out.contains(QStringLiteral("注意：ISP 模式下前 512 Byte 读出的是芯片的 Boot ROM")))
        << ran.out.toStdString();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray read = file.readAll();
    const auto flash = board.sim.flash();
    const QByteArray held(reinterpret_cast<const char*>(flash.data()), 2048);
    // ASSERT, so left() and mid() below compare full 2048-byte blocks.
    ASSERT_EQ(read.size(), 2048);
    // The simulator answers reads of the first 512 bytes with the boot ROM, so the file differs
    // there from the simulated flash but must equal it from byte 512 on.
    EXPECT_NE(read.left(512), held.left(512)); // the boot ROM, as on the chip
    EXPECT_EQ(read.mid(512), held.mid(512));
}

TEST(CliLpcParts, AFileLargerThanThePartIsRefusedBeforeThePortOpens) {
    PartBoard board("LPC812");
    // Four bytes over the LPC812's 16 KiB.
    HexFile firmware(16 * 1024 + 4);
    const ProgramRun ran =
        runMcuFlash({"--device", "LPC812", "--port", board.path(), firmware.path});
    // Exit code 2, the usage code. The simulator received no command at all, so the size check ran
    // before the port was used.
    EXPECT_EQ(ran.exitCode, 2) << output(ran).toStdString();
    EXPECT_TRUE(output(ran).contains(QStringLiteral("超出器件的Flash容量(16 KB)")))
        << output(ran).toStdString();
    EXPECT_TRUE(board.sim.commands().empty());
}

} // namespace
