// Takes serial numbers from a production record, as a station would, and prints each on a
// line: for tests that start several at once on one database.
// Usage: record_serial_taker ADDRESS COUNTER COUNT

#include "production_record.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) return 2;
    QString why;
    const auto address = record::parseRecordAddress(arguments.at(1), &why);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!address) {
        err << why << Qt::endl;
        return 2;
    }
    record::ProductionRecord store(*address);
    if (!store.open(&why)) {
        err << why << Qt::endl;
        return 3;
    }
    const int count = arguments.at(3).toInt();
    for (int i = 0; i < count; ++i) {
        record::StartedDownload started;
        started.startedAt = QDateTime::currentDateTimeUtc();
        started.port = QStringLiteral("taker-%1").arg(QCoreApplication::applicationPid());
        const auto row = store.begin(started, &why);
        const auto taken = row ? store.takeSerial(*row, arguments.at(2), 1, &why) : std::nullopt;
        if (!taken) {
            err << why << Qt::endl;
            return 4;
        }
        out << taken->number << Qt::endl;
    }
    return 0;
}
