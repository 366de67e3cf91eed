/*
 * Keeps a production log of board downloads in SQLite or PostgreSQL through Qt SQL, one named
 * connection per ProductionRecord. open must succeed first; it creates the downloads and
 * serial_counters tables where they are missing. begin then inserts a board's row and returns its
 * id. takeSerial may draw the next number from a named counter and stamp it on that row, and
 * finish completes the row with the outcome. newest reads the latest rows back. Failures return
 * false or nullopt and, when a why pointer is given, a message naming the address, the step and
 * the database's error.
 */
#include "production_record.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace record {

namespace {

// Qt keeps connections in a process-wide registry by name, so every instance needs its own name.
// The atomic counter keeps the names distinct when records are created on several threads.
QString nextConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("production-record-%1").arg(counter.fetchAndAddRelaxed(1));
}

// A station waits this long for another process that holds the SQLite file before it gives up.
constexpr int kSqliteBusyMs = 30000;

// Serialises the creation of the tables between stations starting at once: PostgreSQL's
// CREATE TABLE IF NOT EXISTS is not safe against a concurrent twin. Any fixed number will do.
constexpr qint64 kSchemaLock = 0x4D4355524543;

// newest reads these columns by position, so this order and the reads there must stay in step.
const char* const kColumns =
    "id, started_at, finished_at, station, port, family, part_name, part_id, chip_uid, "
    "image_path, image_sha256, image_bytes, serial_number, result, message, elapsed_ms, "
    "tool_version";

// Only the id type differs between the two databases. Every other column except started_at and
// result has a default, so begin can insert a partial row that finish completes.
QString downloadsTable(bool sqlite) {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS downloads ("
                          "id %1, started_at TEXT NOT NULL, finished_at TEXT NOT NULL DEFAULT '', "
                          "station TEXT NOT NULL DEFAULT '', port TEXT NOT NULL DEFAULT '', "
                          "family TEXT NOT NULL DEFAULT '', part_name TEXT NOT NULL DEFAULT '', "
                          "part_id TEXT NOT NULL DEFAULT '', chip_uid TEXT NOT NULL DEFAULT '', "
                          "image_path TEXT NOT NULL DEFAULT '', "
                          "image_sha256 TEXT NOT NULL DEFAULT '', "
                          "image_bytes BIGINT NOT NULL DEFAULT 0, "
                          "serial_number TEXT NOT NULL DEFAULT '', result TEXT NOT NULL, "
                          "message TEXT NOT NULL DEFAULT '', elapsed_ms BIGINT NOT NULL DEFAULT 0, "
                          "tool_version TEXT NOT NULL DEFAULT '')")
        .arg(sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                    : QStringLiteral("BIGSERIAL PRIMARY KEY"));
}

const char* const kCountersTable = "CREATE TABLE IF NOT EXISTS serial_counters ("
                                   "name TEXT PRIMARY KEY, next_value BIGINT NOT NULL)";

// A text column takes '' for an absent value: a null QString would bind as NULL.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

} // namespace

// Converting to UTC in one fixed ISO format makes rows from stations in different time zones
// compare as text in time order.
QString recordTime(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

ProductionRecord::ProductionRecord(RecordAddress address)
    : address_(std::move(address)), connectionName_(nextConnectionName()) {}

// The handle lives in an inner scope so that it is destroyed before removeDatabase. Qt warns about
// a connection that is still in use while a handle to it exists.
ProductionRecord::~ProductionRecord() {
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid()) db.close();
    }
    // The name is registered only once open reached addDatabase; with the driver missing there is
    // nothing to remove.
    if (QSqlDatabase::contains(connectionName_)) QSqlDatabase::removeDatabase(connectionName_);
}

QString ProductionRecord::failure(const QString& what, const QString& error) const {
    return QStringLiteral("production record %1: %2: %3")
        .arg(address_.shown(), what, error.trimmed());
}

