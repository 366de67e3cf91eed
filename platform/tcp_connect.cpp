/*
 * Opens a non-blocking TCP socket to a host within one overall deadline. connectTcp resolves the
 * name through lookUpHost, then hands each resolved address in turn to connectAddress. All the
 * attempts share the same steady-clock deadline, so later addresses get only the time that is
 * left. The first address that connects ends the loop; if none does, the errno of the last attempt
 * picks the message. On success, coalescing of small writes is switched off.
 */
#include "tcp_connect.h"

#include "host_lookup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// A steady clock, so a change to the wall clock cannot stretch or cut the deadline.
std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Connects one address; the socket, or -1 with errno set.
int connectAddress(const addrinfo& entry, std::int64_t deadline) {
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            entry.ai_protocol);
    if (fd < 0) return -1;
    int result = ::connect(fd, entry.ai_addr, entry.ai_addrlen);
    // A non-blocking connect normally reports EINPROGRESS, and its completion is awaited by
    // polling for writability; any other failure falls through to closing the socket.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int ready;
        do {
            // Recomputed on each EINTR retry so the wait never passes the deadline; once it has
            // passed, poll gets 0 and returns at once.
            const int left = int(std::max<std::int64_t>(0, deadline - monotonicMs()));
            ready = ::poll(&pfd, 1, left);
        } while (ready < 0 && errno == EINTR);
        // Stays ETIMEDOUT when poll returned 0 (time up) or failed with anything other than EINTR.
        int soError = ETIMEDOUT;
        if (ready > 0) {
            socklen_t length = sizeof soError;
            // Writability only means the attempt finished; SO_ERROR tells how, giving 0 when
            // connected or, for example, ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
        }
        result = soError == 0 ? 0 : -1;
        errno = soError;
    }
    if (result == 0) return fd;
    // errno is saved across close so the caller sees the connect failure, not anything close might
    // set.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

QString secondsText(int ms) {
    // Three significant digits: 2000 ms gives "2 s", 500 gives "0.5 s" and 12345 gives "12.3 s".
    return QString::number(double(ms) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

TcpConnection connectTcp(const QString& host, std::uint16_t port, int timeoutMs) {
    // One deadline is shared by every address tried: if the first address uses up all of
    // timeoutMs, the later ones get a zero wait.
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    TcpConnection connection;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the service is the port number as decimal text; AI_ADDRCONFIG leaves
    // out address families the host has no address of.
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int resolved = lookUpHost(name, service, hints, &found);
    if (resolved != 0) {
        // A failed lookup is always reported as ENOENT; the lookup's own code goes only into the
        // text, through gai_strerror.
        connection.error = ENOENT;
        connection.reason = QStringLiteral("cannot find the host %1 (%2)")
                                .arg(host, QString::fromLocal8Bit(::gai_strerror(resolved)));
        return connection;
    }
    // Starts as ETIMEDOUT so that an empty address list reads as no answer.
    int lastError = ETIMEDOUT;
    // The loop stops at the first address that yields a socket; each failure overwrites lastError,
    // so the message describes the last address tried.
    for (const addrinfo* entry = found; entry && connection.fd < 0; entry = entry->ai_next) {
        connection.fd = connectAddress(*entry, deadline);
        if (connection.fd < 0) lastError = errno;
    }
    ::freeaddrinfo(found);
    if (connection.fd < 0) {
        connection.error = lastError;
        if (lastError == ETIMEDOUT)
            connection.reason =
                QStringLiteral("no answer to the connection within %1").arg(secondsText(timeoutMs));
        else if (lastError == ECONNREFUSED)
            connection.reason = QStringLiteral("the connection was refused (is the server running "
                                               "and serving this port?)");
        else
            connection.reason = QStringLiteral("cannot connect (%1)")
                                    .arg(QString::fromLocal8Bit(::strerror(lastError)));
        return connection;
    }
    // Boot loaders answer each small frame before the next one goes: no coalescing.
    const int on = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connection;
}

} // namespace platform
