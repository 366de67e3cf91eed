#pragma once
// A port the user names by network address instead of a device path:
//   rfc2217://HOST:PORT  a serial port served over telnet with line control (RFC 2217)
//   socket://HOST:PORT   a raw TCP connection to a serial port, with no line control
// HOST is a name, an IPv4 address or an IPv6 address in brackets.

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

enum class NetworkPortKind { Rfc2217, RawSocket };

struct NetworkAddress {
    NetworkPortKind kind = NetworkPortKind::Rfc2217;
    QString host;
    std::uint16_t port = 0;
    // As the user wrote it, for messages: "rfc2217://station3:4001".
    QString text;
};

// Whether `name` is meant as a network port (it begins with one of the schemes), valid or not.
bool looksLikeNetworkPort(const QString& name);

// The address `name` stands for; nullopt with a reason in `why` when it is not a valid one.
std::optional<NetworkAddress> parseNetworkAddress(const QString& name, QString* why = nullptr);

} // namespace platform
