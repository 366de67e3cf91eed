// mcu-flash end to end against the simulated STC15, STC8 and STC8G/STC8H boot loaders on a
// pseudo-terminal, every byte held for its wire time: the RC oscillator, 5 % fast or slow,
// is trimmed to the frequency asked for from the chip's own answers, the flash equals the
// image, and the program the chip runs will run within 0.5 % of that frequency. The
// recorded status frames of real chips are sent byte for byte; each refusal leaves the
// flash untouched.

#include "program_run.h"
#include "stc_modern_recorded_frames.h"
#include "stc_sim_chip.h"
#include "stc_test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>

#include "production_record.h"

namespace {

using stc_e2e::hexText;
using stc_e2e::patternImage;

// Builds simulator options for one modern part by name. `rcScale` multiplies the chip's
// oscillator: 1.05 runs it 5 % fast and 0.95 runs it 5 % slow. The default 1.0 serves tests that
// are not about trimming. `wireTime` holds every byte for its time on the wire.
stcsim::Options partOptions(const char* part, double rcScale = 1.0) {
    stcsim::Options o;
    o.modernPart = part;
    o.rcScale = rcScale;
    o.wireTime = true;
    return o;
}

double relativeError(double reached, double asked) {
    return (reached - asked) / asked;
}

TEST(CliStcModern, ARunAfterOneThatStoppedMidwayFindsTheBootLoaderAgain) {
    // The first run stops after the chip's status frame (another model was chosen); the
    // next one, as after the power cycle, begins with sync bytes and programs the chip.
    SimChip chip(partOptions("STC15W4K56S4"));
    // The same image serves both runs, so the final flash check covers the image the first run
    // refused.
    HexFile firmware(patternImage(1500, 7));
    const ProgramRun wrong = runMcuFlash(
        {"--device", "STC8A8K64S4A12", "--port", chip.port(), "--clock", "11.0592", firmware.path});
    // Exit code 1 with the "chip model does not match" message: the refusal comes only after the
    // chip has sent its status frame.
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out.toStdString() << wrong.err.toStdString();
    EXPECT_TRUE(wrong.out.contains(QStringLiteral("芯片型号不符"))) << wrong.out.toStdString();
    // Checked before the second run, so a write made by the refused run cannot be hidden by the
    // later one.
    chip.expectUntouched();
    const ProgramRun ran = runMcuFlash(
        {"--device", "STC15W4K56S4", "--port", chip.port(), "--clock", "11.0592", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    // ASSERT rather than EXPECT, so the flash is not compared after a session the simulator never
    // saw end.
    ASSERT_TRUE(chip.finished());
    // Only the image's length is compared, since the simulated flash is larger than the file.
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
}

TEST(CliStcModern, ARecordedBoardTakesItsSerialNumberIntoTheImage) {
    SimChip chip(partOptions("STC15W4K56S4"));
    HexFile firmware(patternImage(1500, 7));
    // The database lies in the firmware's temporary directory, so it goes away with it.
    const QString database = firmware.dir.path() + "/prod.sqlite";
    // `--serial 0x100` places the number at that image offset, `ascii:4` writes it as four ASCII
    // characters, and `--serial-start 42` sets the first value.
    const ProgramRun ran =
        runMcuFlash({"--device", "STC15W4K56S4", "--port", chip.port(), "--clock", "11.0592",
                     "--record", database, "--serial", "0x100", "--serial-format", "ascii:4",
                     "--serial-start", "42", firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    ASSERT_TRUE(chip.finished());
    QByteArray expected = firmware.image;
    // The expected image has 42 written as four zero-padded digits, "0042", over bytes 0x100 to
    // 0x103.
    expected.replace(0x100, 4, "0042");
    EXPECT_EQ(chip.sim->flash().left(expected.size()), expected);
    // A null error pointer is passed to both calls; the parse result is dereferenced directly.
    record::ProductionRecord store(*record::parseRecordAddress(database, nullptr));
    ASSERT_TRUE(store.open(nullptr));
    const auto rows = store.newest(10, nullptr);
    // A single run must leave exactly one row in the database.
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->at(0).result, QStringLiteral("ok"));
    EXPECT_EQ(rows->at(0).serialNumber, QStringLiteral("42"));
    EXPECT_EQ(rows->at(0).family, QStringLiteral("stc"));
}

TEST(CliStcModern, TrimsAndProgramsEachFamilyWithAFastAndASlowOscillator) {
    struct C {
        const char* part;
        const char* version;
        double mhz;
        double rcScale;
    };
    // Each family is paired with a fast and a slow oscillator at two frequencies, so the trim must
    // move both ways. The 7.1 rows cover the older loader variant.
    const C cases[] = {
        {"STC15W4K56S4", "7.3.4T", 11.0592, 1.05},
        {"STC15W4K56S4", "7.3.4T", 24.0, 0.95},
        {"STC8A8K64S4A12", "7.3.9U", 11.0592, 0.95},
        {"STC8A8K64S4A12", "7.3.9U", 24.0, 1.05},
        // 7.1 loaders: frames without 5A A5, no finish frame; the STC15L104W has no hardware
        // UART and writes 64-byte blocks.
        {"STC15L104W", "7.1.4Q", 11.0592, 1.05},
        {"IAP15F2K61S2", "7.1.4S", 24.0, 0.95},
    };
    // Counts the cases, so each one writes an image of its own size (2500, 2611, 2722 bytes …) and
    // pattern.
    int run = 0;
    for (const C& c : cases) {
        // Labels each failure with part, frequency and scale. `std::to_string` prints six
        // decimals, for example "11.059200".
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.mhz) + " x" +
                     std::to_string(c.rcScale));
        SimChip chip(partOptions(c.part, c.rcScale));
        HexFile firmware(patternImage(2500 + run * 111, run + 1));
        // `QString::number` gives "11.0592" or "24", the forms the CLI parses for `--clock`.
        const ProgramRun ran = runMcuFlash({"--device", c.part, "--port", chip.port(), "--clock",
                                            QString::number(c.mhz), firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        // The "connection succeeded, firmware version" line must carry the version the simulated
        // loader reports.
        EXPECT_TRUE(ran.out.contains(QStringLiteral("连机成功! 固件版本:") + c.version))
            << ran.out.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("IRC 频率：")));
        ASSERT_TRUE(chip.finished());
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        // The simulator refused no frame during the whole session.
        EXPECT_EQ(chip.sim->framesRejected(), 0);
        // The frequency the chip's program will run at, by the chip's own oscillator.
        const double error = relativeError(chip.sim->userClockHz(), c.mhz * 1e6);
        // The 0.5 % bound means, for example, 24 MHz ± 120 kHz.
        EXPECT_LE(std::fabs(error), 0.005) << chip.sim->userClockHz();
        // Printed so the reached frequency and the number of trim rounds show in the test log even
        // when the test passes.
        std::cout << "[ reached ] " << c.part << " asked " << c.mhz << " MHz, oscillator x"
                  << c.rcScale << ": " << chip.sim->userClockHz() / 1e6 << " MHz (" << error * 100
                  << " %), " << chip.sim->trimRounds() << " rounds\n";
        ++run;
    }
}

TEST(CliStcModern, Stc8gAndStc8hAreTrimmedByTheirFourRangesAndProgrammed) {
    // No item of the device list names them: "stc" takes whichever answers, and the
    // handshake runs at 1200 baud.
    struct C {
        const char* part;
        // The magic is expected in hex in the identification line, for example "STC8H1K08
        // (STC8G/STC8H, magic F734)".
        const char* magic;
        double mhz;
        double rcScale;
    };
    const C cases[] = {
        {"STC8H1K08", "F734", 11.0592, 1.05},
        {"STC8H1K08", "F734", 24.0, 0.95},
        {"STC8G1K08", "F754", 11.0592, 0.95},
        {"STC8G1K08", "F754", 24.0, 1.05},
    };
    int run = 0;
    for (const C& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.mhz) + " x" +
                     std::to_string(c.rcScale));
        SimChip chip(partOptions(c.part, c.rcScale));
        // Sizes 2300, 2457, 2614, 2771 with pattern seeds 3 to 6 keep each case's image distinct.
        HexFile firmware(patternImage(2300 + run * 157, run + 3));
        const ProgramRun ran = runMcuFlash({"--device", "stc", "--port", chip.port(), "--clock",
                                            QString::number(c.mhz), firmware.path});
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        EXPECT_TRUE(ran.out.contains(QStringLiteral("%1 (STC8G/STC8H, magic %2)")
                                         .arg(QLatin1String(c.part), QLatin1String(c.magic))))
            << ran.out.toStdString();
        ASSERT_TRUE(chip.finished());
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        EXPECT_EQ(chip.sim->framesRejected(), 0);
        const double error = relativeError(chip.sim->userClockHz(), c.mhz * 1e6);
        EXPECT_LE(std::fabs(error), 0.005) << chip.sim->userClockHz();
        // Round 1: each of the four ranges at its lowest and highest trim; every later
        // round twelve consecutive trims of the one range chosen.
        const QList<QByteArray> challenges = chip.sim->trimChallenges();
        // At least the fixed first round plus one refinement round must have been sent.
        ASSERT_GE(challenges.size(), 2);
        // Header 00 08 announces eight (trim, range) pairs: ranges 00, 10, 20 and 30, each at trim
        // 00 and at trim FF.
        EXPECT_EQ(challenges.first(), QByteArray::fromHex("00080000FF000010FF100020FF200030FF30"));
        const QByteArray option = chip.sim->optionBytes();
        // The option block must be 40 bytes, since indices 28 (trim), 29 (range) and 30 (divider)
        // are read below.
        ASSERT_EQ(option.size(), 40);
        for (qsizetype i = 1; i < challenges.size(); ++i) {
            const QByteArray& round = challenges[i];
            // A two-byte header followed by twelve (trim, range) pairs.
            ASSERT_EQ(round.size(), 2 + 24);
            EXPECT_EQ(quint8(round[1]), 12);
            for (int k = 0; k < 12; ++k) {
                // Trims rise by one from the first. For example, a start of 0x40 gives 0x40
                // through 0x4B.
                EXPECT_EQ(quint8(round[2 + 2 * k]), quint8(round[2]) + k);
                EXPECT_EQ(round[3 + 2 * k], option[29]); // the range kept
            }
        }
        // The rate frame: 01 00 00, the divisor from 24 MHz, the trim stored as (range,
        // trim), IAP wait 98.
        const QByteArray rate = chip.sim->rateFramePayload();
        // Eight bytes: three fixed, two for the divisor, then range, trim and the IAP wait.
        ASSERT_EQ(rate.size(), 8);
        EXPECT_EQ(rate.left(3), QByteArray::fromHex("010000"));
        EXPECT_EQ(rate[5], option[29]);
        EXPECT_EQ(rate[6], option[28]);
        EXPECT_EQ(quint8(rate[7]), 0x98);
        // `std::hex` is reset with `std::dec` so the divider and round count print in decimal.
        std::cout << "[ reached ] " << c.part << " asked " << c.mhz << " MHz, oscillator x"
                  << c.rcScale << ": " << chip.sim->userClockHz() / 1e6 << " MHz (" << error * 100
                  << " %), range " << std::hex << int(quint8(option[29])) << std::dec
                  << ", divider " << int(option[30]) << ", " << chip.sim->trimRounds()
                  << " rounds\n";
        ++run;
    }
}

