#pragma once
// A TCP connection to a host and port, made within a time limit of its own: the name is
// looked up, each of its addresses tried in turn until one answers or the time is up.

#include <QString>
#include <cstdint>

namespace platform {

struct TcpConnection {
    int fd = -1;    // non-blocking, no coalescing of small writes; -1 when it failed
    int error = 0;  // errno of the failure (ENOENT: the name was not found)
    QString reason; // why, in words, without the address
};

TcpConnection connectTcp(const QString& host, std::uint16_t port, int timeoutMs);

// "2 s", "0.5 s": a time limit as messages give it.
QString secondsText(int ms);

} // namespace platform
