#pragma once
// The production record: one row per board and run in the table `downloads`, and the serial
// number counters in `serial_counters`, kept in SQLite (one file, one station) or PostgreSQL
// (several stations on one server). Both tables are created when missing. One object holds
// one connection and is used from the thread that made it.

#include "record_address.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace record {

// The values of `result`.
inline constexpr const char* kStarted = "started";
inline constexpr const char* kOk = "ok";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kVerifyFailed = "verify_failed";
inline constexpr const char* kCancelled = "cancelled";

// What is known before the port opens.
struct StartedDownload {
    QDateTime startedAt; // any time zone; stored as UTC
    QString station;     // the host name
    QString port;
    QString family;
    QString partName; // as chosen; the finish may name the part that answered
    QString imagePath;
    QString imageSha256; // of the image before a serial number is placed in it
    qint64 imageBytes = 0;
    QString toolVersion;
};

// What the end of the board adds.
struct FinishedDownload {
    QDateTime finishedAt;
    QString partName; // empty: keep the started row's
    QString partId;
    QString chipUid; // hex, upper case; empty when the chip could not tell
    QString result;  // kOk, kFailed, kVerifyFailed, kCancelled
    QString message; // the last log line on failure
    qint64 elapsedMs = 0;
};

// One row as read back, every column as it is stored.
struct DownloadRow {
    qint64 id = 0;
    QString startedAt, finishedAt, station, port, family, partName, partId, chipUid, imagePath,
        imageSha256;
    qint64 imageBytes = 0;
    QString serialNumber, result, message;
    qint64 elapsedMs = 0;
    QString toolVersion;
};

struct TakenSerial {
    std::uint64_t number = 0;
    bool counterIsNew =
        false; // false: the counter existed, and the asked first number was not used
};

class ProductionRecord {
public:
    explicit ProductionRecord(RecordAddress address);
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord&) = delete;
    ProductionRecord& operator=(const ProductionRecord&) = delete;

    // Connects, and creates the tables when missing. False with the reason (naming the
    // database, never its password) in `why`.
    bool open(QString* why);
    // The database as it may be shown.
    QString shownAddress() const { return address_.shown(); }

    // Adds the row of a board about to start (result "started"); its id.
    std::optional<qint64> begin(const StartedDownload& started, QString* why);
    // Takes the next number of counter `name` (made with `firstOfNew` when missing) for the
    // board of row `rowId`, and records it in that row, in one transaction: no number is ever
    // handed out twice, by this process or any other on the same database.
    std::optional<TakenSerial> takeSerial(qint64 rowId, const QString& name,
                                          std::uint64_t firstOfNew, QString* why);
    // Completes row `rowId`.
    bool finish(qint64 rowId, const FinishedDownload& finished, QString* why);
    // The newest `limit` rows, newest first.
    std::optional<QList<DownloadRow>> newest(int limit, QString* why) const;

private:
    QString failure(const QString& what, const QString& error) const;
    bool isSqlite() const { return address_.kind == RecordAddress::Kind::Sqlite; }

    RecordAddress address_;
    QString connectionName_;
    bool opened_ = false;
};

// UTC, ISO 8601 with milliseconds: "2026-12-14T04:30:00.123Z".
QString recordTime(const QDateTime& time);

} // namespace record
