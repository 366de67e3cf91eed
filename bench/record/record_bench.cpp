// The cost of the production record, measured in one run so the figures compare:
// - a 64 KB STM32 download (simulator at wire pace, 115200 baud) without --record, with a
//   SQLite record and with a PostgreSQL record (a private server, where installed): each
//   run's time against the run without the record;
// - 100 boards' rows (started, then completed) written into one SQLite file.
//
//   build/bench/record/record_bench [kilobytes, default 64]

#include "postgres_server.h"
#include "production_record.h"
#include "pty.h"
#include "stm32_sim_core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace {

// Runs the mcu-flash program as a child process against a fresh STM32 simulator on its own pty,
// and times it from just before the process starts until it exits; the firmware path goes after
// any extra arguments, such as the record options.
double downloadSeconds(const QString& firmware, const QStringList& more) {
    platform::PtyPair pty;
    stm32sim::Options options;
    // The simulator holds every byte for its wire time, so the time is close to a real line at
    // 115200 baud.
    options.holdWireTime = true;
    stm32sim::Simulator sim(options, pty.masterFd());
    sim.start();
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(
        QStringLiteral(MCU_FLASH_PROGRAM),
        QStringList{"--device", "STM32F10xxExx", "--baud", "115200", "--port", pty.slavePath()} +
            more + QStringList{firmware});
    process.waitForFinished(600000);
    // The clock is read before the simulator stops, so its shutdown is not counted.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    // A failed run gives -1, and that value still goes into its kind's runs and into the median.
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "mcu-flash failed (%d): %s\n", process.exitCode(),
                     process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

// Times only the hundred begin-and-finish pairs, not opening the store; each board gets one
// started row, which is then completed, and the port names cycle through eight (board 9 gets
// /dev/ttyUSB1).
double hundredRowsSeconds(const QString& path) {
    record::ProductionRecord store(*record::parseRecordAddress(path, nullptr));
    QString why;
    if (!store.open(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int board = 0; board < 100; ++board) {
        record::StartedDownload started;
        started.startedAt = QDateTime::currentDateTimeUtc();
        started.port = QStringLiteral("/dev/ttyUSB%1").arg(board % 8);
        const auto row = store.begin(started, &why);
        record::FinishedDownload finished;
        finished.finishedAt = QDateTime::currentDateTimeUtc();
        finished.result = QString::fromLatin1(record::kOk);
        // A missing row from begin and a failed finish end the run alike, with -1 and the reason
        // on stderr.
        if (!row || !store.finish(*row, finished, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return -1;
        }
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int kilobytes = argc > 1 ? std::atoi(argv[1]) : 64;
    QTemporaryDir dir;
    QByteArray image(kilobytes * 1024, '\0');
    // A fixed seed, so every run of the bench writes the same firmware bytes; each byte keeps only
    // the low eight bits of the generator's output.
    std::mt19937 random(7);
    for (char& byte : image)
        byte = char(random());
    const QString firmware = dir.filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        file.open(QIODevice::WriteOnly);
        file.write(image);
    }
    testing_support::PostgresServer server;
    QString why;
    // PostgreSQL is measured only when the private server starts and its database is created;
    // otherwise why keeps the reason, which is printed in the table.
    const bool postgres =
        server.start(&why) && server.createDatabase(QStringLiteral("bench"), &why);
    struct Kind {
        const char* name;
        QStringList arguments;
        std::vector<double> seconds;
    };
    // The first kind has no record and is the baseline that every ratio is divided by.
    std::vector<Kind> kinds{
        {"no record", {}, {}},
        {"--record SQLite", {"--record", dir.filePath(QStringLiteral("prod.sqlite"))}, {}}};
    if (postgres)
        kinds.push_back(
            {"--record PostgreSQL", {"--record", server.address(QStringLiteral("bench"))}, {}});
    // Taken in turns, so that what else the machine does falls on every kind alike; the
    // median of each kind's runs.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round)
        for (Kind& kind : kinds)
            kind.seconds.push_back(downloadSeconds(firmware, kind.arguments));
    // Sorts a copy and takes the middle element: with five runs, index 2.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double bare = median(kinds.front().seconds);
    std::printf("| %d KB STM32 at wire pace | median of %d runs, s | against no record |\n"
                "|---|---|---|\n",
                kilobytes, kRounds);
    for (const Kind& kind : kinds)
        std::printf("| %s | %.2f | %.3f |\n", kind.name, median(kind.seconds),
                    median(kind.seconds) / bare);
    if (!postgres) std::printf("| PostgreSQL | skipped: %s | |\n", qPrintable(why.simplified()));
    // The hundred rows go into their own file, apart from the record the downloads wrote.
    const double rows = hundredRowsSeconds(dir.filePath(QStringLiteral("rows.sqlite")));
    std::printf("\n100 boards' rows (started and completed) in one SQLite file: %.3f s\n", rows);
    return 0;
}