TEST(CliStcModern, RecordedStatusFramesAreIdentifiedTrimmedAndProgrammed) {
    struct C {
        stc_recorded::RecordedStatus recorded;
        const char* version;
        double askedMHz; // 0: none asked, the frequency the chip stored is kept
        double expectedMHz;
    };
    // The two cases without `--clock` expect the frequency the chip already stored (5.9904 and
    // 23.9892 MHz). The untrimmed STC8F2K08S2 has none stored, so it is given 12 MHz.
    const C cases[] = {
        {stc_recorded::kStc15W4K56S4, "7.3.4T", 11.0592, 11.0592},
        {stc_recorded::kIap15F2K61S2, "7.1.4S", 22.1184, 22.1184},
        {stc_recorded::kStc15L104W, "7.1.4Q", 0, 5.9904},
        {stc_recorded::kStc8A8K64S4A12, "7.3.9U", 0, 23.9892},
        {stc_recorded::kStc8F2K08S2Untrimmed, "7.3.10U", 12.0, 12.0},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.recorded.part);
        stcsim::Options o = partOptions(c.recorded.part);
        // The recorded real-chip status frame replaces the one the simulator would build for this
        // part.
        o.statusFrameBytes = stc_recorded::statusFrame(c.recorded);
        SimChip chip(o);
        HexFile firmware(patternImage(1500, 9));
        QStringList arguments{"--device", "stc", "--port", chip.port(), firmware.path};
        // `--clock` is appended only when a frequency is asked. With 0, the CLI must take the
        // stored one.
        if (c.askedMHz > 0) arguments << "--clock" << QString::number(c.askedMHz);
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
        // Confirms the simulator put the recorded frame on the wire unchanged.
        EXPECT_EQ(chip.sim->lastStatusFrame(), stc_recorded::statusFrame(c.recorded));
        EXPECT_TRUE(ran.out.contains(QStringLiteral("连机成功! 固件版本:") + c.version))
            << ran.out.toStdString();
        // The part name followed by " (" shows that the CLI named the part from the recorded
        // frame.
        EXPECT_TRUE(ran.out.contains(QStringLiteral("%1 (").arg(c.recorded.part)))
            << ran.out.toStdString();
        ASSERT_TRUE(chip.finished());
        EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
        EXPECT_LE(std::fabs(relativeError(chip.sim->userClockHz(), c.expectedMHz * 1e6)), 0.005)
            << chip.sim->userClockHz();
    }
}

