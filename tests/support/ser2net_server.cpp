/*
 * Runs a real ser2net process that serves each given device on its own loopback TCP port, and
 * detects readiness without connecting to it. start() picks ports with freeLoopbackPort(), writes
 * a YAML config with one connection per device into the temporary folder, and launches ser2net in
 * the foreground with its output going to a log file there. It then polls the kernel's socket
 * tables until the process itself listens on every port. Any failure stops the process and reports
 * the reason; stop() and the destructor end the process with terminate, then kill.
 */
#include "ser2net_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Whether process `pid` listens on 127.0.0.1:port, from the kernel's tables (connecting to
// test it would make ser2net open the device). The socket must be the process's own: another
// program may have taken the port between asking for a free one and ser2net binding it.
bool listening(qint64 pid, std::uint16_t port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    // The table shows the local address in hex with the address bytes reversed, followed by a
    // four-digit port: port 5000 becomes "0100007F:1388", and port 80 becomes "0100007F:0050".
    const QByteArray wanted =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() collapses runs of spaces, so split() yields one field per column; the
        // header line never matches.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode; 0A: LISTEN.
        if (fields.size() > 9 && fields[1] == wanted && fields[3] == "0A") inode = fields[9];
    }
    // No listening row for the port means ser2net has not bound it yet.
    if (inode.isEmpty()) return false;
    const QByteArray socket = "socket:[" + inode + "]";
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Each entry is a link whose target for a socket is "socket:[INODE]", so a matching target
    // proves the process owns the listening socket.
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds + QLatin1Char('/') + fd);
        // readlink() does not add a terminating zero, so only `length` bytes are compared.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, length) == socket) return true;
    }
    return false;
}

} // namespace

// The socket is bound to port 0, the assigned port is read back, and the socket is closed, so the
// port is free only at that moment. Returns 0 on failure, which start() reports.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString Ser2netServer::program() {
    // PATH is searched first, then the sbin folders, which an ordinary user's PATH may lack.
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

Ser2netServer::~Ser2netServer() {
    stop();
}

bool Ser2netServer::start(const QStringList& devices, const Config& config, QString* why) {
    // Every failure goes through here, which also stops a process started earlier in the same
    // call.
    const auto refuse = [&](const QString& reason) {
        if (why) *why = reason;
        stop();
        return false;
    };
    const QString binary = program();
    if (binary.isEmpty()) return refuse(QStringLiteral("ser2net is not installed"));
    if (!dir_.isValid()) return refuse(QStringLiteral("no temporary folder"));
    rfc2217_ = config.rfc2217;
    // Cleared so that a second start() does not append to the previous ports.
    ports_.clear();
    QByteArray yaml;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const std::uint16_t port = freeLoopbackPort();
        if (port == 0) return refuse(QStringLiteral("no free TCP port"));
        ports_.push_back(port);
        yaml += QStringLiteral("connection: &board%1\n"
                               "  accepter: %2tcp,127.0.0.1,%3\n"
                               "  connector: serialdev,%4,9600n81,local\n"
                               "  options:\n"
                               "    kickolduser: true\n"
                               "    chardelay: %5\n")
                    .arg(i)
                    .arg(config.rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
                    .arg(port)
                    .arg(devices[i],
                         config.charDelay ? QStringLiteral("true") : QStringLiteral("false"))
                    .toUtf8();
    }
    const QString configPath = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(configPath);
    // A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size())
        return refuse(QStringLiteral("cannot write %1").arg(configPath));
    file.close();
    // Merged channels send stderr into the same log file that log() reads.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(dir_.filePath(QStringLiteral("ser2net.log")));
    // In the foreground, without UUCP lock files (pseudo-terminals have no lock directory
    // entry of their own), with its pid file in the private folder.
    process_.start(binary, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                            dir_.filePath(QStringLiteral("ser2net.pid")), QStringLiteral("-c"),
                            configPath});
    if (!process_.waitForStarted(5000)) return refuse(QStringLiteral("ser2net did not start"));
    QElapsedTimer clock;
    clock.start();
    // All ports share one 10-second deadline from this point, not 10 seconds each.
    for (const std::uint16_t port : ports_) {
        while (!listening(process_.processId(), port)) {
            // If ser2net exits, for example on a bad config, the wait ends at once and the log
            // goes into the reason.
            if (process_.state() != QProcess::Running || clock.elapsed() > 10000)
                return refuse(
                    QStringLiteral("ser2net does not listen on %1: %2").arg(port).arg(log()));
            QThread::msleep(10);
        }
    }
    return true;
}

void Ser2netServer::stop() {
    // Returns at once if the process was never started or has already ended; otherwise it gets 3
    // seconds to end after terminate before being killed.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString Ser2netServer::url(int index) const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(rfc2217_ ? QStringLiteral("rfc2217") : QStringLiteral("socket"))
        .arg(port(index));
}

QString Ser2netServer::log() const {
    QFile file(dir_.filePath(QStringLiteral("ser2net.log")));
    // Empty when the log does not exist yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace testing_support
