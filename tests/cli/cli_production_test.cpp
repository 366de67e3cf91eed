// mcu-flash on a production line, end to end: a row per board in the production record
// (SQLite in a file, and a private PostgreSQL server), a serial number of its own in each
// board's flash, none handed out twice by two runs at once, and a record that cannot be had
// or completed.

#include "lpc_harness.h"
#include "lpc_sim.h"
#include "postgres_server.h"
#include "production_record.h"
#include "program_run.h"
#include "stm32_sim_board.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Runs the mcu-flash program against simulated boards on pseudo-terminals, then checks what lands
// in the production record and in each board's flash. Each Production test runs twice, once with
// an SQLite file and once with a database on a shared PostgreSQL server. SetUp prepares that
// database, flashArguments builds the command line, and rows reads the record back afterwards.
// Board wraps a simulator whose serial words give every board a distinct UID, and flashAt reads
// back what was written. The fault tests outside the parameterised suite expect exit 3 when the
// record cannot be opened and exit 5 when a row cannot be finished.
constexpr std::size_t kImageBytes = 4096;
// 4096 is 0x1000, so the serial number lands on the first byte past the firmware image.
constexpr std::uint32_t kSerialAt = 0x1000; // right after the image

// An LPC1768 on a pseudo-terminal at the pace of the wire, with its own serial number words.
struct Board {
    lpcsim::Simulator sim;
    // The simulator is started in the constructor; a failed start is recorded as a test failure
    // but does not stop construction.
    Board(std::uint32_t uidSeed, int silentFrom = -1) : sim(options(uidSeed, silentFrom)) {
        EXPECT_TRUE(sim.start());
    }
    // Builds the simulator options: the LPC1768 part ID, wire-speed timing and four serial words
    // derived from uidSeed. A silentFrom of zero or more switches on the Silence fault from that
    // point, while the default -1 leaves the board healthy.
    static lpcsim::Options options(std::uint32_t uidSeed, int silentFrom) {
        lpcsim::Options o;
        o.partId = lpcsim::partIdFor("LPC1768");
        o.wireTime = true;
        o.serialWords = {uidSeed, uidSeed + 1, 0xCAFEF00Du, 0x01020304u};
        if (silentFrom >= 0) {
            o.fault = lpcsim::Fault::Silence;
            o.faultAt = silentFrom;
            o.faultCount = -1;
        }
        return o;
    }
    QString path() const { return sim.slavePath(); }
    // Copies count bytes of the simulated flash from address onward; the caller must keep address
    // plus count within the flash.
    QByteArray flashAt(std::uint32_t address, int count) const {
        const auto flash = sim.flash();
        return QByteArray(reinterpret_cast<const char*>(flash.data()) + address, count);
    }
    // The UID as the record keeps it: the four words' bytes in memory order.
    static QString uidOf(std::uint32_t uidSeed) {
        // Each word is laid low byte first, so seed 0x1000 starts the UID with bytes 00 10 00 00,
        // and the sixteen bytes become 32 upper-case hex characters.
        QByteArray bytes;
        for (std::uint32_t word : {uidSeed, uidSeed + 1, 0xCAFEF00Du, 0x01020304u})
            for (int i = 0; i < 4; ++i)
                bytes.append(char((word >> (8 * i)) & 0xFF));
        return QString::fromLatin1(bytes.toHex()).toUpper();
    }
};

// Four low bytes of n, least significant first: 1000 (0x3E8) gives E8 03 00 00, which is how a
// serial number is expected to sit in flash.
QByteArray u32le(std::uint64_t n) {
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(char((n >> (8 * i)) & 0xFF));
    return bytes;
}

class Production : public ::testing::TestWithParam<const char*> {
protected:
    // The firmware image and its hex file are made fresh for each test in the temporary directory.
    // For sqlite the record is a file in that directory. For postgresql the test is skipped when
    // no server can be had. Otherwise a static counter names each test's database production1,
    // production2 and so on, so rows from earlier tests never show up.
    void SetUp() override {
        firmware_ = lpctest::makeImage(kImageBytes, 5, false);
        firmwarePath_ = lpctest::writeFile(dir_, "firmware.hex", lpctest::toHex(firmware_));
        if (QLatin1String(GetParam()) == QLatin1String("sqlite")) {
            database_ = dir_.filePath(QStringLiteral("prod.sqlite"));
            return;
        }
        QString problem;
        auto* server = testing_support::PostgresServer::shared(&problem);
        if (!server) GTEST_SKIP() << problem.toStdString();
        static int count = 0;
        const QString name = QStringLiteral("production%1").arg(++count);
        QString why;
        ASSERT_TRUE(server->createDatabase(name, &why)) << why.toStdString();
        database_ = server->address(name);
    }

