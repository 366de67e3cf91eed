#pragma once
// Where the production record is kept, as a user names it: a file path (SQLite, one station
// on a local disk) or a PostgreSQL address in libpq's URI form, shared by several stations:
// postgresql://[user[:password]@][host][:port]/dbname[?host=/socket/dir]

#include <QString>

#include <optional>

namespace record {

struct RecordAddress {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlitePath; // Sqlite: the file, made absolute
    // Postgres: empty fields are left to libpq (its defaults, PGHOST, PGUSER, ~/.pgpass ...).
    QString host; // a name, an address, or a socket folder (from ?host=)
    int port = -1;
    QString user;
    QString password; // never shown: see shown()
    QString database;
    QString connectOptions; // further libpq keywords, "key=value;key=value"

    // The address as it may be printed or stored: the password left out.
    QString shown() const;
};

// Reads `text`; nullopt with the reason in `why` when it is neither a usable path nor a
// PostgreSQL address this program understands.
std::optional<RecordAddress> parseRecordAddress(const QString& text, QString* why);

} // namespace record