TEST(CliStcModern, ATrimmedChipKeepsItsFrequencyAndJsonReportsIt) {
    // An oscillator 3 % fast, so the first run has to trim it to 12 MHz.
    SimChip chip(partOptions("STC15W4K56S4", 1.03));
    HexFile firmware(patternImage(1000, 4));
    ProgramRun ran = runMcuFlash(
        {"--device", "STC15W4K56S4", "--port", chip.port(), "--clock", "12", firmware.path});
    ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    ASSERT_TRUE(chip.finished());
    // Again without a frequency: the one the option block stored.
    ran = runMcuFlash({"--device", "STC15W4K56S4", "--port", chip.port(), "--json", firmware.path});
    ASSERT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    bool reported = false;
    int identified = 0;
    for (const QJsonObject& event : jsonEvents(ran.out)) {
        // The chip is told once, with the frequency its trim reached.
        if (event["event"].toString() == "identified") {
            ++identified;
            EXPECT_EQ(event["partName"].toString(), "STC15W4K56S4");
            // The frequency reported on identification is the 12 MHz the earlier trim stored,
            // within 0.5 %.
            EXPECT_NEAR(event["clockReachedHz"].toDouble(), 12e6, 12e6 * 0.005);
        }
        if (event["event"].toString() != "finished") continue;
        reported = true;
        EXPECT_EQ(event["partName"].toString(), "STC15W4K56S4");
        EXPECT_EQ(event["bootLoaderVersion"].toString(), "7.3.4T");
        EXPECT_NEAR(event["clockRequestedHz"].toDouble(), 12e6, 12e6 * 0.005);
        EXPECT_NEAR(event["clockReachedHz"].toDouble(), 12e6, 12e6 * 0.005);
    }
    EXPECT_TRUE(reported) << ran.out.toStdString();
    // Exactly one "identified" event guards against the chip being announced twice.
    EXPECT_EQ(identified, 1) << ran.out.toStdString();
    // The human-readable output must show the chip's last tuned frequency, "12.0".
    EXPECT_TRUE(ran.out.contains(QStringLiteral("芯片上次调频：12.0"))) << ran.out.toStdString();
    // The program the chip runs after the second run still runs within 0.5 % of 12 MHz.
    EXPECT_LE(std::fabs(relativeError(chip.sim->userClockHz(), 12e6)), 0.005);
}