bool ProductionRecord::open(QString* why) {
    // Every early return of open goes through fail, which fills *why only when the caller passed a
    // pointer.
    const auto fail = [&](const QString& what, const QString& error) {
        if (why) *why = failure(what, error);
        return false;
    };
    const QString driver = isSqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return fail(QStringLiteral("cannot be opened"),
                    QStringLiteral("Qt's %1 driver is not installed (%2)")
                        .arg(driver, isSqlite() ? QStringLiteral("libqt6sql6-sqlite")
                                                : QStringLiteral("libqt6sql6-psql")));
    // addDatabase registers the name even when the open below fails; the destructor removes it in
    // either case.
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName_);
    if (isSqlite()) {
        // SQLite makes a missing file, but no missing folder: say which is missing.
        const QFileInfo folder(QFileInfo(address_.sqlitePath).absolutePath());
        if (!folder.isDir())
            return fail(QStringLiteral("cannot be opened"),
                        QStringLiteral("the folder %1 does not exist").arg(folder.filePath()));
        db.setDatabaseName(address_.sqlitePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));
    } else {
        db.setDatabaseName(address_.database);
        if (!address_.host.isEmpty()) db.setHostName(address_.host);
        // A negative port leaves the driver's default.
        if (address_.port >= 0) db.setPort(address_.port);
        if (!address_.user.isEmpty()) db.setUserName(address_.user);
        if (!address_.password.isEmpty()) db.setPassword(address_.password);
        db.setConnectOptions(address_.connectOptions);
    }
    if (!db.open()) return fail(QStringLiteral("cannot be opened"), db.lastError().text());
    QSqlQuery query(db);
    if (isSqlite()) {
        // Write-ahead logging: a commit is one append instead of a journal written and synced
        // around every row, and readers (the window's dialog) never wait for a station. Safe
        // on the local disk a SQLite record belongs on; synchronous=NORMAL loses at most the
        // last rows at a power cut, never the file.
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // Both statements use IF NOT EXISTS, so opening an existing file leaves its tables as they
        // are. A failure here stops the open with a write error.
        for (const QString& statement : {downloadsTable(true), QString::fromLatin1(kCountersTable)})
            if (!query.exec(statement))
                return fail(QStringLiteral("cannot be written"), query.lastError().text());
    } else {
        // "relation already exists, skipping" is no news to a station that is not the first.
        query.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        // Every station but the first finds the tables: one look instead of a locked
        // transaction on every run.
        const bool present =
            query.exec(QStringLiteral("SELECT to_regclass('downloads') IS NOT NULL AND "
                                      "to_regclass('serial_counters') IS NOT NULL")) &&
            query.next() && query.value(0).toBool();
        // When both tables are present, the transaction is skipped. Otherwise the advisory lock,
        // held until commit, makes a second station wait for the first to finish creating both
        // tables; its own IF NOT EXISTS statements then find them.
        const bool made =
            present ||
            (db.transaction() &&
             query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock)) &&
             query.exec(downloadsTable(false)) && query.exec(QString::fromLatin1(kCountersTable)) &&
             db.commit());
        if (!made) {
            // The query's error is used when it has one. A failed transaction() or commit()
            // reports only through the connection, so that error is the fallback.
            const QString error =
                query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
            // Rolling back also ends the transaction, which releases the advisory lock taken
            // inside it.
            db.rollback();
            return fail(QStringLiteral("cannot be written"), error);
        }
    }
    // opened_ gates begin, finish and newest, which report "not open" rather than run on a
    // connection that open did not set up.
    opened_ = true;
    return true;
}

