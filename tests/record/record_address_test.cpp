// The production record's address: a file or a PostgreSQL URI, and never its password shown.

#include "record_address.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using record::parseRecordAddress;
using Kind = record::RecordAddress::Kind;

TEST(RecordAddress, ReadsFilesAndPostgresAddresses) {
    struct Case {
        const char* text;
        Kind kind;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* database;
    } cases[] = {
        {"postgresql://line1:pa%40ss@db.example:5433/production", Kind::Postgres, "db.example",
         5433, "line1", "pa@ss", "production"},
        {"postgres://db.example/production", Kind::Postgres, "db.example", -1, "", "",
         "production"},
        {"postgresql:///production?host=%2Fvar%2Frun%2Fpostgresql", Kind::Postgres,
         "/var/run/postgresql", -1, "", "", "production"},
        {"postgresql://u@:6000/p?host=/tmp/sock", Kind::Postgres, "/tmp/sock", 6000, "u", "", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString why;
        const auto address = parseRecordAddress(QString::fromLatin1(c.text), &why);
        ASSERT_TRUE(address) << why.toStdString();
        EXPECT_EQ(address->kind, c.kind);
        EXPECT_EQ(address->host, QLatin1String(c.host));
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->user, QLatin1String(c.user));
        EXPECT_EQ(address->password, QLatin1String(c.password));
        EXPECT_EQ(address->database, QLatin1String(c.database));
        EXPECT_TRUE(address->connectOptions.contains(QStringLiteral("connect_timeout=")));
    }
    QString why;
    const auto file = parseRecordAddress(QStringLiteral("prod.sqlite"), &why);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, Kind::Sqlite);
    EXPECT_EQ(file->sqlitePath, QDir::current().absoluteFilePath(QStringLiteral("prod.sqlite")));
}

TEST(RecordAddress, ShowsEverythingButThePassword) {
    QString why;
    const auto address = parseRecordAddress(
        QStringLiteral("postgresql://line1:hunter2@db.example:5433/production"), &why);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->shown(), QStringLiteral("postgresql://line1@db.example:5433/production"));
    const auto socket =
        parseRecordAddress(QStringLiteral("postgresql://u:hunter2@/p?host=/run/pg"), &why);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(socket->shown().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(socket->shown().contains(QStringLiteral("host=%2Frun%2Fpg")))
        << socket->shown().toStdString();
}

TEST(RecordAddress, RefusesWhatItCannotUseWithoutEchoingAPassword) {
    for (const char* text :
         {"", "postgresql://u:hunter2@host", "postgresql://u:hunter2@host/a/b",
          "postgresql://u:hunter2@host/db?password=x", "mysql://u:hunter2@host/db", "/"}) {
        SCOPED_TRACE(text);
        QString why;
        EXPECT_FALSE(parseRecordAddress(QString::fromLatin1(text), &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(why.contains(QStringLiteral("hunter2"))) << why.toStdString();
    }
}

} // namespace
