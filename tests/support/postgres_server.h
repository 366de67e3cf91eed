#pragma once
// A private PostgreSQL server for a test or a benchmark: a cluster made with initdb in a
// temporary folder, listening only on a Unix socket there, with password authentication for
// its superuser. PostgreSQL refuses to run as root, so under root the cluster belongs to the
// `postgres` user (Debian's package makes it). Stopped and removed when the object goes.

#include <QString>
#include <QTemporaryDir>

namespace testing_support {

class PostgresServer {
public:
    // The folder of Debian's server programs (initdb, pg_ctl); empty when not installed.
    static QString binFolder();

    // One server for the whole test process (initdb takes seconds), started on first use and
    // stopped as the process ends; nullptr, with the reason in `problem`, when it cannot be
    // had (the tests then skip, saying so).
    static PostgresServer* shared(QString* problem);

    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Makes and starts the cluster; false with the reason in `why`.
    bool start(QString* why);
    void stop();

    // The superuser and its password.
    static QString user() { return QStringLiteral("bench"); }
    static QString password() { return QStringLiteral("s3cret-pw"); }
    QString socketFolder() const;
    int port() const { return port_; }
    // Makes an empty database; false with the reason.
    bool createDatabase(const QString& name, QString* why) const;
    // "postgresql:///NAME?host=SOCKET" with the user and, when `withPassword`, the password.
    QString address(const QString& database, bool withPassword = true) const;

private:
    bool runAsOwner(const QStringList& command, QString* why) const;

    QTemporaryDir dir_;
    int port_ = 0;
    bool running_ = false;
};

} // namespace testing_support