TEST(CliStcModern, AnEepromImageGoesBehindTheCode) {
    SimChip chip(partOptions("STC15W4K56S4"));
    HexFile firmware(patternImage(700, 5));
    // 600 bytes of EEPROM data, written below as a raw binary file rather than a hex file.
    const QByteArray eeprom = patternImage(600, 11);
    const QString eepromPath = firmware.dir.path() + "/eeprom.bin";
    QFile file(eepromPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(eeprom);
    file.close();
    const ProgramRun ran =
        runMcuFlash({"--device", "STC15W4K56S4", "--port", chip.port(), "--clock", "11.0592",
                     "--eeprom", eepromPath, firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString();
    ASSERT_TRUE(chip.finished());
    EXPECT_EQ(chip.sim->flash().left(firmware.image.size()), firmware.image);
    // The EEPROM image starts at flash offset 57344 (56 × 1024), behind the code image.
    EXPECT_EQ(chip.sim->flash().mid(57344, eeprom.size()), eeprom);
}

TEST(CliStcModern, RefusalsLeaveTheFlashUntouched) {
    // Starts from the recorded STC15W4K56S4 payload and overwrites bytes 20 and 21 with F7 FF. The
    // expected message reports these bytes as "magic F7FF".
    QByteArray unknownMagic = QByteArray::fromHex(stc_recorded::kStc15W4K56S4.payloadHex);
    unknownMagic[20] = char(0xF7);
    unknownMagic[21] = char(0xFF);
    struct C {
        const char* what;
        const char* part;    // the simulated part
        QByteArray status;   // a status frame to send instead of the part's
        QStringList options; // besides --port and the file
        int imageBytes;
        int exitCode;
        QString text;
        bool chipAnswered; // the chip sent its status frame
        // Both default to None, so only the checksum case injects a fault, and it does so at the
        // trim step.
        stcsim::Fault fault = stcsim::Fault::None;
        stcsim::Step faultStep = stcsim::Step::None;
    };
    // `chipAnswered` separates refusals made from the arguments alone from those made after the
    // chip's status frame. Exit code 2 appears in both groups.
    const C cases[] = {
        {"never trimmed, no frequency",
         "STC8F2K08S2",
         stc_recorded::statusFrame(stc_recorded::kStc8F2K08S2Untrimmed),
         {"--device", "STC8F2K08S2"},
         800,
         1,
         QStringLiteral("STC8F2K08S2 从未调过频率，请用 --clock MHZ 给出 IRC 频率 ！"),
         true},
        {"frequency out of the chosen model's range",
         "STC15W4K56S4",
         {},
         {"--device", "STC15W4K56S4", "--clock", "40"},
         800,
         2,
         QStringLiteral("IRC 频率 40.000 MHz 超出 STC15W4K56S4 的调频范围（5 ~ 35.000 MHz）！"),
         false},
        // 32 MHz is within an STC15's range, so "stc" takes it until the chip answers; a
        // frequency no STC model takes is refused before any board.
        {"frequency out of the answering chip's range",
         "STC8A8K64S4A12",
         {},
         {"--device", "stc", "--clock", "32"},
         800,
         1,
         QStringLiteral("IRC 频率 32.000 MHz 超出 STC8A8K64S4A12 的调频范围（5 ~ 30.000 MHz）！"),
         true},
        {"frequency out of every model's range",
         "STC8A8K64S4A12",
         {},
         {"--device", "stc", "--clock", "3.5"},
         800,
         2,
         QStringLiteral("IRC 频率 3.500 MHz 超出所有 STC 型号的调频范围（5 ~ 35.000 MHz）！"),
         false},
        {"frequency above the STC8G/STC8H's 27.36 MHz",
         "STC8H1K08",
         {},
         {"--device", "stc", "--clock", "30"},
         800,
         1,
         QStringLiteral("IRC 频率 30.000 MHz 超出 STC8H1K08 的调频范围（5 ~ 27.360 MHz）！"),
         true},
        {"image larger than the chosen model's flash",
         "STC15L104W",
         {},
         {"--device", "STC15L104W", "--clock", "11.0592"},
         5000,
         2,
         QStringLiteral("程序太大 (5000 Byte)，超出 STC15L104W 的 Flash 容量 (4096 Byte) ！"),
         false},
        {"image larger than the answering chip's flash",
         "STC15L104W",
         {},
         {"--device", "stc", "--clock", "11.0592"},
         5000,
         2,
         QStringLiteral("程序太大 (5000 Byte)，超出 STC15L104W 的 Flash 容量 (4096 Byte) ！"),
         true},
        {"another model than the one chosen",
         "STC8A8K64S4A12",
         {},
         {"--device", "STC15W4K56S4", "--clock", "11.0592"},
         800,
         1,
         QStringLiteral("芯片型号不符：选择的是 STC15W4K56S4，芯片回答的是 STC8A8K64S4A12"),
         true},
        {"unknown magic",
         "STC15W4K56S4",
         stc_recorded::chipFrame(unknownMagic),
         {"--device", "stc", "--clock", "11.0592"},
         800,
         1,
         QStringLiteral("未知的芯片型号（magic F7FF），未做任何改动 ！"),
         true},
        {"trim answer with a wrong checksum",
         "STC15W4K56S4",
         {},
         {"--device", "STC15W4K56S4", "--clock", "11.0592"},
         800,
         1,
         QStringLiteral("调整 IRC 频率超时 ！"),
         true,
         stcsim::Fault::BadChecksum,
         stcsim::Step::Trim},
        {"rate the trimmed clock cannot make within 3 %",
         "STC15W4K56S4",
         {},
         {"--device", "STC15W4K56S4", "--clock", "11.0592", "--baud", "1000000"},
         800,
         1,
         QStringLiteral("传输波特率 1000000 误差过大"),
         true},
        {"EEPROM image on a part without EEPROM",
         "IAP15F2K61S2",
         {},
         {"--device", "IAP15F2K61S2", "--clock", "11.0592", "--eeprom", "@eeprom"},
         800,
         2,
         QStringLiteral("IAP15F2K61S2 没有独立的 EEPROM，不能写入 EEPROM 映像 ！"),
         false},
    };
    // Each case gets a fresh simulated chip, so one refusal cannot leave state for the next.
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        stcsim::Options o = partOptions(c.part);
        // An empty `status` leaves the simulated part's own frame in place.
        o.statusFrameBytes = c.status;
        o.fault = c.fault;
        o.faultStep = c.faultStep;
        SimChip chip(o);
        HexFile firmware(patternImage(c.imageBytes, 2));
        // An EEPROM file is written for every case. Only the case whose options hold the "@eeprom"
        // placeholder passes it to the CLI.
        const QString eepromPath = firmware.dir.path() + "/eeprom.bin";
        QFile eeprom(eepromPath);
        ASSERT_TRUE(eeprom.open(QIODevice::WriteOnly));
        eeprom.write(patternImage(100));
        eeprom.close();
        QStringList arguments = c.options;
        // Replaces the "@eeprom" placeholder with the real path. The other cases' options do not
        // contain it, so they stay unchanged.
        arguments.replaceInStrings("@eeprom", eepromPath);
        arguments << "--port" << chip.port() << firmware.path;
        const ProgramRun ran = runMcuFlash(arguments);
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.out.toStdString() << ran.err.toStdString();
        // Both streams are searched, so the test does not fix which one a refusal is printed to.
        EXPECT_TRUE((ran.out + ran.err).contains(c.text))
            << ran.out.toStdString() << ran.err.toStdString();
        // The status-frame count must match the case: zero for refusals made before any contact
        // with the chip.
        EXPECT_EQ(chip.sim->statusFramesSent() > 0, c.chipAnswered);
        // Every case, including those refused after the chip answered, must leave the flash as it
        // was.
        chip.expectUntouched();
    }
}

} // namespace
