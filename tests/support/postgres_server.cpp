/*
 * Gives the tests a private PostgreSQL cluster in a temporary folder, reachable only through a
 * Unix socket. shared() builds at most one per process on first use and remembers why it failed.
 * start() writes a password file, runs initdb and then pg_ctl start through runAsOwner, which
 * switches to the postgres account when running as root. createDatabase() and address() then hand
 * tests their own databases and connection strings. The destructor stops the server.
 */
#include "postgres_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <memory>

#include <unistd.h>

namespace testing_support {

namespace {

bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

// Picks the highest-numbered version folder holding both initdb and pg_ctl; numeric sorting puts
// "16" ahead of "9". Names that are not numbers count as 0 and sort last. Returns empty if none
// qualifies.
QString PostgresServer::binFolder() {
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// The reason is kept in a static, so every later caller whose server is null gets it too, not just
// the first.
PostgresServer* PostgresServer::shared(QString* problem) {
    static QString why;
    static const std::unique_ptr<PostgresServer> server = [] {
        if (binFolder().isEmpty()) {
            why = QStringLiteral("PostgreSQL's server is not installed "
                                 "(scripts/install-deps.sh installs it)");
            return std::unique_ptr<PostgresServer>();
        }
        auto started = std::make_unique<PostgresServer>();
        // A failed start leaves the pointer null for the rest of the process; no retry is made.
        return started->start(&why) ? std::move(started) : std::unique_ptr<PostgresServer>();
    }();
    if (!server && problem) *problem = why;
    return server.get();
}

PostgresServer::~PostgresServer() {
    stop();
}

QString PostgresServer::socketFolder() const {
    return dir_.filePath(QStringLiteral("socket"));
}

// Failure means not finishing within 120 s, a crash or a nonzero exit. `why` then gets the program
// path and its merged output.
bool PostgresServer::runAsOwner(const QStringList& command, QString* why) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = command;
    QString program = arguments.takeFirst();
    // As root, the command runs as the postgres user via runuser, since PostgreSQL's server
    // programs will not run as root.
    if (runningAsRoot()) {
        arguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                QStringLiteral("--"), program} +
                    arguments;
        program = QStringLiteral("runuser");
    }
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("%1 failed: %2")
                       .arg(command.first(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool PostgresServer::start(QString* why) {
    const QString bin = binFolder();
    if (bin.isEmpty()) {
        if (why) *why = QStringLiteral("PostgreSQL's server programs are not installed");
        return false;
    }
    if (!dir_.isValid()) {
        if (why) *why = QStringLiteral("no temporary folder");
        return false;
    }
    const QString data = dir_.filePath(QStringLiteral("data"));
    const QString passwordFile = dir_.filePath(QStringLiteral("password"));
    QDir().mkpath(socketFolder());
    QDir().mkpath(data);
    {
        // initdb reads the superuser password from this file through --pwfile.
        QFile file(passwordFile);
        file.open(QIODevice::WriteOnly);
        file.write(password().toUtf8() + '\n');
    }
    if (runningAsRoot()) {
        // The cluster's owner must reach the folder, write the socket and read the password.
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), data,
                                                    socketFolder(), passwordFile});
    }
    // With listen_addresses empty, no TCP socket opens. The port only names the socket file: port
    // 23456 gives .s.PGSQL.23456 in the socket folder.
    port_ = 20000 + int(QRandomGenerator::global()->bounded(20000));
    // The log sits in the socket folder, because as root only that folder, not dir_, is writable
    // by the postgres user.
    const QString logFile = dir_.filePath(QStringLiteral("socket/server.log"));
    if (!runAsOwner({bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data,
                     QStringLiteral("-U"), user(), QStringLiteral("--pwfile=") + passwordFile,
                     QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--no-sync"),
                     QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
                    why))
        return false;
    const QString options = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off")
                                .arg(socketFolder())
                                .arg(port_);
    // -w -t 60 makes pg_ctl wait up to 60 s until the server accepts connections.
    if (!runAsOwner({bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data,
                     QStringLiteral("-o"), options, QStringLiteral("-l"), logFile,
                     QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                     QStringLiteral("start")},
                    why))
        return false;
    // Set only after both steps succeed, so stop() leaves a half-built cluster alone.
    running_ = true;
    return true;
}

void PostgresServer::stop() {
    if (!running_) return;
    // Cleared first, so a second stop(), e.g. the destructor after an explicit stop, does nothing.
    running_ = false;
    runAsOwner({binFolder() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                dir_.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
               nullptr);
}

// Connects to the built-in postgres database under a per-name connection. The inner block destroys
// the handle before removeDatabase, which needs it out of use. A name that already exists makes
// CREATE fail, and the server's error goes to `why`.
bool PostgresServer::createDatabase(const QString& name, QString* why) const {
    const QString connection = QStringLiteral("postgres-fixture-") + name;
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(socketFolder());
        db.setPort(port_);
        db.setUserName(user());
        db.setPassword(password());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            made = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!made && why) *why = query.lastError().text();
            db.close();
        } else if (why) {
            *why = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return made;
}

QString PostgresServer::address(const QString& database, bool withPassword) const {
    return QStringLiteral("postgresql://%1%2@:%3/%4?host=%5")
        .arg(user(), withPassword ? QLatin1Char(':') + password() : QString())
        .arg(port_)
        .arg(database, QString::fromLatin1(QUrl::toPercentEncoding(socketFolder())));
}

} // namespace testing_support