    // Command line for one run: device, record address, the serial location as hex text (0x1000),
    // one -p per board in the given order, any extra options, and the firmware file last as the
    // positional argument.
    QStringList flashArguments(const std::vector<const Board*>& boards,
                               const QStringList& more = {}) const {
        QStringList arguments{"-d",      "LPC1768",  "--record",
                              database_, "--serial", QStringLiteral("0x%1").arg(kSerialAt, 0, 16)};
        for (const Board* board : boards)
            arguments << "-p" << board->path();
        return arguments + more + QStringList{firmwarePath_};
    }

    // Opens the record afresh and returns up to its 1000 newest rows; a failed query yields an
    // empty list, and a failed open is reported as a test failure.
    QList<record::DownloadRow> rows() const {
        QString why;
        record::ProductionRecord store(*record::parseRecordAddress(database_, &why));
        EXPECT_TRUE(store.open(&why)) << why.toStdString();
        return store.newest(1000, &why).value_or(QList<record::DownloadRow>{});
    }

    QTemporaryDir dir_;
    std::vector<std::uint8_t> firmware_;
    QString firmwarePath_;
    QString database_;
};

// Three boards in one run, one of them silent from the start, with numbers counting from 1000 and
// JSON output.
TEST_P(Production, AGangOfThreeLeavesThreeRowsAndEachGoodBoardItsOwnNumber) {
    Board first(0x1000), second(0x2000);
    Board silent(0x3000, 0); // never answers: takes no number
    const ProgramRun ran = runMcuFlash(
        flashArguments({&first, &second, &silent}, {"--serial-start", "1000", "--json"}), 90000);
    // One failed board makes the whole run exit 1, while the two good boards still complete.
    EXPECT_EQ(ran.exitCode, 1) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_FALSE(ran.out.contains(QStringLiteral("pw@"))) << "no password in the output";

    const QList<record::DownloadRow> all = rows();
    ASSERT_EQ(all.size(), 3);
    // Rows are indexed by port so each board's row is found whatever order newest returns them in.
    std::map<QString, record::DownloadRow> byPort;
    for (const record::DownloadRow& row : all)
        byPort[row.port] = row;
    QSet<QString> numbers;
    for (const auto& [board, seed] : {std::pair{&first, 0x1000u}, std::pair{&second, 0x2000u}}) {
        SCOPED_TRACE(board->path().toStdString());
        const record::DownloadRow& row = byPort[board->path()];
        EXPECT_EQ(row.result, QStringLiteral("ok"));
        EXPECT_EQ(row.family, QStringLiteral("lpc"));
        EXPECT_EQ(row.partId, QString::fromLatin1(lpcsim::partIdFor("LPC1768")));
        EXPECT_EQ(row.chipUid, Board::uidOf(seed));
        EXPECT_EQ(row.imageBytes, qint64(kImageBytes));
        // The image hash is checked only for length: a SHA-256 in hex is 64 characters.
        EXPECT_EQ(row.imageSha256.size(), 64);
        EXPECT_TRUE(row.startedAt.endsWith(QLatin1Char('Z')));
        EXPECT_TRUE(row.finishedAt >= row.startedAt);
        EXPECT_FALSE(row.station.isEmpty());
        EXPECT_FALSE(row.toolVersion.isEmpty());
        bool ok = false;
        const std::uint64_t number = row.serialNumber.toULongLong(&ok);
        ASSERT_TRUE(ok) << row.serialNumber.toStdString();
        numbers << row.serialNumber;
        // The number sits in the flash where it was asked, and the rest is the file.
        EXPECT_EQ(board->flashAt(kSerialAt, 4).toHex(), u32le(number).toHex());
        // Bytes 0x20 to 0x5F must still match the firmware, showing the number was laid beside the
        // image and not over it.
        EXPECT_EQ(board->flashAt(0x20, 64),
                  QByteArray(reinterpret_cast<const char*>(firmware_.data()) + 0x20, 64));
        // The JSON output names each serial number as a quoted string.
        EXPECT_TRUE(ran.out.contains(QStringLiteral("\"serialNumber\":\"%1\"").arg(number)));
    }
    // The two good boards take 1000 and 1001 and the silent one takes none, so the numbering has
    // no gap.
    EXPECT_EQ(numbers, (QSet<QString>{QStringLiteral("1000"), QStringLiteral("1001")}));
    // The failed board still gets a row, with a message but no serial number and no UID.
    const record::DownloadRow& failed = byPort[silent.path()];
    EXPECT_EQ(failed.result, QStringLiteral("failed"));
    EXPECT_TRUE(failed.serialNumber.isEmpty());
    EXPECT_FALSE(failed.message.isEmpty());
    EXPECT_TRUE(failed.chipUid.isEmpty());
}