std::optional<qint64> ProductionRecord::begin(const StartedDownload& started, QString* why) {
    // Passing false fetches the registered connection without trying to open it again.
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO downloads (started_at, station, port, family, part_name, image_path, "
        "image_sha256, image_bytes, result, tool_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "RETURNING id"));
    // Values bind in placeholder order. result starts as kStarted, so a row that finish never
    // completes still shows that its board was started.
    for (const QVariant& value :
         {QVariant(recordTime(started.startedAt)), text(started.station), text(started.port),
          text(started.family), text(started.partName), text(started.imagePath),
          text(started.imageSha256), QVariant(started.imageBytes),
          QVariant(QString::fromLatin1(kStarted)), text(started.toolVersion)})
        query.addBindValue(value);
    // opened_ is tested first, so exec never runs on an unopened connection. RETURNING id needs
    // next() to reach the new id.
    if (!opened_ || !query.exec() || !query.next()) {
        if (why)
            *why = failure(QStringLiteral("the board's row cannot be written"),
                           opened_ ? query.lastError().text() : QStringLiteral("not open"));
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

std::optional<TakenSerial> ProductionRecord::takeSerial(qint64 rowId, const QString& name,
                                                        std::uint64_t firstOfNew, QString* why) {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    QString error;
    // step does nothing once an error is set. After the first failure the later statements are
    // skipped, and the error kept is the first one.
    const auto step = [&](const QString& sql, const QVariantList& values) {
        if (!error.isEmpty()) return false;
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (query.exec()) return true;
        error = query.lastError().text();
        return false;
    };
    // SQLite: an immediate transaction takes the write lock at once, so two processes cannot
    // both read the same next value. PostgreSQL: the UPDATE locks the counter's row.
    const bool begun = isSqlite() ? query.exec(QStringLiteral("BEGIN IMMEDIATE"))
                                  : query.exec(QStringLiteral("BEGIN"));
    // A failed BEGIN sets the error, so every step is skipped and no ROLLBACK is sent for a
    // transaction that never started.
    if (!begun) error = query.lastError().text();
    TakenSerial taken;
    // ON CONFLICT DO NOTHING creates the counter only on its first use, at firstOfNew, and
    // numRowsAffected tells whether this call created it. Example: a new counter with firstOfNew
    // 1000 is inserted as 1000; the update below then makes it 1001 and returns 1000.
    if (step(QStringLiteral("INSERT INTO serial_counters (name, next_value) VALUES (?, ?) "
                            "ON CONFLICT (name) DO NOTHING"),
             {name, qint64(firstOfNew)}))
        taken.counterIsNew = query.numRowsAffected() == 1;
    // RETURNING next_value - 1 yields the value before the increment, which is the number taken. A
    // name with no row returns nothing, and that sets the error.
    if (step(QStringLiteral("UPDATE serial_counters SET next_value = next_value + 1 "
                            "WHERE name = ? RETURNING next_value - 1"),
             {name})) {
        if (query.next())
            taken.number = std::uint64_t(query.value(0).toLongLong());
        else
            error = QStringLiteral("the counter %1 did not answer").arg(name);
    }
    // The number is written on the board's row as text, inside the same transaction, so the
    // counter and the row commit or roll back together.
    step(QStringLiteral("UPDATE downloads SET serial_number = ? WHERE id = ?"),
         {QString::number(taken.number), rowId});
    if (error.isEmpty() && !query.exec(QStringLiteral("COMMIT"))) error = query.lastError().text();
    if (!error.isEmpty()) {
        // Any failure after a successful BEGIN, including a failed COMMIT, is rolled back, so the
        // counter does not advance without its row.
        if (begun) QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (why) *why = failure(QStringLiteral("no serial number could be taken"), error);
        return std::nullopt;
    }
    return taken;
}

bool ProductionRecord::finish(qint64 rowId, const FinishedDownload& finished, QString* why) {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    // partName is bound twice: an empty name keeps the name that begin stored, and any other name
    // replaces it.
    query.prepare(QStringLiteral(
        "UPDATE downloads SET finished_at = ?, part_name = CASE WHEN ? = '' THEN part_name "
        "ELSE ? END, part_id = ?, chip_uid = ?, result = ?, message = ?, elapsed_ms = ? "
        "WHERE id = ?"));
    for (const QVariant& value :
         {QVariant(recordTime(finished.finishedAt)), text(finished.partName),
          text(finished.partName), text(finished.partId), text(finished.chipUid),
          text(finished.result), text(finished.message), QVariant(finished.elapsedMs),
          QVariant(rowId)})
        query.addBindValue(value);
    // A row count other than 1 means no row had that id. With no driver error text, the message
    // then says the row is gone.
    if (!opened_ || !query.exec() || query.numRowsAffected() != 1) {
        if (why)
            *why = failure(QStringLiteral("the board's row cannot be completed"),
                           !opened_ ? QStringLiteral("not open")
                           : query.lastError().isValid() && !query.lastError().text().isEmpty()
                               ? query.lastError().text()
                               : QStringLiteral("row %1 is gone").arg(rowId));
        return false;
    }
    return true;
}

std::optional<QList<DownloadRow>> ProductionRecord::newest(int limit, QString* why) const {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Ids grow with each insert, so ORDER BY id DESC gives the newest rows first. The limit is
    // bound as a value.
    query.prepare(QStringLiteral("SELECT %1 FROM downloads ORDER BY id DESC LIMIT ?")
                      .arg(QLatin1String(kColumns)));
    query.addBindValue(limit);
    if (!opened_ || !query.exec()) {
        if (why)
            *why = failure(QStringLiteral("cannot be read"),
                           opened_ ? query.lastError().text() : QStringLiteral("not open"));
        return std::nullopt;
    }
    QList<DownloadRow> rows;
    while (query.next()) {
        DownloadRow row;
        // c walks the columns in kColumns order. The ten text columns that follow id are read in
        // one loop.
        int c = 0;
        row.id = query.value(c++).toLongLong();
        for (QString* text :
             {&row.startedAt, &row.finishedAt, &row.station, &row.port, &row.family, &row.partName,
              &row.partId, &row.chipUid, &row.imagePath, &row.imageSha256})
            *text = query.value(c++).toString();
        row.imageBytes = query.value(c++).toLongLong();
        row.serialNumber = query.value(c++).toString();
        row.result = query.value(c++).toString();
        row.message = query.value(c++).toString();
        row.elapsedMs = query.value(c++).toLongLong();
        row.toolVersion = query.value(c++).toString();
        rows << row;
    }
    return rows;
}

} // namespace record
