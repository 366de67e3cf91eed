// The production record against both databases: SQLite in a file, and a private PostgreSQL
// server (skipped, with the reason, where its programs are not installed).

#include "postgres_server.h"
#include "production_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <memory>

namespace {

using record::ProductionRecord;

class Record : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (QLatin1String(GetParam()) == QLatin1String("sqlite")) {
            address_ = folder_.filePath(QStringLiteral("prod.sqlite"));
            return;
        }
        QString problem;
        auto* server = testing_support::PostgresServer::shared(&problem);
        if (!server) GTEST_SKIP() << problem.toStdString();
        static int databases = 0;
        const QString name = QStringLiteral("record%1").arg(++databases);
        QString why;
        ASSERT_TRUE(server->createDatabase(name, &why)) << why.toStdString();
        address_ = server->address(name);
    }

    std::unique_ptr<ProductionRecord> openRecord() {
        QString why;
        const auto address = record::parseRecordAddress(address_, &why);
        EXPECT_TRUE(address) << why.toStdString();
        if (!address) return nullptr;
        auto store = std::make_unique<ProductionRecord>(*address);
        EXPECT_TRUE(store->open(&why)) << why.toStdString();
        return store;
    }

    QTemporaryDir folder_;
    QString address_;
};

record::StartedDownload aBoard(const QString& port) {
    record::StartedDownload started;
    started.startedAt = QDateTime(QDate(2026, 12, 14), QTime(4, 30, 0, 123), Qt::UTC);
    started.station = QStringLiteral("station-1");
    started.port = port;
    started.family = QStringLiteral("stm32");
    started.partName = QStringLiteral("STM32");
    started.imagePath = QStringLiteral("/srv/firmware.bin");
    started.imageSha256 = QStringLiteral("ab").repeated(32);
    started.imageBytes = 65536;
    started.toolVersion = QStringLiteral("1.0");
    return started;
}

TEST_P(Record, ARowIsStartedThenCompletedWithEveryColumn) {
    auto store = openRecord();
    ASSERT_TRUE(store);
    QString why;
    const auto id = store->begin(aBoard(QStringLiteral("/dev/ttyUSB0")), &why);
    ASSERT_TRUE(id) << why.toStdString();
    auto rows = store->newest(10, &why);
    ASSERT_TRUE(rows) << why.toStdString();
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->at(0).result, QStringLiteral("started"));
    EXPECT_EQ(rows->at(0).startedAt, QStringLiteral("2026-12-14T04:30:00.123Z"));
    EXPECT_TRUE(rows->at(0).finishedAt.isEmpty());

    record::FinishedDownload finished;
    finished.finishedAt = QDateTime(QDate(2026, 12, 14), QTime(4, 30, 9, 7), Qt::UTC);
    finished.partName = QStringLiteral("STM32F10xxExx 家族");
    finished.partId = QStringLiteral("0x0414");
    finished.chipUid = QStringLiteral("0123456789ABCDEF01234567");
    finished.result = QString::fromLatin1(record::kVerifyFailed);
    finished.message = QStringLiteral("校验失败 0x08000010");
    finished.elapsedMs = 8884;
    ASSERT_TRUE(store->finish(*id, finished, &why)) << why.toStdString();
    rows = store->newest(10, &why);
    ASSERT_TRUE(rows);
    const record::DownloadRow& row = rows->at(0);
    EXPECT_EQ(row.id, *id);
    EXPECT_EQ(row.finishedAt, QStringLiteral("2026-12-14T04:30:09.007Z"));
    EXPECT_EQ(row.station, QStringLiteral("station-1"));
    EXPECT_EQ(row.port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(row.family, QStringLiteral("stm32"));
    EXPECT_EQ(row.partName, QStringLiteral("STM32F10xxExx 家族"));
    EXPECT_EQ(row.partId, QStringLiteral("0x0414"));
    EXPECT_EQ(row.chipUid, QStringLiteral("0123456789ABCDEF01234567"));
    EXPECT_EQ(row.imagePath, QStringLiteral("/srv/firmware.bin"));
    EXPECT_EQ(row.imageSha256, QStringLiteral("ab").repeated(32));
    EXPECT_EQ(row.imageBytes, 65536);
    EXPECT_EQ(row.result, QStringLiteral("verify_failed"));
    EXPECT_EQ(row.message, QStringLiteral("校验失败 0x08000010"));
    EXPECT_EQ(row.elapsedMs, 8884);
    EXPECT_EQ(row.toolVersion, QStringLiteral("1.0"));
    EXPECT_TRUE(row.serialNumber.isEmpty());
}