// Two mcu-flash processes, started back to back with two boards each, draw from one counter; with
// no --serial-start the four numbers must be exactly 1 to 4.
TEST_P(Production, TwoRunsAtOnceNeverGiveOneNumberTwice) {
    std::vector<std::unique_ptr<Board>> boards;
    for (std::uint32_t i = 0; i < 4; ++i)
        boards.push_back(std::make_unique<Board>(0x100 * (i + 1)));
    // The tables exist before the race, as on a line that has run before.
    rows();
    QProcess left, right;
    left.start(QStringLiteral(MCU_FLASH_PROGRAM),
               flashArguments({boards[0].get(), boards[1].get()}));
    right.start(QStringLiteral(MCU_FLASH_PROGRAM),
                flashArguments({boards[2].get(), boards[3].get()}));
    // Each run gets up to 90 seconds and must exit 0.
    for (QProcess* run : {&left, &right}) {
        ASSERT_TRUE(run->waitForFinished(90000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardOutput().toStdString()
                                      << run->readAllStandardError().toStdString();
    }
    QSet<QString> numbers;
    for (const record::DownloadRow& row : rows()) {
        EXPECT_EQ(row.result, QStringLiteral("ok"));
        numbers << row.serialNumber;
    }
    EXPECT_EQ(numbers, (QSet<QString>{"1", "2", "3", "4"}));
    for (const auto& board : boards) {
        // Only the two low bytes are read back, which is enough for numbers 1 to 4, and each
        // board's number must be one of those recorded.
        const QByteArray laid = board->flashAt(kSerialAt, 4);
        EXPECT_TRUE(numbers.contains(
            QString::number(quint32(quint8(laid[0])) | quint32(quint8(laid[1])) << 8)))
            << laid.toHex().toStdString();
    }
}

// Each format gets its own named counter, and two runs per format show the second run taking the
// next number. From a start of 41, ascii:6 writes the six characters 000041, and bcd:6 packs six
// digits into the three bytes 00 00 41. u32be writes 41 as 0x29 big-endian, giving 00 00 00 29.
TEST_P(Production, AFormatAndACounterOfItsOwn) {
    const struct {
        const char* format;
        QByteArray first, second;
    } cases[] = {
        {"ascii:6", "000041", "000042"},
        {"bcd:6", QByteArray::fromHex("000041"), QByteArray::fromHex("000042")},
        {"u32be", QByteArray::fromHex("00000029"), QByteArray::fromHex("0000002A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const QString counter = QStringLiteral("board-%1").arg(QLatin1String(c.format));
        for (const QByteArray& expected : {c.first, c.second}) {
            // A fresh board per run, all with the same seed, so only the counter tells the runs
            // apart.
            Board board(7);
            const ProgramRun ran =
                runMcuFlash(flashArguments({&board}, {"--serial-format", c.format, "--serial-name",
                                                      counter, "--serial-start", "41"}));
            EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
            EXPECT_EQ(board.flashAt(kSerialAt, int(expected.size())).toHex(), expected.toHex());
            // The second run's start number is not used: the counter exists.
            EXPECT_EQ(ran.out.contains(QStringLiteral("--serial-start 41 not used")) ||
                          ran.err.contains(QStringLiteral("--serial-start 41 not used")),
                      expected == c.second);
        }
    }
}

// Two STM32 simulators hold the wire timing, and the binary's i*7+3 pattern makes any shifted or
// overwritten byte show. --serial 0x08000800 puts the number 0x800 bytes into flash, inside the
// image, and --verify must still pass.
TEST_P(Production, StmBoardsCarryTheirNumbersAndVerifyTheImageAsWritten) {
    // A binary for an STM32 at wire pace, its number inside the image at 0x08000800.
    QByteArray image(4096, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    const QString binary = lpctest::writeFile(dir_, "firmware.bin", image);
    stm32sim::Options options;
    options.holdWireTime = true;
    SimBoard left(options), right(options);
    const ProgramRun ran = runMcuFlash({"-d", "stm32", "--record", database_, "--serial",
                                        "0x08000800", "--serial-name", "stm32-line", "--verify",
                                        "-p", left.port(), "-p", right.port(), binary},
                                       90000);
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    QSet<QString> numbers;
    for (const record::DownloadRow& row : rows()) {
        EXPECT_EQ(row.result, QStringLiteral("ok"));
        EXPECT_EQ(row.family, QStringLiteral("stm32"));
        // Read Memory of the F1's unique ID (0x1FFFF7E8) is answered: twelve bytes.
        EXPECT_EQ(row.chipUid.size(), 24) << row.chipUid.toStdString();
        numbers << row.serialNumber;
        // Each row is matched to its simulator by port.
        const SimBoard& board = row.port == left.port() ? left : right;
        const std::vector<std::uint8_t> laid = board.flashAt(0x800, 4);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(laid.data()), 4).toHex(),
                  u32le(row.serialNumber.toULongLong()).toHex());
        // The 16 bytes just below the number must still be the binary's, so patching changed only
        // the number's own bytes.
        const std::vector<std::uint8_t> before = board.flashAt(0x7F0, 16);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(before.data()), 16),
                  image.mid(0x7F0, 16));
    }
    EXPECT_EQ(numbers, (QSet<QString>{"1", "2"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, Production, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return std::string(param.param); });

// Two record addresses that cannot be opened: an SQLite file in a folder that does not exist, and
// a PostgreSQL address whose socket directory has no server. Either way the run must exit 3, say
// "production record", keep the password out of its output and send no byte to the board.
TEST(ProductionRecordFaults, ARecordThatCannotBeHadTouchesNoBoard) {
    QTemporaryDir dir;
    const auto image = lpctest::makeImage(kImageBytes, 5, false);
    const QString firmware = lpctest::writeFile(dir, "firmware.hex", lpctest::toHex(image));
    for (const QString& database :
         {dir.filePath(QStringLiteral("no-such-folder/prod.sqlite")),
          QStringLiteral("postgresql://line:hunter2@/prod?host=%1").arg(dir.path())}) {
        SCOPED_TRACE(database.toStdString());
        Board board(1);
        const ProgramRun ran =
            runMcuFlash({"-d", "LPC1768", "--record", database, "-p", board.path(), firmware});
        EXPECT_EQ(ran.exitCode, 3) << ran.out.toStdString() << ran.err.toStdString();
        const QString all = ran.out + ran.err;
        EXPECT_TRUE(all.contains(QStringLiteral("production record"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("hunter2"))) << all.toStdString();
        EXPECT_EQ(board.sim.bytesIn(), 0u) << "the port was not opened";
    }
}

// Prepares an SQLite record whose trigger rejects every update of finished_at, so a board's row
// can be started but never finished.
TEST(ProductionRecordFaults, ARowThatCannotBeCompletedLeavesTheBoardsResultAndExitsFive) {
    QTemporaryDir dir;
    const auto image = lpctest::makeImage(kImageBytes, 5, false);
    const QString firmware = lpctest::writeFile(dir, "firmware.hex", lpctest::toHex(image));
    const QString database = dir.filePath(QStringLiteral("prod.sqlite"));
    {
        // A record whose rows take no end: as a disk that fills, or a server that goes,
        // between the start of a board and its end.
        record::ProductionRecord store(*record::parseRecordAddress(database, nullptr));
        // open() runs before the trigger is made, because the trigger needs the downloads table in
        // place.
        ASSERT_TRUE(store.open(nullptr));
        // A separate named connection, closed at the end of the block; removeDatabase runs only
        // after the block, once no QSqlDatabase handle on it is still alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "trigger");
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(
            QSqlQuery(db).exec("CREATE TRIGGER no_end BEFORE UPDATE OF finished_at ON downloads "
                               "BEGIN SELECT RAISE(FAIL, 'the record took no end'); END"));
        db.close();
    }
    QSqlDatabase::removeDatabase("trigger");
    Board board(1);
    const ProgramRun ran =
        runMcuFlash({"-d", "LPC1768", "--record", database, "-p", board.path(), firmware});
    // Exit 5 reports the unfinished row, and the trigger's text reaches the output. The board's
    // flash still holds the image at 0x40, so the download itself went through.
    EXPECT_EQ(ran.exitCode, 5) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE((ran.out + ran.err).contains(QStringLiteral("the record took no end")));
    EXPECT_EQ(board.flashAt(0x40, 32),
              QByteArray(reinterpret_cast<const char*>(image.data()) + 0x40, 32));
}

} // namespace