TEST_P(Record, NumbersFollowEachOtherAndTheFirstCountsOnlyForANewCounter) {
    auto store = openRecord();
    ASSERT_TRUE(store);
    QString why;
    QList<std::uint64_t> numbers;
    for (int board = 0; board < 3; ++board) {
        const auto id = store->begin(aBoard(QStringLiteral("port%1").arg(board)), &why);
        ASSERT_TRUE(id) << why.toStdString();
        const auto taken = store->takeSerial(*id, QStringLiteral("firmware"), 1000, &why);
        ASSERT_TRUE(taken) << why.toStdString();
        EXPECT_EQ(taken->counterIsNew, board == 0);
        numbers << taken->number;
    }
    EXPECT_EQ(numbers, (QList<std::uint64_t>{1000, 1001, 1002}));
    // Another counter starts on its own; a second opening of the same record goes on.
    const auto other = store->begin(aBoard(QStringLiteral("port9")), &why);
    ASSERT_TRUE(other);
    EXPECT_EQ(store->takeSerial(*other, QStringLiteral("bootloader"), 7, &why)->number, 7u);
    store.reset();
    auto again = openRecord();
    ASSERT_TRUE(again);
    const auto next = again->begin(aBoard(QStringLiteral("port3")), &why);
    ASSERT_TRUE(next);
    const auto taken = again->takeSerial(*next, QStringLiteral("firmware"), 1, &why);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->number, 1003u);
    EXPECT_FALSE(taken->counterIsNew);
    const auto rows = again->newest(10, &why);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->at(0).serialNumber, QStringLiteral("1003"));
    EXPECT_EQ(rows->at(0).port, QStringLiteral("port3"));
}

TEST_P(Record, TwoProcessesAtOnceNeverTakeTheSameNumber) {
    auto store = openRecord(); // makes the tables before the race, as a station would
    ASSERT_TRUE(store);
    constexpr int kEach = 40;
    QProcess first;
    QProcess second;
    for (QProcess* process : {&first, &second})
        process->start(QStringLiteral(RECORD_SERIAL_TAKER),
                       {address_, QStringLiteral("race"), QString::number(kEach)});
    QSet<QString> numbers;
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        for (const QByteArray& line : process->readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) numbers.insert(QString::fromLatin1(line));
    }
    EXPECT_EQ(numbers.size(), 2 * kEach);
    for (int n = 1; n <= 2 * kEach; ++n)
        EXPECT_TRUE(numbers.contains(QString::number(n))) << n;
}

INSTANTIATE_TEST_SUITE_P(Databases, Record, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return std::string(param.param); });

TEST(RecordUnreachable, SaysWhichDatabaseAndNeverItsPassword) {
    QTemporaryDir folder;
    const struct {
        const char* what;
        QString address;
        const char* says;
    } cases[] = {
        {"a folder that does not exist", folder.filePath(QStringLiteral("none/prod.sqlite")),
         "does not exist"},
        {"no server on the port", QStringLiteral("postgresql://line1:hunter2@127.0.0.1:1/prod"),
         "cannot be opened"},
        {"no server on the socket",
         QStringLiteral("postgresql://line1:hunter2@/prod?host=%1").arg(folder.path()),
         "cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const auto address = record::parseRecordAddress(c.address, &why);
        ASSERT_TRUE(address) << why.toStdString();
        ProductionRecord store(*address);
        EXPECT_FALSE(store.open(&why));
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
        EXPECT_TRUE(why.contains(address->shown())) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("hunter2"))) << why.toStdString();
        QString notOpen;
        EXPECT_FALSE(store.begin(aBoard(QStringLiteral("p")), &notOpen));
    }
}

TEST(RecordUnreachable, AWrongPasswordIsRefusedAndPgpasswordIsHonoured) {
    QString problem;
    auto* server = testing_support::PostgresServer::shared(&problem);
    if (!server) GTEST_SKIP() << problem.toStdString();
    QString why;
    ASSERT_TRUE(server->createDatabase(QStringLiteral("passwords"), &why)) << why.toStdString();
    const QString bare = server->address(QStringLiteral("passwords"), false);
    auto address = record::parseRecordAddress(bare, &why);
    ASSERT_TRUE(address);
    address->password = QStringLiteral("wrong-one");
    {
        ProductionRecord store(*address);
        EXPECT_FALSE(store.open(&why));
        EXPECT_FALSE(why.contains(QStringLiteral("wrong-one"))) << why.toStdString();
    }
    // Without a password in the address, libpq takes PGPASSWORD as every client does.
    address->password.clear();
    qputenv("PGPASSWORD", testing_support::PostgresServer::password().toUtf8());
    {
        ProductionRecord store(*address);
        EXPECT_TRUE(store.open(&why)) << why.toStdString();
    }
    qunsetenv("PGPASSWORD");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
